/*
 * Gives studios their delay memory and builds the effect descriptors that refer to it.
 * hwInitStudioRates allocates the lines first; hwAllocStudioBuf then describes an effect over a
 * studio's line and publishes the descriptor in HW_STUDIO_EFFECTS. Removing an effect keeps the
 * line for the next one. At teardown effects go before lines, because the descriptors point into
 * them.
 */
#include "hw_studio_fx.h"

#include <cstdio>

#include "hw_convert.h"
#include "hw_guest.h"
#include "hw_hooks.h"
#include "hw_task.h"

using namespace hwmem;

namespace {

// Whole frames plus one, as 192000 is 192 samples times 1000 ms: 100 ms at 32000 Hz gives 16 + 1
// frames, 3264 samples. The 64-bit product keeps long delays from wrapping.
uint32_t line_samples(uint32_t rate, uint32_t ms) {
  return HW_FRAME_SAMPLES * uint32_t(uint64_t(rate) * ms / 192000u + 1);
}

// A byte of 64 on a linear curve reads 0.5 and gives 32767.
uint16_t return_gain(uint8_t byte) {
  return uint16_t(hw_trunc_i32(lookup_vol(uint32_t(byte) << 16) * 65535.0f));
}

}  // namespace

extern "C" {

void hwInitStudioRates(uint32_t rate, const uint32_t delays_ms[4]) {
  for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) {
    const uint32_t ms = delays_ms[s];
    put<uint32_t>(HW_STUDIO_BASES + 4 * s, 0);
    put<uint32_t>(HW_STUDIO_LENS + 4 * s, 0);
    if (!ms) continue;
    put<uint32_t>(HW_STUDIO_EFFECTS + 4 * s, 0);
    const uint32_t length = line_samples(rate, ms);
    const uint32_t base = hw_hook_alloc(2 * length, 0);
    put(HW_STUDIO_BASES + 4 * s, base);
    // Base and length are both 0 after a failed allocation, so hwAllocStudioBuf turns the studio
    // away.
    put(HW_STUDIO_LENS + 4 * s, base ? length : 0u);
  }
}

// An effect already installed is not freed here, so hwFreeStudioBuf comes first when replacing
// one.
void hwAllocStudioBuf(uint32_t studio, uint32_t params, uint32_t flags) {
  if (studio >= HW_MAX_STUDIOS || !u32(HW_STUDIO_BASES + 4 * studio)) return;
  const uint32_t rate = u32(HW_DAEMON_RATE);
  const uint32_t allocated = u32(HW_STUDIO_LENS + 4 * studio);
  uint32_t length = line_samples(rate, u16(params + HWP_MAX_DELAY));
  if (length > allocated) {
    // The effect would run past its studio's delay line: it gets the line it has.
    std::fprintf(stderr, "[yelmo] studio %u delay of %u ms clipped to its %u-sample line\n", studio,
                 u16(params + HWP_MAX_DELAY), allocated);
    length = allocated;
  }
  const uint32_t fx = hw_hook_alloc(sizeof(HwStudioEffect), flags);
  if (!fx) return;
  HwStudioEffect* e = guest_ptr<HwStudioEffect>(fx);
  *e = HwStudioEffect{};
  e->delay_line = u32(HW_STUDIO_BASES + 4 * studio);
  e->length = length;
  // Lines come uncleared from the allocator and keep the last effect's samples, which the taps
  // would otherwise play.
  for (uint32_t i = 0; i < length; ++i) put<int16_t>(e->delay_line + 2 * i, 0);
  e->tap_count = u8(params + HWP_TAP_COUNT);
  // The byte becomes the high half of a signed value: 0x40 gives 0x4000, and 0x80 gives -32768.
  e->feedback = int16_t(uint16_t(u8(params + HWP_FEEDBACK)) << 8);
  for (uint32_t i = 0; i < HW_MAX_TAPS; ++i) {
    // Milliseconds become samples, rounded up to a multiple of 4: 11 ms at 22050 Hz is 242, stored
    // as 244.
    e->tap_delay[i] = (uint32_t(u16(params + HWP_TAP_DELAY + 2 * i)) * rate / 1000u + 3) & 0xFFFCu;
    e->tap_gain[i] = int16_t(uint16_t(u8(params + HWP_TAP_GAIN + i)) << 8);
  }
  e->return_lr = return_gain(u8(params + HWP_RETURN_LR));
  e->return_surround = return_gain(u8(params + HWP_RETURN_SURROUND));
  const bool filter = u8(params + HWP_FILTER) == 1;
  for (uint32_t i = 0; i < 4; ++i) e->coeff[i] = filter ? get<int16_t>(params + HWP_COEFF + 2 * i) : int16_t(i == 3 ? 0x7FFF : 0);
  put<uint32_t>(HW_STUDIO_DELAY_POS + 4 * studio, 0);
  // Published last, once the descriptor is filled and the line cleared.
  put(HW_STUDIO_EFFECTS + 4 * studio, fx);
}

void hwFreeStudioBuf(uint32_t studio) {
  if (studio >= HW_MAX_STUDIOS) return;
  const uint32_t fx = u32(HW_STUDIO_EFFECTS + 4 * studio);
  if (!fx) return;
  // The running task may still read the descriptor.
  hwYieldWait();
  hw_hook_free(fx);
  put<uint32_t>(HW_STUDIO_EFFECTS + 4 * studio, 0);
}

void hwFreeAllStudios(void) {
  for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) hwFreeStudioBuf(s);
}

void hwFreeStudioLines(void) {
  for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) {
    hw_hook_free(u32(HW_STUDIO_BASES + 4 * s));
    put<uint32_t>(HW_STUDIO_BASES + 4 * s, 0);
    put<uint32_t>(HW_STUDIO_LENS + 4 * s, 0);
  }
}

void hwAddInput(uint32_t studio, uint32_t params, uint32_t flags) { hwAllocStudioBuf(studio, params, flags); }
void hwRemoveInput(uint32_t studio) { hwFreeStudioBuf(studio); }
}
