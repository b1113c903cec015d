/*
 * Carries CPU arrays to device-local buffers in two stages: a memory copy into upload buffers,
 * then GPU copies recorded on a worker's command list. submit keeps the batch in `uploads`, and
 * the recording methods go through that same batch, so it must stay in place until they have run.
 * For a large batch `pending` passes ownership to the thread: submit sets it under one mutex, the
 * thread clears it under the other, and wait sleeps until then.
 */
#include "tessel_buffer_uploader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessel_thread.h"

namespace Tessel {

namespace {

// Only pairs whose buffers exist can be written or copied: a failed creation
// (reported by the render interface) leaves a pair without them.
bool copyable(const BufferUploader::Upload& upload) {
  return upload.valid() && upload.bufferPair && upload.bufferPair->uploadBuffer && upload.bufferPair->defaultBuffer;
}

// Puts one barrier per usable upload into a single call, and records nothing when no upload is
// usable.
void recordBarriers(RenderWorker* worker, const std::vector<BufferUploader::Upload>& uploads, uint32_t access,
                    uint32_t stages) {
  // Kept between calls to reuse its memory, hence the clear below.
  thread_local std::vector<facet::RenderBufferBarrier> barriers;
  barriers.clear();
  for (const BufferUploader::Upload& upload : uploads)
    if (copyable(upload)) barriers.push_back({upload.bufferPair->defaultBuffer.get(), access});
  if (barriers.empty()) return;
  worker->commandList->barriers(stages, barriers.data(), uint32_t(barriers.size()), nullptr, 0);
}

}  // namespace

BufferUploader::BufferUploader(facet::RenderDevice* device) : device(device) {
  // Set before the thread starts, since its loop ends as soon as it reads false.
  running = true;
  thread = std::thread(&BufferUploader::threadLoop, this);
}

BufferUploader::~BufferUploader() {
  {
    // Under the mutex, so the thread cannot miss the wake-up between its
    // test and its wait.
    std::lock_guard<std::mutex> lock(uploadMutex);
    running = false;
  }
  workCondition.notify_all();
  // The thread reads `uploads`, so it must have ended before they are cleared. A batch it has not
  // begun by then is dropped.
  thread.join();
  uploads.clear();
}

uint64_t BufferUploader::allocationSize(uint64_t bytes) {
  // Up to 170 bytes (3 * 170 = 510) get the minimum. For 0 bytes the formula below would give 0.
  if (3 * bytes < 512) return 256;
  // For 1000 bytes: 1500, rounded up to 1536.
  return (3 * bytes / 2 + 255) & ~uint64_t(255);
}

void BufferUploader::updateResources(RenderWorker* worker) {
  for (Upload& upload : uploads) {
    BufferPair* pair = upload.bufferPair;
    if (!pair) continue;
    const uint64_t bytes = upload.end * upload.stride;
    // A pair without a default buffer falls through even for an invalid upload, so that it gets
    // its first buffers.
    if (pair->defaultBuffer && (!upload.valid() || pair->allocatedSize >= bytes)) continue;

    // The views refer to the default buffer replaced below, so they go first.
    pair->formattedViews.clear();
    pair->allocatedSize = allocationSize(bytes);
    facet::RenderBufferDesc uploadDesc;
    uploadDesc.size = pair->allocatedSize;
    uploadDesc.heapType = facet::RenderHeapType::UPLOAD;
    uploadDesc.flags = facet::RenderBufferFlag::NONE;
    facet::RenderBufferDesc defaultDesc;
    defaultDesc.size = pair->allocatedSize;
    defaultDesc.heapType = facet::RenderHeapType::DEFAULT;
    defaultDesc.flags = upload.bufferFlags;
    pair->uploadBuffer = worker->device->createBuffer(uploadDesc);
    pair->defaultBuffer = worker->device->createBuffer(defaultDesc);
    if (pair->defaultBuffer)
      for (facet::RenderFormat format : upload.formats)
        pair->formattedViews.push_back(pair->defaultBuffer->createBufferFormattedView(format));
    if (!pair->uploadBuffer || !pair->defaultBuffer) pair->allocatedSize = 0;  // try again next time
    // The new buffers are empty, so elements before `begin` must be copied too. This changes the
    // kept batch, which both the memory copy and the recorded copy read.
    upload.begin = 0;
  }
}

void BufferUploader::threadUpload(const Upload& upload) {
  if (!copyable(upload)) return;
  facet::RenderBuffer* buffer = upload.bufferPair->uploadBuffer.get();
  auto* mapped = static_cast<uint8_t*>(buffer->map(0, nullptr));
  if (!mapped) return;  // skipped; the other uploads go on
  const uint64_t first = upload.begin * upload.stride;
  const uint64_t last = upload.end * upload.stride;
  // `data` points at element 0, not at `begin`: the same byte offset applies to source and
  // destination.
  std::memcpy(mapped + first, static_cast<const uint8_t*>(upload.data) + first, last - first);
  const facet::RenderRange written{first, last};
  buffer->unmap(0, &written);
}

void BufferUploader::submit(RenderWorker* worker, const std::vector<Upload>& batch) {
  // The thread may still be reading the previous batch: replacing it now
  // would pull it from under the copy.
  if (pending) {
    std::fprintf(stderr, "BufferUploader: submit while its previous batch is still being copied (wait first)\n");
    std::abort();
  }
  uint64_t bytes = 0;
  for (const Upload& upload : batch)
    if (upload.valid()) bytes += (upload.end - upload.begin) * upload.stride;

  if (bytes > InlineLimit) {
    {
      // Setting `pending` under the mutex keeps the thread from missing the wake-up between its
      // test and its wait.
      std::lock_guard<std::mutex> lock(uploadMutex);
      uploads = batch;
      updateResources(worker);
      pending = true;
    }
    workCondition.notify_all();
    return;
  }
  // No lock here: the thread reads `uploads` only while `pending` is set.
  uploads = batch;
  updateResources(worker);
  for (const Upload& upload : uploads) threadUpload(upload);
}

void BufferUploader::wait() {
  if (!pending) return;
  std::unique_lock<std::mutex> lock(doneMutex);
  doneCondition.wait(lock, [this] { return !pending; });
}

void BufferUploader::commandListBeforeBarriers(RenderWorker* worker) {
  recordBarriers(worker, uploads, facet::RenderBufferAccess::WRITE, facet::RenderBarrierStage::COPY);
}

void BufferUploader::commandListCopyResources(RenderWorker* worker) {
  for (const Upload& upload : uploads) {
    if (!copyable(upload)) continue;
    const uint64_t offset = upload.begin * upload.stride;
    worker->commandList->copyBufferRegion({upload.bufferPair->defaultBuffer.get(), offset},
                                          {upload.bufferPair->uploadBuffer.get(), offset},
                                          (upload.end - upload.begin) * upload.stride);
  }
}

void BufferUploader::commandListAfterBarriers(RenderWorker* worker) {
  // COPY is among the reading stages so that a later copy can take the default buffer as its
  // source.
  recordBarriers(worker, uploads, facet::RenderBufferAccess::READ,
                 facet::RenderBarrierStage::GRAPHICS | facet::RenderBarrierStage::COMPUTE |
                     facet::RenderBarrierStage::COPY);
}

void BufferUploader::threadLoop() {
  Thread::setCurrentThreadName("Tessel Buffer");
  while (running) {
    std::unique_lock<std::mutex> lock(uploadMutex);
    workCondition.wait(lock, [this] { return !running || pending; });
    if (running)
      for (const Upload& upload : uploads) threadUpload(upload);
    {
      // Taken so that wait cannot test `pending`, miss this change and then sleep through the
      // notification.
      std::lock_guard<std::mutex> done(doneMutex);
      pending = false;
    }
    doneCondition.notify_all();
  }
}

}  // namespace Tessel
