// Trace lines of render-to-RAM, on standard error, each flushed at once.
//
// QAVO_FBRESIZE_TRACE (presence) follows a segment's steps with "[fbz-"
// lines, only in frames of more than `kResizeTracePairs` pairs, the frames
// whose targets and descriptors are hard to follow otherwise. QAVO_FBLC
// (presence) follows the life of three colour images the game reads back
// ("[fblc-" lines), each with a checksum of the image's RDRAM bytes, so a
// run's lines can be compared with another's.
#pragma once

#include <cstdint>

#include "tessel_rdram_view.h"

namespace Tessel::RenderToRAMTrace {

// The "[fbz-" lines print in frames with more pairs than this.
constexpr uint32_t kResizeTracePairs = 600;
// At most this many bytes of an image go into its checksum.
constexpr uint32_t kChecksumBytes = 0x80000;

// Whether the "[fbz-" lines print for a frame of `pairCount` pairs.
bool resizeTrace(uint32_t pairCount);
// Whether the "[fblc-" lines print for a colour image at `address`.
bool lifecycleTrace(uint32_t address);

// The 64-bit checksum of up to kChecksumBytes bytes of RDRAM from `address`
// (fewer where RDRAM ends): from 0x14650FB0739D0383, each byte XORed in and
// the sum multiplied by 0x100000001B3.
uint64_t imageChecksum(const RDRAMView& rdram, uint32_t address, uint32_t bytes);

// printf to standard error, flushed.
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Tessel::RenderToRAMTrace
