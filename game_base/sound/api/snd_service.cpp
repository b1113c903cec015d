// Service routines every sound layer shares.
#include <cstdio>

#include "hw_cells.h"
#include "snd_api.h"
#include "snd_guest.h"
#include "synth.h"

using namespace hwmem;

extern "C" {

uint32_t sndBSearch(uint32_t key, uint32_t base, uint32_t count, uint32_t size, SndCompare compare) {
  // One-based bounds, so an empty range (upper below lower) needs no sign.
  int64_t lower = 1, upper = count;
  while (upper >= lower) {
    const int64_t probe = (lower + upper) / 2;
    const uint32_t record = base + uint32_t(probe - 1) * size;
    const int32_t c = compare(key, record);
    if (c == 0) return record;
    if (c < 0)
      upper = probe - 1;
    else
      lower = probe + 1;
  }
  return 0;
}

int16_t sndSin(uint32_t phase) {
  // The table holds the first quarter; the other three mirror and negate it.
  const uint32_t index = (phase & 0x400u) ? (~phase & 0x3FFu) : (phase & 0x3FFu);
  const int16_t v = get<int16_t>(SND_SINTAB + 2 * index);
  return (phase & 0x800u) ? int16_t(-v) : v;
}

uint32_t sndRand(void) {
  const uint32_t state = u32(SND_RAND_STATE) * 0xA8351D63u;
  put<uint32_t>(SND_RAND_STATE, state);
  return (state >> 6) & 0xFFFFu;
}

void sndConvertMs(uint32_t* time) { *time *= 256u; }

uint32_t sndConvert2Ms(uint32_t time) { return time / 256u; }

void sndConvertTicks(uint32_t* time, uint32_t voice) {
  const uint32_t tempo = synthGetTicksPerSec(voice);
  if (tempo == 0) {
    // A tempo of 0 never lets a tick pass: the longest time there is.
    static bool told = false;
    snd_report_once(&told, "tick time at tempo 0 on voice %u: taken as never", voice);
    *time = 0xFFFFFFFFu;
    return;
  }
  *time = ((*time * 65536u) / tempo) * 1000u / 32u;
}

uint32_t synthTicks2Samples(uint32_t time) {
  const uint32_t rate = u32(HW_SYNTH_RATE);
  if (rate == 0) return 0;
  return uint32_t(float(time) * 4096.0f / float(rate));
}
}
