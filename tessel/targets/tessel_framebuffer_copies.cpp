/*
 * Moves framebuffer pixels between render targets, guest RAM and change textures, with the native
 * target as the stage in between. Going out, copyRenderTargetToNative fills the native target and
 * copyNativeToRAM then writes its rows to RAM. Coming in, the two readChange methods find the
 * bytes, take a change from the pool and pass both to copyRAMToNativeAndChanges. Both directions
 * share the ramBytes scratch buffer, so each call overwrites what the last one left there.
 */
#include "tessel_framebuffer_copies.h"

#include <algorithm>
#include <cstring>

namespace Tessel {

// The pixel size and dither pattern come from the framebuffer, the format from the caller. A
// following copyNativeToRAM should name the same width and rows, as it reads what this call
// produced.
void FramebufferCopies::copyRenderTargetToNative(RenderWorker* worker, const Framebuffer& framebuffer,
                                                 RenderTarget* target, uint32_t width, uint32_t rowStart,
                                                 uint32_t rowEnd, uint8_t fmt, uint32_t ditherRandomSeed,
                                                 const ShaderLibrary* shaderLibrary) {
  nativeTarget.copyToNative(worker, target, width, rowStart, rowEnd, framebuffer.siz, fmt,
                            framebuffer.bestDitherPattern(), ditherRandomSeed, shaderLibrary);
}

void FramebufferCopies::copyNativeToRAM(const Framebuffer& framebuffer, uint8_t* rdram, size_t rdramBytes,
                                        uint32_t width, uint32_t rowStart, uint32_t rowEnd) {
  const uint32_t rowBytes = framebuffer.imageRowBytes(width);
  // The offset counts from the image's first row, so rdram must point there and rdramBytes must
  // count from there. With 640-byte rows, row 10 starts at 6400. Widening first keeps the product
  // from overflowing 32 bits.
  const uint64_t offset = uint64_t(rowStart) * rowBytes;
  // rowEnd is exclusive and must not be below rowStart, or the unsigned difference wraps to a huge
  // size.
  const size_t n = size_t(uint64_t(rowEnd - rowStart) * rowBytes);
  // The buffer grows but does not shrink, which saves allocating again for smaller copies.
  ramBytes.resize(std::max(ramBytes.size(), n));
  nativeTarget.copyToRAM(rowStart, rowEnd, width, framebuffer.siz, ramBytes.data());
  // Rows that run past the end of RAM are cut off: with 1000 bytes left, a 1280-byte copy writes
  // 1000. An offset beyond the end leaves no room, and testing it first avoids an unsigned wrap.
  const size_t room = offset < rdramBytes ? rdramBytes - size_t(offset) : 0;
  // Framebuffer pixels lie in guest RAM as the RDP writes them, byte for
  // byte: the native copy's bytes go back unchanged.
  if (n > 0 && room > 0) std::memcpy(rdram + offset, ramBytes.data(), std::min(n, room));
}

uint32_t FramebufferCopies::copyRAMToNativeAndChanges(RenderWorker* worker, const Framebuffer& framebuffer,
                                                      FramebufferChange* change, const uint8_t* bytes,
                                                      size_t availableBytes, uint32_t rowStart, uint32_t rowCount,
                                                      uint8_t fmt, bool invalidate,
                                                      const ShaderLibrary* shaderLibrary) {
  const size_t n = NativeTarget::getNativeSize(framebuffer.width, rowCount, framebuffer.siz);
  ramBytes.resize(std::max(ramBytes.size(), n));
  // A source shorter than the rows is allowed: with 1000 of 1280 bytes available, 1000 are copied
  // and the last 280 become zero.
  const size_t readable = std::min(n, availableBytes);
  if (readable > 0) std::memcpy(ramBytes.data(), bytes, readable);
  // Without this the tail would still hold bytes from an earlier copy, since the scratch buffer is
  // reused.
  std::memset(ramBytes.data() + readable, 0, n - readable);
  return nativeTarget.copyFromRAM(worker, change, framebuffer.width, rowCount, rowStart, framebuffer.siz, fmt,
                                  ramBytes.data(), invalidate, shaderLibrary);
}

FramebufferChange* FramebufferCopies::readChangeFromBytes(RenderWorker* worker, const Framebuffer& framebuffer,
                                                          FramebufferChangePool& pool, FramebufferChange::Type type,
                                                          uint8_t fmt, const uint8_t* bytes, size_t availableBytes,
                                                          uint32_t rowStart, uint32_t rowCount,
                                                          const ShaderLibrary* shaderLibrary) {
  // The change is sized by the rows being read, not by the framebuffer's full height.
  FramebufferChange* change = pool.use(worker, type, framebuffer.width, rowCount, shaderLibrary->usesHDR);
  const uint32_t count = copyRAMToNativeAndChanges(worker, framebuffer, change, bytes, availableBytes, rowStart,
                                                   rowCount, fmt, true, shaderLibrary);
  // A count of zero means there is nothing to apply, and the caller gets null instead of a change.
  return count != 0 ? change : nullptr;
}

FramebufferChange* FramebufferCopies::readChangeFromStorage(RenderWorker* worker, const Framebuffer& framebuffer,
                                                            const FramebufferStorage& storage,
                                                            FramebufferChangePool& pool, FramebufferChange::Type type,
                                                            uint8_t fmt, uint32_t timestamp, uint32_t rowStart,
                                                            uint32_t rowCount, const ShaderLibrary* shaderLibrary) {
  // Storage is looked up by the address of the first row wanted, not the image's start: from
  // 0x100000 with 640-byte rows, row 10 is at 0x101900.
  const uint32_t address = framebuffer.addressStart + rowStart * framebuffer.imageRowBytes(framebuffer.width);
  const FramebufferStorage::Handle* handle = storage.get(timestamp, address);
  // Returning before the pool is touched means a failed lookup takes no change.
  if (handle == nullptr) return nullptr;
  // The stored size limits the copy, so a snapshot shorter than the requested rows is padded with
  // zeros.
  return readChangeFromBytes(worker, framebuffer, pool, type, fmt, storage.getRDRAM(handle), handle->size, rowStart,
                             rowCount, shaderLibrary);
}

}  // namespace Tessel
