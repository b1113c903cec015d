// The texture cache: every GPU texture made from the game's TMEM loads, keyed
// by texture hash, with the locks that let the display-list thread queue
// uploads, the "Tessel Texture" thread decode and publish them, and the
// workload thread sample them while eviction waits for every user to finish.
//
// Lock order: the texture map lock first, then the upload queue lock; nothing
// is locked while the upload queue lock is held.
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
#include "tessel_shader_library.h"
#include "tessel_texture_map.h"
#include "tessel_texture_upload.h"

namespace Tessel {

class TextureCache {
 public:
  // The most TMEM bytes one upload carries.
  static constexpr int32_t MaxUploadBytes = 4096;
  // The most texels a decode upload may have; larger ones are dropped.
  static constexpr uint64_t MaxDecodeTexels = 8192;

  // `directWorker` runs the decode passes, `copyWorker` the byte copies and
  // pack loads; `shaderLibrary` supplies the decode pipeline. None is owned.
  // Starts the upload thread.
  TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
               ShaderLibrary* shaderLibrary);
  // Stops the upload thread (a pass in progress completes), then releases the
  // GPU objects and the map with every texture.
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  // Queues one image for the upload thread: `byteCount` bytes of `bytes`
  // (none for null or a count of 0; counts are bounded to 0..4096), to be
  // decoded as `tile` when `decode` is set. Wakes the thread unless batching
  // is deferred.
  void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t byteCount,
                          int32_t width, int32_t height, uint32_t tlut, const LoadTile& tile, bool decode);
  // While set, queueing does not wake the thread, so a frame's uploads are
  // taken together; clearing it wakes the thread when uploads wait.
  void setBatchUploadDeferred(bool deferred);
  // Returns once every upload queued so far is published in the texture map.
  void waitForGPUUploads();

  // TextureMap::use under the texture map lock.
  bool useTexture(uint64_t hash, uint64_t frame, TextureMap::Lookup& lookup);
  // The same look-up without the replacement outputs; slot 0 when uncached.
  bool useTexture(uint64_t hash, uint64_t frame, uint32_t& slot);
  // The texture of `slot` (below the map's getMaxIndex), null when free.
  Texture* getTexture(uint32_t slot);
  // One more user of the cached textures.
  void incrementLock();
  // One user fewer; the last one out destroys the evicted textures.
  void decrementLock();
  // TextureMap::evict under the texture map lock.
  bool evict(uint64_t frame, std::vector<uint64_t>& evicted);

  ShaderLibrary* shaderLibrary;
  std::vector<TextureUpload> uploadQueue;
  std::vector<std::unique_ptr<facet::RenderBuffer>> tmemUploadBuffers;
  std::vector<uint64_t> tmemUploadBufferSizes;
  std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets;
  std::mutex uploadQueueMutex;
  std::condition_variable uploadQueueChanged;
  std::condition_variable uploadQueueFinished;
  std::unique_ptr<std::thread> uploadThread;
  std::atomic<bool> uploadThreadRunning{false};
  bool uploadsPending = false;
  bool batchUploadDeferred = false;
  TextureMap textureMap;
  std::mutex textureMapMutex;
  RenderWorker* directWorker;
  RenderWorker* copyWorker;
  std::unique_ptr<facet::RenderCommandList> loaderCommandList;
  std::unique_ptr<facet::RenderCommandFence> loaderCommandFence;
  std::unique_ptr<facet::RenderCommandSemaphore> uploadSemaphore;
  std::unique_ptr<facet::RenderPool> uploadPool;
  std::mutex uploadPoolMutex;
  int32_t lockCounter = 0;
  bool debugNames = false;

 private:
  void uploadThreadLoop();
  // Uploads, decodes and publishes `uploads[begin, end)`.
  void uploadBatch(const std::vector<TextureUpload>& uploads, size_t begin, size_t end);
};

}  // namespace Tessel
