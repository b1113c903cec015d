// Builds song data as the sequencer reads it in guest memory (host byte
// order): the header, 38 tracks with their pattern lists and channels,
// patterns of note and control events with pitch-bend and modulation
// streams, and a tempo table.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace seqtest {

using Bytes = std::vector<uint8_t>;

// Pattern events.
Bytes note(uint16_t delta, uint8_t key, uint8_t velocity, uint16_t duration);
Bytes control(uint16_t delta, uint8_t a, uint8_t b);  // any 4-byte event
inline Bytes program_change(uint16_t delta, uint8_t program) { return control(delta, 0x80 | program, 0); }
inline Bytes controller(uint16_t delta, uint8_t ctrl, uint8_t value) { return control(delta, 0x80 | value, 0x80 | ctrl); }
inline Bytes pattern_end(uint16_t delta = 0) { return control(delta, 0xFF, 0xFF); }

// Pattern-list entries.
struct Entry {
  uint32_t time;
  uint16_t pattern;
  int8_t key_offset = 0, velocity_offset = 0;
  uint8_t program = 255, volume = 255;
};
inline Entry loop_to(uint32_t time, uint16_t index) {
  return {time, 0xFFFE, int8_t(index & 0xFF), int8_t(index >> 8)};
}
inline Entry list_end(uint32_t time) { return {time, 0xFFFF}; }

class Song {
 public:
  uint32_t bpm = 160;
  uint32_t loop_start = 0;
  std::vector<std::pair<uint32_t, uint32_t>> tempo;  // {tick, bpm}; a table is written when non-empty

  // Adds a pattern: its events (a pattern_end is not added), optional
  // pitch-bend and modulation streams (their end bytes 0x80 0x00 are
  // appended). Returns its pattern number.
  uint16_t pattern(std::initializer_list<Bytes> events, Bytes bend = {}, Bytes mod = {});
  void track(uint32_t t, uint8_t channel, std::vector<Entry> list);

  Bytes bytes() const;
  // Writes the song at guest address `at` and returns `at`.
  uint32_t place(uint32_t at) const;

  // Offsets inside bytes(), for tests that damage a song.
  uint32_t track_table() const { return 24; }
  uint32_t channel_map() const { return 24 + 38 * 4; }

 private:
  struct Pattern {
    Bytes events, bend, mod;
  };
  std::vector<Pattern> patterns_;
  std::vector<std::vector<Entry>> lists_ = std::vector<std::vector<Entry>>(38);
  uint8_t channels_[38] = {};
};

}  // namespace seqtest
