// The sequencer on real guest memory and a real game heap, against the
// capture fakes: 576 samples per frame at 36864 Hz, so a song at 160 BPM
// moves exactly 16 ticks a frame (look-ahead 8).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "seq_fakes.h"
#include "song_builder.h"

namespace seqtest {

enum : uint32_t {
  kHeapBase = 0x80100000u,
  kHeapEnd = 0x80180000u,
  kModeRecord = 0x80300100u,
  kPrograms = 0x80200000u,  // program table of every channel but 9
  kDrums = 0x80200100u,     // program table of channel 9
  kSongEntry = 0x80200200u,
  kParams = 0x80200300u,
  kRecord = 0x80200400u,    // a crossfade record
  kResult = 0x80200480u,    // a crossfade's result id
  kSongA = 0x80210000u,
  kSongB = 0x80220000u,
  kSongC = 0x80230000u,
  kSongD = 0x80240000u,
};

// Program-table entries {object id, priority, instance limit, program}.
struct Program {
  uint16_t object;
  uint8_t priority, limit, number;
};
// The sound start id a program selects.
constexpr uint32_t start_id(const Program& p) {
  return uint32_t(p.object) << 16 | uint32_t(p.priority) << 8 | p.limit;
}

class SeqRig : public ::testing::Test {
 protected:
  void SetUp() override;
  static void put_programs(uint32_t at, const std::vector<Program>& programs);
  // Starts `song` (already placed) with the rig's program tables.
  static uint32_t play(uint32_t song, uint32_t params = 0, uint32_t entry = 0);
  // Runs `count` sequencer frames, counting them in the trace.
  static void frames(int count);
  static uint32_t instance_of(uint32_t id);  // guest address of the instance playing `id`
  static Trace& t() { return trace(); }
};

}  // namespace seqtest
