// Moves arrays the CPU produces each frame into device-local GPU buffers.
//
// Each destination is a BufferPair: an upload-heap buffer the CPU writes and a
// default-heap buffer of the same capacity that shaders read. `submit` grows
// the pairs that are too small and copies the data into their upload buffers,
// inline for small batches and on the uploader's own thread ("Tessel Buffer")
// for large ones. Later the recording thread `wait`s and records, on the
// worker that will execute them, the barriers and copies that carry the data
// into the default buffers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "facet.h"
#include "tessel_render_worker.h"

namespace Tessel {

struct BufferPair {
  std::unique_ptr<facet::RenderBuffer> uploadBuffer;
  std::unique_ptr<facet::RenderBuffer> defaultBuffer;
  // Typed views of defaultBuffer, one per format the uploads asked for.
  std::vector<std::unique_ptr<facet::RenderBufferFormattedView>> formattedViews;
  // Capacity of both buffers in bytes.
  uint64_t allocatedSize = 0;

  BufferPair() = default;
  BufferPair(BufferPair&&) noexcept = default;
  // Replacing a pair releases its views before the buffer they view (the
  // member-wise form released the default buffer first).
  BufferPair& operator=(BufferPair&& other) noexcept {
    if (this != &other) {
      formattedViews.clear();
      defaultBuffer.reset();
      uploadBuffer.reset();
      uploadBuffer = std::move(other.uploadBuffer);
      defaultBuffer = std::move(other.defaultBuffer);
      formattedViews = std::move(other.formattedViews);
      allocatedSize = other.allocatedSize;
    }
    return *this;
  }
};

class BufferUploader {
 public:
  // One request: elements [begin, end) of `data`, `stride` bytes each, into
  // the same byte offsets of `bufferPair`.
  struct Upload {
    const void* data = nullptr;
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t stride = 0;
    // facet buffer usage flags of the default buffer.
    uint32_t bufferFlags = 0;
    std::vector<facet::RenderFormat> formats;
    BufferPair* bufferPair = nullptr;

    // Invalid uploads are ignored, except that they still give a pair
    // without buffers its first ones.
    bool valid() const { return data != nullptr && begin < end; }
  };

  // Batches of more bytes than this go to the upload thread.
  static constexpr uint64_t InlineLimit = 0x3FFFF;

  explicit BufferUploader(facet::RenderDevice* device);
  ~BufferUploader();
  BufferUploader(const BufferUploader&) = delete;
  BufferUploader& operator=(const BufferUploader&) = delete;

  // Keeps the batch, grows its pairs on the worker's device and copies the
  // data into the upload buffers (now, or on the thread for a large batch).
  // The previous threaded batch must have been waited for.
  void submit(RenderWorker* worker, const std::vector<Upload>& uploads);
  // Returns once the thread has copied the last batch handed to it.
  void wait();
  // Record, on the worker's list, for the valid uploads of the last batch:
  // barriers that make the default buffers writable, the copies, and
  // barriers that make them readable again. Call the first on every
  // uploader, then the second on every one, then the third.
  void commandListBeforeBarriers(RenderWorker* worker);
  void commandListCopyResources(RenderWorker* worker);
  void commandListAfterBarriers(RenderWorker* worker);

  // Gives each pair of the kept batch room for elements [0, end); a pair
  // that grew gets new, empty buffers, so its whole range is copied.
  void updateResources(RenderWorker* worker);
  // Copies one upload into its pair's upload buffer.
  void threadUpload(const Upload& upload);

  std::thread thread;
  std::atomic<bool> running{false};
  // A batch is handed to the thread and not yet copied.
  std::atomic<bool> pending{false};
  std::mutex uploadMutex;
  std::condition_variable workCondition;
  std::mutex doneMutex;
  std::condition_variable doneCondition;
  facet::RenderDevice* device;
  std::vector<Upload> uploads;

  // The capacity a pair gets for `bytes`: half again the need, rounded up to
  // a multiple of 256, at least 256.
  static uint64_t allocationSize(uint64_t bytes);

 private:
  void threadLoop();
};

}  // namespace Tessel
