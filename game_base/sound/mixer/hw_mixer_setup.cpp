/*
 * Allocates and clears the mixer's tables, sized from the output rate and the studio count, and
 * frees them again. HW_STUDIO_COUNT and the 24-buffer flag must be set first. hwInitMixerBufs has
 * to run before hwInitObjTables, which sizes its input command tables by the record limit set
 * there. hwFreeObjTables reads the same limit, so it must not change in between.
 */
#include "hw_mixer_setup.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "hw_guest.h"
#include "hw_hooks.h"
#include "hw_studios.h"

using namespace hwmem;

namespace {

uint32_t studios() {
  const uint32_t n = u32(HW_STUDIO_COUNT);
  return n < HW_MAX_STUDIOS ? n : HW_MAX_STUDIOS;
}

// On failure it reports and returns 0, which callers store as the table's address.
uint32_t zeroed(uint32_t bytes, uint32_t flags) {
  const uint32_t a = hw_hook_alloc(bytes, flags);
  if (a) std::memset(guest_ptr<void>(a), 0, bytes);
  else std::fprintf(stderr, "[yelmo] no memory for %u bytes of mixer tables\n", bytes);
  return a;
}

}  // namespace

extern "C" {

void hwInitMixerBufs(uint32_t rate, uint32_t alloc_flags) {
  put<uint8_t>(HW_TASK_STARTED, 0);
  put<uint8_t>(HW_SAL_AUX_FRAME, 0);
  // The budget is the number of audio frames one wake may build. At 32000 Hz this is 3.33, so 4
  // frames, or 6.67 and 7 in 24-buffer mode; two studios then need 8 or 14 records.
  const float per = u32(HW_AI_24_BUFFER_MODE) ? float(rate) / 25.0f / 192.0f : float(rate) / 50.0f / 192.0f;
  const uint32_t budget = uint32_t(per) + 1;
  uint32_t limit = budget * studios();
  if (limit > HW_MAX_RECORDS) limit = HW_MAX_RECORDS;  // one audio task carries at most 64 records
  put<uint16_t>(HW_TICK_BUDGET, uint16_t(budget));
  put<uint16_t>(HW_RECORD_LIMIT, uint16_t(limit));
  put(HW_RECORD_TABLES, zeroed(limit * HW_RECORD_BYTES, alloc_flags));
  put(HW_RECORD_TABLES + 4, zeroed(limit * HW_RECORD_BYTES, 0));
  put<uint16_t>(HW_RECORD_COUNTS, 0);
  put<uint16_t>(HW_RECORD_COUNTS + 2, 0);
  for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s)
    put(HW_STUDIO_STATES + 4 * s, s < studios() ? zeroed(sizeof(HwStudioState), 0) : 0u);
  put(HW_SURROUND_CARRY, zeroed(HW_CARRY_BYTES, 0));
}

