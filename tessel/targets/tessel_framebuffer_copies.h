// The GPU side of a tracked framebuffer: its native copy on the GPU and a
// scratch copy of its RAM bytes, with the copies between guest RAM, the
// native form and render targets. The framebuffer's geometry (address, width,
// pixel size, dither counters) stays in the framebuffer manager's record.
//
// Framebuffer pixels in guest RAM are a byte stream in the console's order
// (16-bit pixels most significant byte first, 32-bit pixels as R, G, B, A),
// the same order the native copy holds, so bytes are copied as they lie in
// both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessel_framebuffer_changes.h"
#include "tessel_framebuffer_manager.h"
#include "tessel_framebuffer_storage.h"
#include "tessel_native_target.h"

namespace Tessel {

class FramebufferCopies {
 public:
  // Rows rowStart to rowEnd of `target` into the native copy, with the
  // framebuffer's pixel size and most used dither pattern.
  void copyRenderTargetToNative(RenderWorker* worker, const Framebuffer& framebuffer, RenderTarget* target,
                                uint32_t width, uint32_t rowStart, uint32_t rowEnd, uint8_t fmt,
                                uint32_t ditherRandomSeed, const ShaderLibrary* shaderLibrary);
  // The next queued read-back into guest RAM. `rdram` is the image's start
  // in guest RAM with `rdramBytes` bytes of guest memory behind it; nothing
  // is written past them.
  void copyNativeToRAM(const Framebuffer& framebuffer, uint8_t* rdram, size_t rdramBytes, uint32_t width,
                       uint32_t rowStart, uint32_t rowEnd);
  // Uploads rowCount rows of the framebuffer's width from `bytes` (guest RAM
  // from the first row on, `availableBytes` of it readable; the rest reads
  // as zero) into the native copy and `change`; returns the changed pixels.
  uint32_t copyRAMToNativeAndChanges(RenderWorker* worker, const Framebuffer& framebuffer, FramebufferChange* change,
                                     const uint8_t* bytes, size_t availableBytes, uint32_t rowStart,
                                     uint32_t rowCount, uint8_t fmt, bool invalidate,
                                     const ShaderLibrary* shaderLibrary);
  // A change from the pool holding every pixel of those rows, or null when
  // there were none.
  FramebufferChange* readChangeFromBytes(RenderWorker* worker, const Framebuffer& framebuffer,
                                         FramebufferChangePool& pool, FramebufferChange::Type type, uint8_t fmt,
                                         const uint8_t* bytes, size_t availableBytes, uint32_t rowStart,
                                         uint32_t rowCount, const ShaderLibrary* shaderLibrary);
  // As readChangeFromBytes, from the newest snapshot in `storage` of the
  // rows' first byte taken no later than `timestamp`; null without one.
  FramebufferChange* readChangeFromStorage(RenderWorker* worker, const Framebuffer& framebuffer,
                                           const FramebufferStorage& storage, FramebufferChangePool& pool,
                                           FramebufferChange::Type type, uint8_t fmt, uint32_t timestamp,
                                           uint32_t rowStart, uint32_t rowCount, const ShaderLibrary* shaderLibrary);

  NativeTarget nativeTarget;
  std::vector<uint8_t> ramBytes;
};

}  // namespace Tessel
