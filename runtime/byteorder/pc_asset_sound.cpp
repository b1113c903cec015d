/*
 * Converts four kinds of sound file in place. The directory and the pool are walked in a straight
 * line, by fixed steps or by the length each entry holds. The project and the song are followed
 * through links with an AssetOnce, because several groups or tracks may name the same list.
 * Terminators, counts and lengths are read in file order before they are swapped, since they steer
 * the walk.
 */
#include "pc_asset_rules.h"

// Offsets inside the sound files count from the start of the file.

void pc_asset_sound_dir(AssetBytes& b) {
  // The end id 0xFFFF is the same in both byte orders, so the end entry can stay unswapped.
  for (size_t r = 0; b.has(r, 2) && b.be16(r) != 0xFFFF; r += 28) b.s16(r), b.s16(r + 2), b.s32_span(r + 4, r + 27);
}

void pc_asset_sound_pool(AssetBytes& b) {
  uint32_t table[4];
  for (int t = 0; t < 4; ++t) table[t] = b.be32(4 * t), b.s32(4 * t);
  for (int t = 0; t < 4; ++t) {
    // Entries have an 8-byte head, and those of the last table add a count word.
    const uint32_t min_length = t == 3 ? 12 : 8;
    for (size_t r = table[t]; b.has(r, 4);) {
      const uint32_t length = b.be32(r);
      // This also stops on a length of 0, which would leave r in place forever.
      if (length < min_length || !b.has(r, length)) break;
      b.s32(r), b.s16(r + 4), b.s16(r + 6);
      const size_t end = r + length;
      switch (t) {
        case 0:
          b.s32_span(r + 8, end - 1);
          break;
        case 1:
          // In this table only entries of exactly 16 bytes have values swapped past the head.
          if (length == 16) b.s16_span(r + 8, r + 15);
          break;
        case 2:
          for (size_t e = r + 8; e + 8 <= end; e += 8) b.s16(e), b.s16(e + 4);
          break;
        case 3: {
          const uint32_t count = b.be32(r + 8);
          b.s32(r + 8);
          // Both the count and the entry length bound the list: a length of 36 has room for two
          // items even if the count says 5.
          for (size_t e = r + 12, i = 0; i < count && e + 12 <= end; ++i, e += 12) b.s16(e), b.s16(e + 6);
          break;
        }
      }
      r = end;
    }
  }
}

namespace {

void id_list(AssetOnce& once, size_t off) {
  if (!off || !once.enter(off)) return;
  AssetBytes& b = once.bytes();
  for (size_t o = off; b.has(o, 2); o += 2) {
    const uint16_t v = b.be16(o);
    once.s16(o);
    if (v == 0xFFFF) break;
  }
}

void six_byte_list(AssetOnce& once, size_t off) {
  if (!off || !once.enter(off)) return;
  AssetBytes& b = once.bytes();
  for (size_t e = off; b.has(e, 6); e += 6) {
    once.s16(e);
    // The end mark is a byte, which the swap above does not touch; the end entry's own value is
    // swapped as well.
    if (b.u8(e + 4) == 0xFF) break;
  }
}

void song_table(AssetOnce& once, size_t off) {
  if (!off || !once.enter(off)) return;
  AssetBytes& b = once.bytes();
  // Entries lie 84 bytes apart, and only their first two 16-bit values are swapped.
  for (size_t e = off; b.has(e, 2); e += 84) {
    const uint16_t id = b.be16(e);
    once.s16(e), once.s16(e + 2);
    if (id == 0xFFFF) break;
  }
}

void effect_table(AssetOnce& once, size_t off) {
  if (!off || !once.enter(off)) return;
  AssetBytes& b = once.bytes();
  const uint16_t count = b.be16(off);
  once.s16(off), once.s16(off + 2);
  for (size_t i = 0, e = off + 4; i < count && b.has(e, 4); ++i, e += 10) once.s16(e), once.s16(e + 2);
}

}  // namespace

