// An N64 image kept on the GPU in its native form: the bytes, in N64 byte
// order, that it occupies in guest RAM. RAM bytes are converted into a
// framebuffer change (marking only pixels that differ from the previous
// native copy), and render targets are converted back into native pixels
// that are read back for guest RAM. The copies written for RAM are the ones
// the next RAM read compares against, so RAM that still holds what the GPU
// wrote is not reported as changed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "facet.h"
#include "tessel_framebuffer_changes.h"
#include "tessel_render_target.h"
#include "tessel_render_worker.h"
#include "tessel_shader_library.h"

namespace Tessel {

class NativeTarget {
 public:
  // One native copy of the image.
  struct ReadBuffer {
    std::unique_ptr<facet::RenderBuffer> buffer;
    std::unique_ptr<facet::RenderBuffer> uploadBuffer;
    std::unique_ptr<facet::RenderBufferFormattedView> newInputView;
    std::unique_ptr<facet::RenderBufferFormattedView> currentInputView;
    std::unique_ptr<facet::RenderBufferFormattedView> writeView;
    // New input at 1, the previous copy at 2, the change counter at 3.
    std::unique_ptr<TargetDescriptorSet> readSet;
    uint32_t size = 0;
    uint8_t newInputSiz = 0;
    uint8_t currentInputSiz = 0;
    uint8_t writeSiz = 0;
  };

  // One read-back of the current frame.
  struct WriteBuffer {
    // The native copy written, at binding 1.
    std::unique_ptr<TargetDescriptorSet> writeSet;
    std::unique_ptr<facet::RenderBuffer> readbackBuffer;
    uint32_t size = 0;
  };

  // The element format of native pixels of pixel-size code `siz`; UNKNOWN
  // for codes above 3.
  static facet::RenderFormat getBufferFormat(uint8_t siz);
  // Bytes of a width x height image of pixel-size code `siz`.
  static uint32_t getNativeSize(uint32_t width, uint32_t height, uint8_t siz);

  // Recreates the buffer of `readBuffer` with exactly `size` bytes, dropping
  // its views, set and upload buffer.
  void createReadBuffer(RenderWorker* worker, ReadBuffer& readBuffer, uint32_t size);
  // Uploads height rows of width pixels of N64-order `bytes` as a new native
  // copy and converts them into `change`. Unless invalidate, pixels equal to
  // the previous copy are left unmarked and the marked ones are counted,
  // which executes the worker's list and waits for it; with invalidate every
  // pixel is marked and width x height is returned.
  uint32_t copyFromRAM(RenderWorker* worker, FramebufferChange* change, uint32_t width, uint32_t height,
                       uint32_t rowStart, uint8_t siz, uint8_t fmt, const uint8_t* bytes, bool invalidate,
                       const ShaderLibrary* shaderLibrary);
  // Converts rows rowStart to rowEnd of `renderTarget` into native pixels of
  // the newest copy and queues their read-back.
  void copyToNative(RenderWorker* worker, RenderTarget* renderTarget, uint32_t width, uint32_t rowStart,
                    uint32_t rowEnd, uint8_t siz, uint8_t fmt, uint32_t ditherPattern, uint32_t ditherRandomSeed,
                    const ShaderLibrary* shaderLibrary);
  // Copies the rows of the next queued read-back to `destination`, in N64
  // byte order. Calls pair in order with the frame's copyToNative calls,
  // after their GPU work completed.
  void copyToRAM(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, uint8_t* destination);
  // Keeps only the newest native copy, as entry 0, and forgets the
  // read-backs.
  void resetBufferHistory();

  std::unique_ptr<facet::RenderBuffer> changeCounter;
  std::unique_ptr<facet::RenderBuffer> changeCounterReadback;
  std::unique_ptr<TargetDescriptorSet> changeCounterClearSet;
  std::vector<ReadBuffer> readBuffers;
  std::vector<WriteBuffer> writeBuffers;
  uint32_t readBufferHistoryCount = 0;
  uint32_t writeBufferCount = 0;
  uint32_t writeBufferIndex = 0;
};

}  // namespace Tessel
