/*
 * Moves an image between guest-order bytes, a GPU buffer of the same layout, and the textures used
 * for drawing. Bytes from RAM pass through an upload buffer into a new history entry, and a
 * compute program turns them into a framebuffer change, comparing with the entry before when that
 * one can be used. In the other direction a render target is resolved, converted by a compute
 * program into the newest history entry, and copied on to a read-back buffer that the CPU maps
 * later. Both directions share the history, so pixels the GPU wrote become the base of the next
 * comparison. Read-backs are queued and fetched by position, so fetches must follow the order of
 * the conversions until the reset starts both positions at zero again.
 */
#include "tessel_native_target.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tessel_shader_layouts.h"

namespace Tessel {

namespace {

using L = facet::RenderTextureLayout;
using RT = facet::RenderDescriptorRangeType;
namespace Stage = facet::RenderBarrierStage;
namespace Access = facet::RenderBufferAccess;

// Shared by the set that clears the counter and the sets that count into it, so both address the
// same 4 bytes.
const facet::RenderBufferStructuredView CounterView = {4, 0};

std::unique_ptr<facet::RenderBuffer> buffer(RenderWorker* worker, uint64_t size, facet::RenderHeapType heap,
                                            uint32_t flags) {
  facet::RenderBufferDesc desc;
  desc.size = size;
  desc.heapType = heap;
  desc.flags = flags;
  return worker->device->createBuffer(desc);
}

// A formatted view of `siz` unless one for that siz exists.
void ensureView(facet::RenderBuffer* buffer, std::unique_ptr<facet::RenderBufferFormattedView>& view, uint8_t& viewSiz,
                uint8_t siz) {
  // The pointer is tested before the siz, because createReadBuffer drops views but leaves the old
  // siz values standing.
  if (view != nullptr && viewSiz == siz) return;
  const facet::RenderFormat format = NativeTarget::getBufferFormat(siz);
  // A siz above 3 ends the program here, before a view of an unknown format could be made and
  // bound.
  if (format == facet::RenderFormat::UNKNOWN) {
    std::fprintf(stderr, "NativeTarget: no native format for pixel size %u\n", siz);
    std::abort();
  }
  view = buffer->createBufferFormattedView(format);
  viewSiz = siz;
}

void bufferBarrier(facet::RenderCommandList* list, uint32_t stage, facet::RenderBuffer* buffer, uint32_t access) {
  const facet::RenderBufferBarrier barrier = {buffer, access};
  list->barriers(stage, &barrier, 1, nullptr, 0);
}


}  // namespace

// Codes 0 and 1 share the byte format because two pixels of code 0 fit in one byte, so a shader
// reading code 0 gets both of them in a single element.
facet::RenderFormat NativeTarget::getBufferFormat(uint8_t siz) {
  switch (siz) {
    case 0:
    case 1:
      return facet::RenderFormat::R8_UINT;
    case 2:
      return facet::RenderFormat::R16_UINT;
    case 3:
      return facet::RenderFormat::R32_UINT;
    default:
      return facet::RenderFormat::UNKNOWN;
  }
}

// The shift left and then right gives half a byte per pixel for siz 0 and 1, 2 and 4 bytes for siz
// 1, 2 and 3. A row of 320 pixels at siz 2 takes (320 << 2) >> 1 = 640 bytes. At siz 0 an odd
// width rounds down, so 5 pixels take 2 bytes.
uint32_t NativeTarget::getNativeSize(uint32_t width, uint32_t height, uint8_t siz) {
  return height * ((width << siz) >> 1);
}

// The set and the views go first because they refer to the buffer that is about to be replaced.
// The upload buffer goes too, since it is made with the size of the old buffer; copyFromRAM makes
// a new one when it finds none. The old pixels are lost, so a caller that needs them must keep
// them in another entry.
void NativeTarget::createReadBuffer(RenderWorker* worker, ReadBuffer& readBuffer, uint32_t size) {
  readBuffer.readSet.reset();
  readBuffer.newInputView.reset();
  readBuffer.currentInputView.reset();
  readBuffer.writeView.reset();
  readBuffer.uploadBuffer.reset();
  readBuffer.buffer = buffer(worker, size, facet::RenderHeapType::DEFAULT,
                             facet::RenderBufferFlag::STORAGE | facet::RenderBufferFlag::FORMATTED |
                                 facet::RenderBufferFlag::UNORDERED_ACCESS);
  readBuffer.size = size;
}

// `bytes` must have the full native size of the image readable from its first row on, because the
// whole amount is copied without a further check. The commands go into the worker's open list, and
// only the comparing path submits that list itself.
uint32_t NativeTarget::copyFromRAM(RenderWorker* worker, FramebufferChange* change, uint32_t width, uint32_t height,
                                   uint32_t rowStart, uint8_t siz, uint8_t fmt, const uint8_t* bytes, bool invalidate,
                                   const ShaderLibrary* shaderLibrary) {
  // An empty image has nothing to upload; no buffer can have 0 bytes.
  if (width == 0 || height == 0) return 0;
  // The counter, its read-back buffer and the set that clears it are made together on first use,
  // so testing one pointer covers all three. They do not depend on the image size and are kept for
  // later calls.
  if (changeCounter == nullptr) {
    changeCounter = buffer(worker, 4, facet::RenderHeapType::DEFAULT,
                           facet::RenderBufferFlag::STORAGE | facet::RenderBufferFlag::UNORDERED_ACCESS);
    changeCounterReadback = buffer(worker, 4, facet::RenderHeapType::READBACK, 0);
    changeCounterClearSet = std::make_unique<TargetDescriptorSet>(
        worker->device, std::initializer_list<std::pair<uint32_t, RT>>{{0, RT::READ_WRITE_STRUCTURED_BUFFER}});
    changeCounterClearSet->descriptorSet->setBuffer(0, changeCounter.get(), 4, &CounterView, nullptr);
  }
  // The count of entries in use is also the index of the new entry. With two copies held, the new
  // bytes go to entry 2 and are compared with entry 1.
  const uint32_t previous = readBufferHistoryCount;
  // Growing the vector can move its entries, so this comes before any reference into it is taken.
  if (readBuffers.size() < previous + 1) readBuffers.resize(previous + 1);
  const uint32_t n = height * ((width << siz) >> 1);
  // A previous copy shorter than the new image cannot be compared with: the
  // comparison would read past its end. Every pixel counts as changed then.
  const bool comparing = !invalidate && previous > 0 && readBuffers[previous - 1].size >= n;
  ReadBuffer& current = readBuffers[previous];
  readBufferHistoryCount = previous + 1;

  // An entry left over from before a history reset is reused when it is large enough. It may then
  // be longer than the image, which is why later copies use n and not the size of the buffer.
  if (current.size < n || current.buffer == nullptr) createReadBuffer(worker, current, n);
  if (current.uploadBuffer == nullptr) {
    current.uploadBuffer = buffer(worker, current.size, facet::RenderHeapType::UPLOAD, 0);
  }
  ensureView(current.buffer.get(), current.newInputView, current.newInputSiz, siz);
  if (current.readSet == nullptr) {
    current.readSet = std::make_unique<TargetDescriptorSet>(
        worker->device, std::initializer_list<std::pair<uint32_t, RT>>{{1, RT::FORMATTED_BUFFER},
                                                                        {2, RT::FORMATTED_BUFFER},
                                                                        {3, RT::READ_WRITE_STRUCTURED_BUFFER}});
  }
  facet::RenderDescriptorSet* readSet = current.readSet->descriptorSet.get();
  // Descriptors are addressed by their position in the range list and not by binding number: 0, 1
  // and 2 here stand for bindings 1, 2 and 3. They are written again on each call because the
  // previous copy and the view's pixel size can differ from last time.
  readSet->setBuffer(0, current.buffer.get(), current.size, nullptr, current.newInputView.get());
  readSet->setBuffer(2, changeCounter.get(), 4, &CounterView, nullptr);
  if (comparing) {
    ReadBuffer& before = readBuffers[previous - 1];
    const facet::RenderBufferFormattedView* view;
    // The previous copy can be read through the view made for its own upload if the pixel size is
    // unchanged. Otherwise a second view is used, so that newInputView, which that entry's own
    // read set refers to, stays in place. An entry made by copyToNative may have no input view at
    // all.
    if (before.newInputView != nullptr && before.newInputSiz == siz) {
      view = before.newInputView.get();
    } else {
      ensureView(before.buffer.get(), before.currentInputView, before.currentInputSiz, siz);
      view = before.currentInputView.get();
    }
    readSet->setBuffer(1, before.buffer.get(), before.size, nullptr, view);
  } else {
    // The programs that do not compare never read it; bound to keep the set whole.
    readSet->setBuffer(1, current.buffer.get(), current.size, nullptr, current.newInputView.get());
  }

  // The upload buffer has the size of the native buffer, which is at least n here, so the write
  // stays inside it.
  void* mapped = current.uploadBuffer->map(0, nullptr);
  std::memcpy(mapped, bytes, n);
  current.uploadBuffer->unmap(0, nullptr);

  facet::RenderCommandList* list = worker->commandList.get();
  // The counter keeps its value between calls, so it is set back on the GPU before pixels are
  // counted. The barrier after the dispatch makes the counting wait for the clear, although both
  // use the same access. Without a comparison the count is never read, so the clear is left out.
  if (comparing) {
    bufferBarrier(list, Stage::COMPUTE, changeCounter.get(), Access::WRITE);
    list->setPipeline(shaderLibrary->fbChangesClear.pipeline.get());
    list->setComputePipelineLayout(shaderLibrary->fbChangesClear.pipelineLayout.get());
    list->setComputeDescriptorSet(changeCounterClearSet->descriptorSet.get(), 0);
    list->dispatch(1, 1, 1);
    bufferBarrier(list, Stage::COMPUTE, changeCounter.get(), Access::WRITE);
  }
  // The upload has to be finished before the compute program reads the buffer, hence one barrier
  // before the copy and another after it.
  bufferBarrier(list, Stage::COPY, current.buffer.get(), Access::WRITE);
  list->copyBufferRegion(facet::RenderBufferReference(current.buffer.get()),
                         facet::RenderBufferReference(current.uploadBuffer.get()), n);
  bufferBarrier(list, Stage::COMPUTE, current.buffer.get(), Access::READ);

  const facet::RenderBufferBarrier counterBarrier = {changeCounter.get(), Access::WRITE};
  const facet::RenderTextureBarrier toGeneral[] = {{change->pixelTexture.get(), L::GENERAL},
                                                   {change->booleanTexture.get(), L::GENERAL},
                                                   {change->discardTexture.get(), L::GENERAL}};
  list->barriers(Stage::COMPUTE, &counterBarrier, 1, toGeneral, 3);
  // Without a usable previous copy the full program runs, even when the caller did not ask for
  // invalidation. That is the case for the first upload and for one that is longer than the copy
  // before it.
  const PipelineRecord& record = comparing ? shaderLibrary->fbReadAnyChanges : shaderLibrary->fbReadAnyFull;
  list->setPipeline(record.pipeline.get());
  list->setComputePipelineLayout(record.pipelineLayout.get());
  list->setComputeDescriptorSet(readSet, 0);
  list->setComputeDescriptorSet(change->readSet->descriptorSet.get(), 1);
  FbCommonCB push = {};
  push.resolution = {width, height};
  push.fmt = fmt;
  push.siz = siz;
  push.usesHDR = shaderLibrary->usesHDR ? 1 : 0;
  list->setComputePushConstants(0, &push, 0, sizeof(push));
  // One group is started for each block of 8 by 8 pixels, rounded up so that edge pixels are
  // covered: 321x10 gives 41 by 2 groups.
  list->dispatch((width + 7) / 8, (height + 7) / 8, 1);
  const facet::RenderTextureBarrier toRead[] = {{change->pixelTexture.get(), L::SHADER_READ},
                                                {change->booleanTexture.get(), L::SHADER_READ}};
  list->barriers(Stage::GRAPHICS | Stage::COMPUTE | Stage::COPY, nullptr, 0, toRead, 2);
  // The count is known without asking the GPU, so the list stays open and nothing waits.
  if (!comparing) return width * height;

  const facet::RenderBufferBarrier toCopy[] = {{changeCounter.get(), Access::READ},
                                               {changeCounterReadback.get(), Access::WRITE}};
  list->barriers(Stage::COPY, toCopy, 2, nullptr, 0);
  list->copyBufferRegion(facet::RenderBufferReference(changeCounterReadback.get()),
                         facet::RenderBufferReference(changeCounter.get()), 4);
  const bool trace = framebufferResizeTrace() && width == 448;
  if (trace) {
    std::fprintf(stderr, "[fbz-copyfromram-MIDEXECUTE] tid=%ld w=%u h=%u rowStart=%u\n", traceThreadId(), width,
                 height, rowStart);
    std::fflush(stderr);
  }
  // The count is needed by the CPU now, so everything recorded so far is submitted and waited for,
  // including work recorded before this call. The list is then opened again for the caller, who
  // must set pipelines, descriptor sets and framebuffers anew before recording more draws.
  list->end();
  worker->execute();
  worker->wait();
  list->begin();
  if (trace) {
    std::fprintf(stderr, "[fbz-copyfromram-MIDEXECUTE-done] w=%u\n", width);
    std::fflush(stderr);
  }
  uint32_t count = 0;
  const facet::RenderRange range = {0, 4};
  const void* counter = changeCounterReadback->map(0, &range);
  std::memcpy(&count, counter, 4);
  changeCounterReadback->unmap(0, nullptr);
  return count;
}

void NativeTarget::copyToNative(RenderWorker* worker, RenderTarget* renderTarget, uint32_t width, uint32_t rowStart,
                                uint32_t rowEnd, uint8_t siz, uint8_t fmt, uint32_t ditherPattern,
                                uint32_t ditherRandomSeed, const ShaderLibrary* shaderLibrary) {
  const bool trace = framebufferResizeTrace() && width == 448;
  if (trace) {
    std::fprintf(stderr,
                 "[fbz-copytonative-enter] tid=%ld srcTarget=%p addr=0x%x WxH=%ux%u tex=%p resolved=%p rowW=%u "
                 "rows=%u-%u siz=%d fmt=%d readHist=%zu/%u writeHist=%zu/%u\n",
                 traceThreadId(), static_cast<void*>(renderTarget), renderTarget->addressForName, renderTarget->width,
                 renderTarget->height, static_cast<void*>(renderTarget->texture.get()),
                 static_cast<void*>(renderTarget->resolvedTexture.get()), width, rowStart, rowEnd, int(siz), int(fmt),
                 readBuffers.size(), readBufferHistoryCount, writeBuffers.size(), writeBufferCount);
    std::fflush(stderr);
  }
  // The resolve is recorded first, so that the conversion further down reads current pixels from
  // the single-sampled texture where the target has one.
  renderTarget->resolveTarget(worker, shaderLibrary);
  facet::RenderTexture* source = renderTarget->getResolvedTexture();
  // The set stays valid as long as the target's textures do. RenderTarget::releaseTextures drops
  // it together with them, so a resized target gets a new one here.
  if (renderTarget->nativeWriteSet == nullptr) {
    renderTarget->nativeWriteSet = std::make_unique<TargetDescriptorSet>(
        worker->device, std::initializer_list<std::pair<uint32_t, RT>>{{0, RT::TEXTURE}});
    renderTarget->nativeWriteSet->descriptorSet->setTexture(0, source, L::SHADER_READ,
                                                            renderTarget->getResolvedTextureView());
  }
  FbCommonCB push = {};
  push.offset = {0, rowStart};
  push.resolution = {width, rowEnd - rowStart};
  push.fmt = fmt;
  push.siz = siz;
  push.ditherPattern = ditherPattern;
  push.ditherRandomSeed = ditherRandomSeed;
  push.usesHDR = shaderLibrary->usesHDR ? 1 : 0;
  // Depth targets have no resolved texture, so the program must match the sample count of the
  // texture itself. Colour is read after the resolve and needs only one program.
  const PipelineRecord& record = fmt != 5 ? shaderLibrary->fbWriteColor
                                 : renderTarget->multisampling.sampleCount > 1 ? shaderLibrary->fbWriteDepthMS
                                                                               : shaderLibrary->fbWriteDepth;

  // At least one entry must be in use from here on, because the index readBufferHistoryCount - 1
  // would wrap around at zero.
  if (readBuffers.empty()) {
    readBuffers.resize(1);
    readBufferHistoryCount = 1;
  }
  if (readBufferHistoryCount == 0) readBufferHistoryCount = 1;
  const uint32_t writeIndex = writeBufferCount;
  if (writeBufferCount == writeBuffers.size()) writeBuffers.emplace_back();
  ++writeBufferCount;
  // An empty row range keeps its place in the read-back order and records nothing.
  if (width == 0 || rowEnd <= rowStart) return;

  // The buffer has to reach from the top of the image to rowEnd, not just hold the converted rows.
  // Rows 10 to 20 of a 320 pixel wide image at siz 2 need 20 * 640 = 12800 bytes, of which the
  // last 6400 are written.
  const uint32_t rowBytes = (width << siz) >> 1;
  const uint32_t needed = rowEnd * rowBytes;
  ReadBuffer* copySource = nullptr;
  // A newest copy that is too short is kept, and a longer one becomes the next entry. The old
  // bytes are copied over further down so that rows outside this range keep their content. An
  // entry without a buffer has nothing to keep and is filled in place. copySource is taken after
  // the resize, which could have moved the entries.
  if (readBuffers[readBufferHistoryCount - 1].size < needed) {
    if (readBuffers[readBufferHistoryCount - 1].buffer != nullptr) {
      if (readBuffers.size() < readBufferHistoryCount + 1) readBuffers.resize(readBufferHistoryCount + 1);
      copySource = &readBuffers[readBufferHistoryCount - 1];
      ++readBufferHistoryCount;
    }
    createReadBuffer(worker, readBuffers[readBufferHistoryCount - 1], needed);
  }
  ReadBuffer& current = readBuffers[readBufferHistoryCount - 1];
  ensureView(current.buffer.get(), current.writeView, current.writeSiz, siz);
  WriteBuffer& write = writeBuffers[writeIndex];
  // Read-back buffers stay with their queue position across resets and are replaced only when they
  // are too small.
  if (write.readbackBuffer == nullptr || write.size < needed) {
    write.readbackBuffer = buffer(worker, needed, facet::RenderHeapType::READBACK, 0);
    write.size = needed;
  }
  if (write.writeSet == nullptr) {
    write.writeSet = std::make_unique<TargetDescriptorSet>(
        worker->device, std::initializer_list<std::pair<uint32_t, RT>>{{1, RT::READ_WRITE_FORMATTED_BUFFER}});
  }
  write.writeSet->descriptorSet->setBuffer(0, current.buffer.get(), current.size, nullptr, current.writeView.get());

  facet::RenderCommandList* list = worker->commandList.get();
  if (copySource != nullptr) {
    const facet::RenderBufferBarrier toCopy[] = {{copySource->buffer.get(), Access::READ},
                                                 {current.buffer.get(), Access::WRITE}};
    list->barriers(Stage::COPY, toCopy, 2, nullptr, 0);
    list->copyBufferRegion(facet::RenderBufferReference(current.buffer.get()),
                           facet::RenderBufferReference(copySource->buffer.get()), copySource->size);
  }
  const facet::RenderBufferBarrier toWrite = {current.buffer.get(), Access::WRITE};
  const facet::RenderTextureBarrier toRead = {source, L::SHADER_READ};
  // Waits for the copy of the old bytes, if there was one, so that it cannot overwrite the
  // converted rows.
  list->barriers(Stage::COMPUTE, &toWrite, 1, &toRead, 1);
  list->setPipeline(record.pipeline.get());
  list->setComputePipelineLayout(record.pipelineLayout.get());
  list->setComputePushConstants(0, &push, 0, sizeof(push));
  list->setComputeDescriptorSet(write.writeSet->descriptorSet.get(), 0);
  list->setComputeDescriptorSet(renderTarget->nativeWriteSet->descriptorSet.get(), 1);
  list->dispatch((width + 7) / 8, (rowEnd - rowStart + 7) / 8, 1);
  const facet::RenderBufferBarrier toReadback[] = {{current.buffer.get(), Access::READ},
                                                   {write.readbackBuffer.get(), Access::WRITE}};
  list->barriers(Stage::COPY, toReadback, 2, nullptr, 0);
  // The rows sit at the same offset in both buffers, and copyToRAM computes that offset again from
  // its own arguments. It must therefore be called with the same width and siz.
  const uint64_t offset = uint64_t(rowStart) * rowBytes;
  list->copyBufferRegion(facet::RenderBufferReference(write.readbackBuffer.get(), offset),
                         facet::RenderBufferReference(current.buffer.get(), offset),
                         uint64_t(rowEnd - rowStart) * rowBytes);
  if (trace) {
    std::fprintf(stderr, "[fbz-copytonative-done] rowW=%u rows=%u-%u\n", width, rowStart, rowEnd);
    std::fflush(stderr);
  }
}

void NativeTarget::copyToRAM(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, uint8_t* destination) {
  if (writeBufferIndex >= writeBufferCount) {
    std::fprintf(stderr, "NativeTarget: RAM copy %u without a native copy (%u queued)\n", writeBufferIndex,
                 writeBufferCount);
    std::abort();
  }
  // The position advances before the check for empty rows, matching copyToNative, which also takes
  // a place for an empty range. Later pairs would shift by one otherwise.
  WriteBuffer& write = writeBuffers[writeBufferIndex++];
  const uint32_t rowBytes = (width << siz) >> 1;
  const uint64_t offset = uint64_t(rowStart) * rowBytes;
  const uint64_t size = rowEnd > rowStart ? uint64_t(rowEnd - rowStart) * rowBytes : 0;
  if (size == 0) return;
  if (offset + size > write.size) {
    std::fprintf(stderr, "NativeTarget: RAM copy of rows %u-%u past the read-back of %u bytes\n", rowStart, rowEnd,
                 write.size);
    std::abort();
  }
  const facet::RenderRange range = {offset, offset + size};
  const uint8_t* mapped = static_cast<const uint8_t*>(write.readbackBuffer->map(0, &range));
  // `destination` receives the first requested row at its start; the row offset applies only to
  // the mapped buffer.
  std::memcpy(destination, mapped + offset, size_t(size));
  write.readbackBuffer->unmap(0, nullptr);
}

// Swapping instead of moving keeps both allocations for reuse. With three copies in use, entry 2
// becomes entry 0, and the next upload goes to entry 1 and compares with entry 0. Read-back
// buffers are also kept, but read-backs not yet fetched can no longer be reached.
void NativeTarget::resetBufferHistory() {
  if (readBufferHistoryCount > 1) {
    std::swap(readBuffers[0], readBuffers[readBufferHistoryCount - 1]);
    readBufferHistoryCount = 1;
  }
  writeBufferCount = 0;
  writeBufferIndex = 0;
}

}  // namespace Tessel