void hwInitObjTables(uint32_t voices, uint32_t rate) {
  if (voices > HW_MAX_VOICES) voices = HW_MAX_VOICES;
  const uint32_t objects = zeroed(voices * HW_VOICE_BYTES, 0);
  put(HW_VOICE_OBJECTS, objects);
  // Without memory the count is 0, so loops over the voices do nothing.
  put<uint16_t>(HW_VOICE_OBJECT_COUNT, uint16_t(objects ? voices : 0));
  for (uint32_t v = 0; objects && v < voices; ++v)
    for (uint32_t b : {HWV_ORDINAL, HWV_STUDIO_LEFT, HWV_STUDIO}) put<uint8_t>(objects + v * HW_VOICE_BYTES + b, HW_NONE);
  put<uint8_t>(HW_SAL_FRAME, 0);
  const uint32_t n = studios();
  const uint32_t out = zeroed(16 * HW_MAX_STUDIOS, 0);
  put(HW_STUDIO_OUTPUT_TABLE, out);
  for (uint32_t s = 0; out && s < n; ++s) {
    const uint32_t bufs = zeroed(2 * HW_OUTPUT_HALF_BYTES, 0);
    put(out + 16 * s, bufs);
    // Both halves share one allocation, which is why hwFreeObjTables frees only the first address.
    put(out + 16 * s + 8, bufs ? bufs + HW_OUTPUT_HALF_BYTES : 0u);
  }
  // Audio frames per 60 Hz tick, rounded to nearest: 32000 Hz gives 2.78, so 3 frames or 576
  // samples.
  const uint32_t per_tick = uint32_t(float(rate) / 60.0f / 192.0f + 0.5f);
  put(HW_FRAMES_PER_TICK, per_tick);
  put(HW_FRAMES_COUNTDOWN, per_tick);
  put(HW_TICK_SAMPLES, per_tick * HW_FRAME_SAMPLES);
  const uint32_t limit = u16(HW_RECORD_LIMIT);
  for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) {
    put<uint8_t>(HW_STUDIO_HEAD + s, HW_NONE);
    put<uint8_t>(HW_STUDIO_STATE + s, 0);
    for (uint32_t half = 0; half < 2; ++half) {
      uint32_t ptrs = 0;
      if (s < n && (ptrs = zeroed(4 * limit, 0)))
        for (uint32_t r = 0; r < limit; ++r) put(ptrs + 4 * r, zeroed(n * 48, 0));
      put(HW_STUDIO_INPUT_TABLES + 4 * (s + 4 * half), ptrs);
    }
    put(HW_STUDIO_INPUT_STATES + 4 * s, s < n ? zeroed(sizeof(HwStudioInputState), 0) : 0u);
  }
  // Must come last, as it clears buffers and writes volumes through the tables made above. Studio
  // 0 is then the only active one.
  hwInitStudioVolume(0, 127);
}

void hwFreeMixerBufs(void) {
  for (uint32_t t = 0; t < 2; ++t) {
    hw_hook_free(u32(HW_RECORD_TABLES + 4 * t));
    put<uint32_t>(HW_RECORD_TABLES + 4 * t, 0);
  }
  for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) {
    hw_hook_free(u32(HW_STUDIO_STATES + 4 * s));
    put<uint32_t>(HW_STUDIO_STATES + 4 * s, 0);
  }
  hw_hook_free(u32(HW_SURROUND_CARRY));
  put<uint32_t>(HW_SURROUND_CARRY, 0);
}

void hwFreeObjTables(void) {
  hw_hook_free(u32(HW_VOICE_OBJECTS));
  put<uint32_t>(HW_VOICE_OBJECTS, 0);
  put<uint16_t>(HW_VOICE_OBJECT_COUNT, 0);
  const uint32_t out = u32(HW_STUDIO_OUTPUT_TABLE);
  // The buffers go before the table, which holds their addresses.
  for (uint32_t s = 0; out && s < HW_MAX_STUDIOS; ++s) hw_hook_free(u32(out + 16 * s));
  hw_hook_free(out);
  put<uint32_t>(HW_STUDIO_OUTPUT_TABLE, 0);
  const uint32_t limit = u16(HW_RECORD_LIMIT);
  for (uint32_t i = 0; i < 2 * HW_MAX_STUDIOS; ++i) {
    const uint32_t ptrs = u32(HW_STUDIO_INPUT_TABLES + 4 * i);
    // Each pointer array owns one command table per record, so those are freed first.
    for (uint32_t r = 0; ptrs && r < limit; ++r) hw_hook_free(u32(ptrs + 4 * r));
    hw_hook_free(ptrs);
    put<uint32_t>(HW_STUDIO_INPUT_TABLES + 4 * i, 0);
  }
  for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) {
    hw_hook_free(u32(HW_STUDIO_INPUT_STATES + 4 * s));
    put<uint32_t>(HW_STUDIO_INPUT_STATES + 4 * s, 0);
  }
}
}
