// The studios' delay lines and the delay effects that run over them.
#pragma once
#include <cstdint>

// HwEffectParams: what hwAddInput receives (40 bytes).
enum : uint32_t {
  HWP_MAX_DELAY = 0,    // u16 ms
  HWP_TAP_DELAY = 2,    // u16 x8 ms
  HWP_TAP_GAIN = 18,    // u8 x8
  HWP_TAP_COUNT = 26,
  HWP_FEEDBACK = 27,
  HWP_RETURN_LR = 28,
  HWP_RETURN_SURROUND = 29,
  HWP_FILTER = 30,      // 1: coefficients present
  HWP_COEFF = 32,       // i16 x4
};

extern "C" {
// Allocates a delay line for every studio whose delay (ms) is not 0.
void hwInitStudioRates(uint32_t rate, const uint32_t delays_ms[4]);
// Installs a delay effect on a studio that has a delay line.
void hwAllocStudioBuf(uint32_t studio, uint32_t params, uint32_t flags);
void hwFreeStudioBuf(uint32_t studio);
void hwFreeAllStudios(void);
// Gives the delay lines back (teardown).
void hwFreeStudioLines(void);
void hwAddInput(uint32_t studio, uint32_t params, uint32_t flags);
void hwRemoveInput(uint32_t studio);
}
