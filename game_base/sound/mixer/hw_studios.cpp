/*
 * Keeps the state, output volume and inputs of the studios in shared tables that the record
 * builder reads each audio frame. State 0 is inactive, 1 is mixed but not sent to the output, and
 * 2 is heard. Requests for an unknown studio are reported and ignored.
 */
#include "hw_studios.h"

#include <cstdio>
#include <cstring>

#include "hw_convert.h"
#include "hw_guest.h"

using namespace hwmem;

namespace {

bool known(uint32_t studio, const char* what) {
  if (studio < HW_MAX_STUDIOS && studio < u32(HW_STUDIO_COUNT)) return true;
  std::fprintf(stderr, "[yelmo] %s of studio %u refused: no such studio\n", what, studio);
  return false;
}

void set_volumes(uint32_t studio, uint32_t volume) {
  const int16_t v = int16_t(hw_trunc_i32(lookup_vol(volume << 16) * 32767.0f));
  const uint32_t out = u32(HW_STUDIO_OUTPUT_TABLE);
  if (!out) return;
  // Both output halves get the volume, since the frames alternate between them.
  put(out + 16 * studio + 4, v);
  put(out + 16 * studio + 12, v);
}

}  // namespace

extern "C" {

void hwInitStudioVolume(uint32_t studio, uint32_t volume) {
  if (!known(studio, "volume set-up")) return;
  put<uint8_t>(HW_STUDIO_INPUT_MASK + studio, 0);
  put<uint8_t>(HW_STUDIO_REMOVED_MASK + studio, 0);
  put<uint8_t>(HW_STUDIO_STATE + studio, volume ? 2 : 1);
  const uint32_t out = u32(HW_STUDIO_OUTPUT_TABLE);
  if (out && u32(out + 16 * studio)) std::memset(guest_ptr<void>(u32(out + 16 * studio)), 0, 2 * HW_OUTPUT_HALF_BYTES);
  // The first 8 bytes of the input state are kept.
  if (const uint32_t state = u32(HW_STUDIO_INPUT_STATES + 4 * studio)) std::memset(guest_ptr<void>(state + 8), 0, 96);
  set_volumes(studio, volume);
}

void hwSetStudioVolume(uint32_t studio, uint32_t volume) {
  if (!known(studio, "volume")) return;
  const uint8_t state = u8(HW_STUDIO_STATE + studio);
  // Only a heard studio drops to state 1; an inactive one stays inactive.
  if (volume == 0) {
    // Without output the old volumes stay for when it comes back.
    if (state == 2) put<uint8_t>(HW_STUDIO_STATE + studio, 1);
    return;
  }
  // A nonzero volume also activates an inactive studio.
  put<uint8_t>(HW_STUDIO_STATE + studio, 2);
  set_volumes(studio, volume);
}

void hwDeactivateStudio(uint32_t studio) {
  if (known(studio, "deactivation")) put<uint8_t>(HW_STUDIO_STATE + studio, 0);
}

// Takes the lowest free slot and returns 0 when all are taken. Only the descriptor's address is
// stored and it is read again for each record, so it must stay valid until removed. Adding it
// twice uses two slots.
uint32_t hwAddStudioCallback(uint32_t studio, uint32_t desc) {
  if (!known(studio, "input")) return 0;
  const uint32_t slots = u32(HW_STUDIO_COUNT) < HW_MAX_INPUTS ? u32(HW_STUDIO_COUNT) : HW_MAX_INPUTS;
  const uint8_t mask = u8(HW_STUDIO_INPUT_MASK + studio);
  for (uint32_t k = 0; k < slots; ++k) {
    if (mask & (1u << k)) continue;
    put(HW_STUDIO_INPUT_DESCS + 16 * studio + 4 * k, desc);
    put<uint8_t>(HW_STUDIO_INPUT_MASK + studio, uint8_t(mask | (1u << k)));
    return 1;
  }
  return 0;
}

// Removes the first matching slot only, so a descriptor added twice needs two calls.
uint32_t hwRemoveStudioCallback(uint32_t studio, uint32_t desc) {
  if (!known(studio, "input removal")) return 0;
  const uint8_t mask = u8(HW_STUDIO_INPUT_MASK + studio);
  for (uint32_t k = 0; k < HW_MAX_INPUTS; ++k) {
    if (!(mask & (1u << k)) || u32(HW_STUDIO_INPUT_DESCS + 16 * studio + 4 * k) != desc) continue;
    put<uint8_t>(HW_STUDIO_INPUT_MASK + studio, uint8_t(mask & ~(1u << k)));
    // The removal bit stays until the studio's next record is sealed, which passes it on and
    // clears it.
    put<uint8_t>(HW_STUDIO_REMOVED_MASK + studio, uint8_t(u8(HW_STUDIO_REMOVED_MASK + studio) | (1u << k)));
    return 1;
  }
  return 0;
}
}
