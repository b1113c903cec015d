#include "tessel_framebuffer_ram_upload.h"

#include <algorithm>
#include <cstdio>

#include "tessel_native_target.h"
#include "tessel_state_trace.h"

namespace Tessel {

FramebufferOperation makeRAMWrite(uint32_t address, uint64_t changeId, uint32_t rows) {
  FramebufferOperation operation;
  operation.type = FramebufferOperation::Type::WriteChanges;
  operation.address = address;
  operation.changeId = changeId;
  operation.rows = rows;
  return operation;
}

void uploadRAM(RenderWorker* worker, Framebuffer* const* framebuffers, size_t count, FramebufferChangePool& changes,
               const RDRAMView& rdram, bool canDiscard, std::vector<FramebufferOperation>& operations,
               std::vector<uint32_t>& discards, const ShaderLibrary* shaderLibrary,
               const NativeCopiesLookup& nativeCopies) {
  operations.clear();
  for (size_t i = 0; i < count; i++) {
    Framebuffer& fb = *framebuffers[i];
    if (fb.staleRAM) {
      // Its RAM holds an image of another width or pixel size: uploading it
      // would paint that image over this one.
      if (fb.RAMBytes != 0) fb.RAMHash = FramebufferManager::hashRAM(rdram, fb.addressStart, fb.RAMBytes);
      if (trace::fblcTrace()) {
        std::fprintf(stderr, "[fblc-uploadram-skip] addr=0x%x w=%u RAMBytes=%u (stale retired-mode upload suppressed)\n",
                     fb.addressStart, fb.width, fb.RAMBytes);
        std::fflush(stderr);
      }
      continue;
    }
    const FramebufferChange::Type type =
        fb.lastWriteFmt == 5 ? FramebufferChange::Type::Depth : FramebufferChange::Type::Color;
    // Every row the renderer wrote into RAM, which the hash that saw the
    // write covers: the tracked height is only what the last frame drew.
    const uint32_t rowBytes = fb.imageRowBytes(fb.width);
    const uint32_t rows =
        rowBytes != 0 ? std::max(fb.height, uint32_t((uint64_t(fb.RAMBytes) + rowBytes - 1) / rowBytes)) : fb.height;
    FramebufferChange* change = changes.use(worker, type, fb.width, rows, shaderLibrary->usesHDR);
    // The image's rows as far as they lie inside RDRAM; the rest reads as zeros.
    const uint32_t available = rdram.clampLength(fb.addressStart, NativeTarget::getNativeSize(fb.width, rows, fb.siz));
    const uint8_t* bytes = available != 0 ? rdram.base() + fb.addressStart : rdram.base();
    const uint32_t pixels = nativeCopies(fb).copyRAMToNativeAndChanges(worker, fb, change, bytes, available, 0, rows,
                                                                      fb.lastWriteFmt, false, shaderLibrary);
    fb.changedBytes += (pixels << fb.siz) >> 1;
    if (canDiscard && fb.changedBytes >= (fb.RAMBytes >> 2)) {
      discards.push_back(fb.addressStart);
      changes.release(change->id);
    } else {
      operations.push_back(makeRAMWrite(fb.addressStart, change->id, rows));
    }
  }
}

}  // namespace Tessel
