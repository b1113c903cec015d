/*
 * Keeps the sequencer's clocks and guards its reads of song data. The frame selects an instance
 * with set_current, and the clock, the checked reads and the broken mark then all act on that
 * instance. A failed read returns 0 and leaves a mark, so callers read first and test broken()
 * before they use the values.
 */
#include "seq_guest.h"

#include <cstdio>

#include "pc_guestmem.h"

namespace seqmem {

void set_current(uint32_t n) {
  put<uint32_t>(SEQ_CUR_INDEX, n);
  put<uint32_t>(SEQ_CUR_INSTANCE, seq_instance(n));
}

void advance(uint32_t time_addr, uint32_t fraction_addr) {
  const uint32_t inst = cur();
  // For example, a stored fraction of 0xC000 plus 0x8000 gives 0x14000: 0x4000 is kept and one
  // extra tick is carried.
  const uint32_t fraction = u32(fraction_addr) + f32(inst, SI_TICK_FRACTION);
  put<uint32_t>(fraction_addr, fraction & 0xFFFF);
  put<uint32_t>(time_addr, u32(time_addr) + f32(inst, SI_TICKS) + (fraction >> 16));
}

uint32_t song_end(uint32_t song) {
  if (song >= PC_KSEG0_BASE && song < PC_KSEG0_BASE + PC_RDRAM_SIZE) return PC_KSEG0_BASE + PC_RDRAM_SIZE;
  if (song >= PC_KUSEG_BASE && song < PC_KUSEG_BASE + PC_KUSEG_SIZE) return PC_KUSEG_BASE + PC_KUSEG_SIZE;
  return 0;
}

bool song_span(uint32_t song, uint32_t addr, uint32_t length) {
  const uint64_t end = song_end(song);
  // The sum is taken in 64 bits so that an address near the top of the range cannot wrap round and
  // pass.
  return addr >= song && uint64_t(addr) + length <= end;
}

bool guest_span(uint32_t addr, uint32_t length) {
  const uint32_t end = song_end(addr);
  return end != 0 && uint64_t(addr) + length <= end;
}

void mark_broken(uint8_t why) {
  const uint32_t cell = SEQ_BROKEN + cur_index();
  if (u8(cell) == SEQ_BAD_NONE) put<uint8_t>(cell, why);
}

namespace {
// Once the song is broken even a valid address is refused, so the remaining reads of an event all
// give 0.
bool readable(uint32_t addr, uint32_t length) {
  if (broken()) return false;
  if (song_span(f32(cur(), SI_SONG), addr, length)) return true;
  mark_broken(SEQ_BAD_RANGE);
  return false;
}
}  // namespace

uint32_t rd32(uint32_t addr) { return readable(addr, 4) ? u32(addr) : 0; }
uint32_t rd16(uint32_t addr) { return readable(addr, 2) ? u16(addr) : 0; }
uint32_t rd8(uint32_t addr) { return readable(addr, 1) ? u8(addr) : 0; }

void report_broken(uint32_t song, uint8_t why) {
  if (u32(SEQ_BAD_REPORTED) == song) return;
  put<uint32_t>(SEQ_BAD_REPORTED, song);
  // The reason code is the index here, so the order of these texts must follow the SEQ_BAD values.
  static const char* const kWhy[] = {
      "", "an offset, pattern number or loop index leads outside the song", "a tempo of 0",
      "a pattern-list loop comes round again without the track's time moving on", "a track is mapped to a channel past 15"};
  std::fprintf(stderr, "[yelmo] song at 0x%08x is unusable: %s; it is stopped\n", song,
               why < sizeof kWhy / sizeof kWhy[0] ? kWhy[why] : "?");
}

}  // namespace seqmem
