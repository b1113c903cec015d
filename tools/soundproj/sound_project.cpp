/*
 * Writes the project image and the stream table. The project starts with one 40-byte header per
 * group, linked by offsets, and the lists of each group follow in group order. Since those
 * positions are known only while writing, the headers are reserved as zeros and filled in
 * afterwards.
 */
#include <algorithm>

#include "soundproj.h"

namespace soundproj {

namespace {

enum : uint32_t { kGroupBytes = 40, kChainEnd = 0xFFFFFFFFu, kIdEnd = 0xFFFF };

void write_ids(Bytes& b, const IdList& list) {
  for (uint16_t v : list.values) b.u16(v);
  b.u16(kIdEnd);
}

// Number 255 closes the list, so no real program may use it.
void write_programs(Bytes& b, const std::vector<Program>& programs) {
  for (const Program& p : programs) {
    b.u16(p.object);
    b.u8(p.priority);
    b.u8(p.limit);
    b.u8(p.number);
    b.u8(0);
  }
  b.u16(0);
  b.u8(0);
  b.u8(0);
  b.u8(255);
  b.u8(0);
}

void write_songs(Bytes& b, const std::vector<SongEntry>& songs) {
  for (const SongEntry& s : songs) {
    b.u16(s.id);
    b.u16(0);
    for (const auto& c : s.channels)
      for (uint8_t v : c) b.u8(v);
  }
  b.u16(kIdEnd);
  // With the id before them these zeros make 84 bytes, the size of an entry with 16 channels of 5
  // bytes.
  b.zeros(82);
}

// Takes a copy, so sorting leaves the caller's list in its own order. Entries with equal ids may
// end up in either order.
void write_effects(Bytes& b, std::vector<FxEntry> effects) {
  std::sort(effects.begin(), effects.end(), [](const FxEntry& x, const FxEntry& y) { return x.id < y.id; });
  b.u16(uint32_t(effects.size()));
  b.u16(0);
  for (const FxEntry& e : effects) {
    b.u16(e.id);
    b.u16(e.object);
    b.u8(e.limit);
    b.u8(e.priority);
    b.u8(e.volume);
    b.u8(e.pan);
    b.u8(e.key);
    b.u8(e.volume_group);
  }
}

}  // namespace

std::vector<uint8_t> write_project(const Project& project, Order order) {
  Bytes b(order);
  const size_t n = project.groups.size();
  b.zeros(kGroupBytes * n);
  for (size_t i = 0; i < n; ++i) {
    const Group& g = project.groups[i];
    const size_t at = kGroupBytes * i;
    // With two groups the first holds 40, the start of the second header, and the second holds the
    // end mark.
    b.set_u32(at + 0, i + 1 < n ? uint32_t(at + kGroupBytes) : kChainEnd);
    b.set_u16(at + 4, g.id);
    b.set_u16(at + 6, uint16_t(g.type));
    const IdList* lists[] = {&g.macros, &g.samples, &g.tables, &g.keymaps, &g.layers};
    for (int l = 0; l < 5; ++l) {
      b.align(2);
      b.set_u32(at + 8 + 4 * l, uint32_t(b.size()));
      write_ids(b, *lists[l]);
    }
    b.align(4);
    // An fx group has its effects at 28 and leaves the offsets at 32 and 36 zero.
    if (g.type == GroupType::fx) {
      b.set_u32(at + 28, uint32_t(b.size()));
      write_effects(b, g.effects);
    } else {
      b.set_u32(at + 28, uint32_t(b.size()));
      write_programs(b, g.programs);
      b.align(2);
      b.set_u32(at + 32, uint32_t(b.size()));
      write_programs(b, g.drums);
      b.align(4);
      b.set_u32(at + 36, uint32_t(b.size()));
      write_songs(b, g.songs);
    }
  }
  b.align(4);
  return b.take();
}

std::vector<uint8_t> write_stream_table(const std::vector<StreamEntry>& entries, Order order) {
  Bytes b(order);
  b.u32(uint32_t(entries.size()));
  // The offset takes the low 24 bits and the rate flag is bit 24.
  for (const StreamEntry& e : entries) b.u32((e.offset & 0xFFFFFFu) | (e.rate_16k ? 0x01000000u : 0));
  return b.take();
}

}  // namespace soundproj
