/*
 * Prepares guest memory, a game heap and two program tables, then drives the sequencer a frame at
 * a time. SetUp has to run before the other helpers, because it clears the shared trace and
 * initialises the sequencer; play then starts a placed song and frames steps it.
 */
#include "seq_rig.h"

#include <cstring>

#include "heap.h"
#include "hw_guest.h"
#include "pc_guestmem.h"
#include "snd_api_cells.h"
#include "snd_seq.h"

namespace seqtest {

using hwmem::put;

void SeqRig::SetUp() {
  ASSERT_EQ(pc_guestmem_init(), 0);
  put<uint32_t>(HEAP_MODE_RECORD_CELL, kModeRecord);
  put<uint32_t>(uint32_t(kModeRecord) + HEAP_MODE_FLAGS_OFFSET, 0);
  heap_region_init_reserve_desc_blocks(0, kModeRecord + 0x100, kHeapBase, kHeapEnd);
  put<uint8_t>(SND_ACTIVE, 1);
  put<uint32_t>(HW_TICK_SAMPLES, 576);
  put<uint32_t>(HW_SYNTH_RATE, 36864);
  trace() = Trace{};
  put_programs(kPrograms, {{0x0010, 5, 2, 0}, {0x0011, 6, 3, 1}, {0x0012, 7, 1, 40}});
  put_programs(kDrums, {{0x0020, 9, 4, 0}, {0x0021, 9, 4, 36}});
  seqInit();
}

void SeqRig::put_programs(uint32_t at, const std::vector<Program>& programs) {
  for (const Program& p : programs) {
    put<uint16_t>(at, p.object);
    put<uint8_t>(at + 2, p.priority);
    put<uint8_t>(at + 3, p.limit);
    put<uint8_t>(at + 4, p.number);
    put<uint8_t>(at + 5, 0);
    at += 6;
  }
  // An entry with object 0 and program 255 closes the table; an empty list writes just this entry.
  put<uint16_t>(at, 0);
  put<uint8_t>(at + 4, 255);
}

uint32_t SeqRig::play(uint32_t song, uint32_t params, uint32_t entry) {
  return seqStartPlay(kPrograms, kDrums, entry, song, params, 0);
}

void SeqRig::frames(int count) {
  for (int i = 0; i < count; ++i) {
    seqHandle();
    // Counted after the call, so what the first call captures carries frame 0.
    ++trace().frame;
  }
}

uint32_t SeqRig::instance_of(uint32_t id) {
  const int32_t n = _seqGetPriv_n64(id);
  return n < 0 ? 0 : seq_instance(uint32_t(n) & 0x7FFFFFFFu);
}

}  // namespace seqtest
