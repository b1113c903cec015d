/*
 * Turns a song described by a test into one block of bytes and copies it to guest memory. Events
 * are small byte strings that pattern joins together, and track ties pattern numbers to a channel.
 * bytes then lays out header, track table, channel map, tempo table, patterns and track lists in
 * that order, linking them by offsets from the start of the block.
 */
#include "song_builder.h"

#include <cstring>

#include "pc_guestmem.h"

namespace seqtest {

namespace {
// Grows the buffer when the write ends past it, so callers can append by writing at the end.
void put16(Bytes& b, uint32_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, uint32_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
void append(Bytes& b, const Bytes& tail) { b.insert(b.end(), tail.begin(), tail.end()); }
uint32_t align4(uint32_t v) { return (v + 3) & ~3u; }
}  // namespace

Bytes note(uint16_t delta, uint8_t key, uint8_t velocity, uint16_t duration) {
  Bytes b;
  put16(b, 0, delta);
  b.push_back(key);
  b.push_back(velocity);
  put16(b, 4, duration);
  return b;
}

Bytes control(uint16_t delta, uint8_t a, uint8_t b) {
  Bytes e;
  put16(e, 0, delta);
  e.push_back(a);
  e.push_back(b);
  return e;
}

uint16_t Song::pattern(std::initializer_list<Bytes> events, Bytes bend, Bytes mod) {
  Pattern p;
  for (const Bytes& e : events) append(p.events, e);
  // An empty stream gets no end bytes, so bytes() can still tell it is absent and leave its offset
  // 0.
  if (!bend.empty()) append(bend, {0x80, 0x00});
  if (!mod.empty()) append(mod, {0x80, 0x00});
  p.bend = bend;
  p.mod = mod;
  patterns_.push_back(p);
  return uint16_t(patterns_.size() - 1);
}

void Song::track(uint32_t t, uint8_t channel, std::vector<Entry> list) {
  channels_[t] = channel;
  lists_[t] = std::move(list);
}

Bytes Song::bytes() const {
  // 24 header bytes, 152 of track offsets and the 38-byte channel map padded to 40 put the next
  // section at 216.
  Bytes b(24 + 38 * 4 + 40, 0);
  uint32_t at = uint32_t(b.size());
  uint32_t tempo_at = 0;
  if (!tempo.empty()) {
    tempo_at = at;
    for (auto [tick, beats] : tempo) {
      put32(b, at, tick);
      put32(b, at + 4, beats);
      at += 8;
    }
    // The row with tick 0xFFFFFFFF closes the table: two tempos take 24 bytes with it, so the
    // pattern table then starts at 240.
    put32(b, at, 0xFFFFFFFFu);
    put32(b, at + 4, 0);
    at += 8;
  }
  const uint32_t pattern_table = at;
  at += uint32_t(patterns_.size()) * 4;
  b.resize(at);
  for (size_t i = 0; i < patterns_.size(); ++i) {
    const Pattern& p = patterns_[i];
    const uint32_t header = at;
    put32(b, pattern_table + 4 * uint32_t(i), header);
    put32(b, header, 0);
    b.resize(header + 12);
    append(b, p.events);
    at = align4(uint32_t(b.size()));
    b.resize(at);
    // Both stream offsets stay 0 unless the stream exists; events start right after this 12-byte
    // header.
    put32(b, header + 4, 0);
    put32(b, header + 8, 0);
    if (!p.bend.empty()) {
      put32(b, header + 4, at);
      append(b, p.bend);
      at = align4(uint32_t(b.size()));
      b.resize(at);
    }
    if (!p.mod.empty()) {
      put32(b, header + 8, at);
      append(b, p.mod);
      at = align4(uint32_t(b.size()));
      b.resize(at);
    }
  }
  for (uint32_t t = 0; t < 38; ++t) {
    b[channel_map() + t] = channels_[t];
    // A track without entries keeps offset 0 in the track table.
    if (lists_[t].empty()) continue;
    put32(b, track_table() + 4 * t, at);
    for (const Entry& e : lists_[t]) {
      put32(b, at, e.time);
      b.resize(at + 12);
      b[at + 4] = e.program;
      b[at + 5] = e.volume;
      // For a loop entry this is 0xFFFE, and the two offset bytes below hold the target index, low
      // byte first.
      put16(b, at + 8, e.pattern);
      b[at + 10] = uint8_t(e.key_offset);
      b[at + 11] = uint8_t(e.velocity_offset);
      at += 12;
    }
  }
  put32(b, 0, track_table());
  put32(b, 4, pattern_table);
  put32(b, 8, channel_map());
  put32(b, 12, tempo_at);
  put32(b, 16, bpm);
  put32(b, 20, loop_start);
  return b;
}

uint32_t Song::place(uint32_t at) const {
  const Bytes b = bytes();
  std::memcpy(guest_ptr<void>(at), b.data(), b.size());
  return at;
}

}  // namespace seqtest
