/*
 * Decides from a frame's pair count or an image's address whether trace lines print, hashes RDRAM
 * bytes for them and writes them to standard error.
 */
#include "tessel_render_to_ram_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "tessel_state_trace.h"

namespace Tessel::RenderToRAMTrace {

bool resizeTrace(uint32_t pairCount) { return pairCount > kResizeTracePairs && trace::fbResizeTrace(); }

bool lifecycleTrace(uint32_t address) {
  if (address != 0x229000 && address != 0x25B000 && address != 0x277000) return false;
  return trace::fblcTrace();
}

uint64_t imageChecksum(const RDRAMView& rdram, uint32_t address, uint32_t bytes) {
  uint64_t sum = 0x14650FB0739D0383ull;
  // The length is cut to kChecksumBytes first and then to the end of RDRAM; a count of 0 skips the
  // loop and returns the start value unchanged.
  const uint32_t count = rdram.clampLength(address, std::min(bytes, kChecksumBytes));
  const uint8_t* data = count != 0 ? rdram.base() + address : nullptr;
  for (uint32_t i = 0; i < count; i++) {
    sum ^= data[i];
    sum *= 0x100000001B3ull;
  }
  return sum;
}

void line(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fflush(stderr);
}

}  // namespace Tessel::RenderToRAMTrace
