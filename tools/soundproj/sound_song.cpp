/*
 * Turns a song into one image: a 24-byte header, the track offsets, the channel map, the pattern
 * offsets, then tempo, track lists and patterns. Offset tables are reserved as zeros and filled in
 * as each part is written, so an offset left at zero means that the part is absent.
 */
#include "soundproj.h"

namespace soundproj {

namespace {

enum : uint32_t { kTracks = 38, kHeader = 24, kTempoEnd = 0xFFFFFFFFu, kEndPattern = 0xFFFF, kLoop = 0xFFFE };

// The top bit of the byte after the delta tells controls from notes. A note of key 0 and velocity
// 0 would begin with the same two bytes as "nothing", so notes need a velocity of at least 1.
void write_event(Bytes& b, const Event& e) {
  b.u16(e.delta);
  switch (e.kind) {
    case Event::note:
      b.u8(e.key & 0x7F);
      b.u8(e.velocity & 0x7F);
      b.u16(e.duration);
      break;
    case Event::program:
      b.u8(0x80 | (e.value & 0x7F));
      b.u8(0);
      break;
    case Event::pattern_control:
      b.u8(0x80 | (e.value & 0x7F));
      b.u8(1);
      break;
    case Event::control:
      b.u8(0x80 | (e.value & 0x7F));
      b.u8(0x80 | (e.controller & 0x7F));
      break;
    case Event::nothing:
      b.u8(0);
      b.u8(0);
      break;
  }
}

}  // namespace

std::vector<uint8_t> encode_stream(const std::vector<StreamEvent>& events, bool bend) {
  std::vector<uint8_t> out;
  for (const StreamEvent& e : events) {
    // A two-byte delta of 0 reads as the end of the stream: 0 is one byte.
    if (e.delta < 0x80) {
      out.push_back(uint8_t(e.delta));
    } else {
      // The high byte comes first, marked by its top bit: 300 becomes 0x81 0x2C. The delta has 15
      // bits here.
      out.push_back(uint8_t(0x80 | ((e.delta >> 8) & 0x7F)));
      out.push_back(uint8_t(e.delta));
    }
    // One byte holds 7 bits, signed for bend and unsigned for modulation. A bend of -1 is 0x7F,
    // while a bend of 100 needs the long form 0x80 0x64.
    const bool one_byte = bend ? (e.change >= -64 && e.change <= 63) : (e.change >= 0 && e.change <= 127);
    if (one_byte) {
      out.push_back(uint8_t(e.change & 0x7F));
    } else {
      const uint16_t v = uint16_t(e.change) & 0x7FFF;
      out.push_back(uint8_t(0x80 | (v >> 8)));
      out.push_back(uint8_t(v));
    }
  }
  out.push_back(0x80);
  out.push_back(0x00);
  return out;
}

std::vector<uint8_t> write_song(const Song& song, Order order) {
  Bytes b(order);
  b.zeros(kHeader);
  b.set_u32(16, song.bpm);
  b.set_u32(20, song.loop_start);

  const size_t tracks_at = b.size();
  b.set_u32(0, uint32_t(tracks_at));
  b.zeros(4 * kTracks);
  b.set_u32(8, uint32_t(b.size()));
  for (uint8_t c : song.channels) b.u8(c);
  b.align(4);

  const size_t patterns_at = b.size();
  b.set_u32(4, uint32_t(patterns_at));
  b.zeros(4 * song.patterns.size());

  if (!song.tempo.empty()) {
    b.set_u32(12, uint32_t(b.size()));
    for (const auto& t : song.tempo) b.u32(t.first), b.u32(t.second);
    b.u32(kTempoEnd);
    b.u32(0);
  }

  for (size_t t = 0; t < kTracks; ++t) {
    const auto& list = song.tracks[t];
    if (list.empty()) continue;
    b.set_u32(tracks_at + 4 * t, uint32_t(b.size()));
    auto write = [&](const PatternListEntry& e) {
      b.u32(e.time);
      b.u8(e.program);
      b.u8(e.volume);
      b.u16(0);
      b.u16(e.pattern);
      // The last two bytes of the 12-byte entry hold a loop index in a loop entry and the two
      // offsets otherwise.
      if (e.pattern == kLoop) {
        b.u16(e.loop_index);
      } else {
        b.u8(uint8_t(e.key_offset));
        b.u8(uint8_t(e.velocity_offset));
      }
    };
    for (const PatternListEntry& e : list) write(e);
    // A list that already closes with an end or a loop gets no second end entry.
    const uint16_t last = list.back().pattern;
    if (last != kEndPattern && last != kLoop) write(PatternListEntry::end());
  }

  for (size_t p = 0; p < song.patterns.size(); ++p) {
    const Pattern& pat = song.patterns[p];
    // The byte streams of the pattern before may have an odd length.
    b.align(4);
    const size_t at = b.size();
    b.set_u32(patterns_at + 4 * p, uint32_t(at));
    b.zeros(12);
    for (const Event& e : pat.events) write_event(b, e);
    b.u16(0);
    b.u8(0xFF);
    b.u8(0xFF);
    if (!pat.bend.empty()) {
      b.set_u32(at + 4, uint32_t(b.size()));
      b.bytes(encode_stream(pat.bend, true));
    }
    if (!pat.modulation.empty()) {
      b.set_u32(at + 8, uint32_t(b.size()));
      b.bytes(encode_stream(pat.modulation, false));
    }
  }
  b.align(4);
  return b.take();
}

}  // namespace soundproj