void pc_asset_sound_project(AssetBytes& b) {
  AssetOnce once(b);
  for (size_t g = 0; b.has(g, 32);) {
    const uint32_t next = b.be32(g);
    const uint16_t type = b.be16(g + 6);
    uint32_t lists[5];
    for (int i = 0; i < 5; ++i) lists[i] = b.be32(g + 8 + 4 * i);
    const uint32_t t28 = b.be32(g + 28), t32 = b.be32(g + 32), t36 = b.be32(g + 36);
    // A next link of 0xFFFFFFFF marks the last group, which then runs to the end of the file.
    const size_t group_end = next == 0xFFFFFFFFu ? b.size() : next;
    once.s32(g), once.s16(g + 4), once.s16(g + 6), once.s32_span(g + 8, g + 27);
    for (uint32_t l : lists) id_list(once, l);
    // The type decides what follows the five lists: type 1 has one more link, type 0 has three and
    // so needs 40 bytes in the group.
    if (type == 1) {
      once.s32(g + 28);
      effect_table(once, t28);
    } else if (type == 0 && group_end >= g + 40) {
      once.s32(g + 28), once.s32(g + 32), once.s32(g + 36);
      six_byte_list(once, t28);
      six_byte_list(once, t32);
      song_table(once, t36);
    }
    // Links may only lead forward, which guarantees that the walk ends.
    if (next == 0xFFFFFFFFu || next <= g) break;
    g = next;
  }
}

namespace {

// A pattern: three words, then events of a u16 and two bytes; an event
// whose first byte is below 0x80 and not both bytes zero carries a second
// u16. Both bytes 0xFF end it.
void song_pattern(AssetOnce& once, size_t off) {
  // An offset below 24 would point into the song's own head.
  if (off <= 23 || !once.enter(off)) return;
  AssetBytes& b = once.bytes();
  once.s32(off), once.s32(off + 4), once.s32(off + 8);
  for (size_t e = off + 12; b.has(e, 4);) {
    const uint8_t b0 = b.u8(e + 2), b1 = b.u8(e + 3);
    once.s16(e);
    if (b0 == 0xFF && b1 == 0xFF) break;
    // For example 0x40 0x10 makes a 6-byte event, while 0x90 0x10 or two zero bytes make one of 4.
    if (b0 < 0x80 && (b0 || b1)) {
      once.s16(e + 4);
      e += 6;
    } else {
      e += 4;
    }
  }
}

}  // namespace

void pc_asset_sound_song(AssetBytes& b) {
  AssetOnce once(b);
  const uint32_t tracks = b.be32(0), tempo = b.be32(12), patterns = b.be32(4);
  once.s32_span(0, 23);
  // 38 track lists of 12-byte entries; their pattern numbers give the count.
  uint32_t count = 0;
  if (once.enter(tracks)) {
    for (size_t t = 0; t < 38; ++t) {
      const size_t at = tracks + 4 * t;
      const uint32_t list = b.be32(at);
      once.s32(at);
      if (!list || !once.enter(list)) continue;
      // Ten bytes reach just past the pattern number, so an end entry may be cut short there at
      // the end of the file.
      for (size_t e = list; b.has(e, 10); e += 12) {
        const uint16_t pattern = b.be16(e + 8);
        once.s32(e), once.s16(e + 6), once.s16(e + 8);
        if (pattern == 0xFFFF) break;
        // This end mark carries one more value at +10, unlike 0xFFFF.
        if (pattern == 0xFFFE) {
          once.s16(e + 10);
          break;
        }
        // This keeps the highest pattern number, not a total, so the pattern loop below runs with
        // <=: a highest number of 5 gives six links. The track lists must therefore be walked
        // first.
        if (pattern > count) count = pattern;
      }
    }
  }
  if (tempo && once.enter(tempo))
    for (size_t e = tempo; b.has(e, 4); e += 8) {
      const uint32_t tick = b.be32(e);
      once.s32(e), once.s32(e + 4);
      if (tick == 0xFFFFFFFFu) break;
    }
  if (patterns && once.enter(patterns))
    for (uint32_t i = 0; i <= count && b.has(patterns + 4 * i, 4); ++i) {
      const uint32_t p = b.be32(patterns + 4 * i);
      once.s32(patterns + 4 * i);
      song_pattern(once, p);
    }
}
