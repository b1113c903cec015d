#include "tessel_framebuffer_copies.h"

#include <algorithm>
#include <cstring>

namespace Tessel {

namespace {

void reverseWords(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i + 4 <= count; i += 4) {
    std::swap(bytes[i], bytes[i + 3]);
    std::swap(bytes[i + 1], bytes[i + 2]);
  }
}

}  // namespace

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
  const uint64_t offset = uint64_t(rowStart) * rowBytes;
  const size_t n = size_t(uint64_t(rowEnd - rowStart) * rowBytes);
  ramBytes.resize(std::max(ramBytes.size(), n));
  nativeTarget.copyToRAM(rowStart, rowEnd, width, framebuffer.siz, ramBytes.data());
  const size_t room = offset < rdramBytes ? rdramBytes - size_t(offset) : 0;
  uint8_t* destination = rdram + (offset < rdramBytes ? offset : 0);
  if (n > 3) {
    reverseWords(ramBytes.data(), n);
    std::memcpy(destination, ramBytes.data(), std::min(n, room));
  } else if (n > 0 && room >= 4) {
    // A word in host order: its first N64 byte is the top byte.
    uint32_t word = 0;
    std::memcpy(&word, destination, 4);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t shift = 24 - 8 * uint32_t(i);
      word = (word & ~(0xFFu << shift)) | uint32_t(ramBytes[i]) << shift;
    }
    std::memcpy(destination, &word, 4);
  }
}

uint32_t FramebufferCopies::copyRAMToNativeAndChanges(RenderWorker* worker, const Framebuffer& framebuffer,
                                                      FramebufferChange* change, const uint8_t* bytes,
                                                      size_t availableBytes, uint32_t rowStart, uint32_t rowCount,
                                                      uint8_t fmt, bool invalidate,
                                                      const ShaderLibrary* shaderLibrary) {
  const size_t n = NativeTarget::getNativeSize(framebuffer.width, rowCount, framebuffer.siz);
  ramBytes.resize(std::max(ramBytes.size(), n));
  const size_t words = n & ~size_t(3);
  const size_t readable = std::min(words, availableBytes & ~size_t(3));
  std::memcpy(ramBytes.data(), bytes, readable);
  std::memset(ramBytes.data() + readable, 0, n - readable);
  reverseWords(ramBytes.data(), readable);
  return nativeTarget.copyFromRAM(worker, change, framebuffer.width, rowCount, rowStart, framebuffer.siz, fmt,
                                  ramBytes.data(), invalidate, shaderLibrary);
}

FramebufferChange* FramebufferCopies::readChangeFromBytes(RenderWorker* worker, const Framebuffer& framebuffer,
                                                          FramebufferChangePool& pool, FramebufferChange::Type type,
                                                          uint8_t fmt, const uint8_t* bytes, size_t availableBytes,
                                                          uint32_t rowStart, uint32_t rowCount,
                                                          const ShaderLibrary* shaderLibrary) {
  FramebufferChange* change = pool.use(worker, type, framebuffer.width, rowCount, shaderLibrary->usesHDR);
  const uint32_t count = copyRAMToNativeAndChanges(worker, framebuffer, change, bytes, availableBytes, rowStart,
                                                   rowCount, fmt, true, shaderLibrary);
  return count != 0 ? change : nullptr;
}

FramebufferChange* FramebufferCopies::readChangeFromStorage(RenderWorker* worker, const Framebuffer& framebuffer,
                                                            const FramebufferStorage& storage,
                                                            FramebufferChangePool& pool, FramebufferChange::Type type,
                                                            uint8_t fmt, uint32_t timestamp, uint32_t rowStart,
                                                            uint32_t rowCount, const ShaderLibrary* shaderLibrary) {
  const uint32_t address = framebuffer.addressStart + rowStart * framebuffer.imageRowBytes(framebuffer.width);
  const FramebufferStorage::Handle* handle = storage.get(timestamp, address);
  if (handle == nullptr) return nullptr;
  return readChangeFromBytes(worker, framebuffer, pool, type, fmt, storage.getRDRAM(handle), handle->size, rowStart,
                             rowCount, shaderLibrary);
}

}  // namespace Tessel
