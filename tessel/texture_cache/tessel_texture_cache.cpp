/*
 * Starts and stops the cache's threads and gives other threads locked access to its state. Image
 * data enters through uploadQueue, guarded by uploadQueueMutex, and the upload thread is woken at
 * once or, while batching is deferred, later. Look-ups, eviction and pool figures go through
 * textureMapMutex. Users of cached textures bracket their work with incrementLock and
 * decrementLock, and the last one to leave deletes what waits in evictedTextures.
 */
#include "tessel_texture_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tessel_stream_thread.h"

namespace Tessel {

TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
                           ShaderLibrary* shaderLibrary)
    : shaderLibrary(shaderLibrary), directWorker(directWorker), copyWorker(copyWorker) {
  loaderCommandList = copyWorker->commandQueue->createCommandList();
  loaderCommandFence = copyWorker->device->createCommandFence();
  uploadSemaphore = directWorker->device->createCommandSemaphore();
  facet::RenderPoolDesc poolDesc;
  poolDesc.heapType = facet::RenderHeapType::UPLOAD;
  poolDesc.useLinearAlgorithm = true;
  poolDesc.allowOnlyBuffers = true;
  uploadPool = directWorker->device->createPool(poolDesc);
  uploadThreadRunning = true;
  uploadThread = std::make_unique<std::thread>(&TextureCache::uploadThreadLoop, this);
  // Without a stream thread no streamed file would ever arrive, and waiting
  // for the stream threads would never end.
  const uint32_t streamCount = std::max(streamThreadCount, 1u);
  {
    std::lock_guard<std::mutex> lock(streamDescriptionMutex);
    // Must be set before the threads exist, since each one lowers the count when it first reaches
    // its wait: with 3 threads it goes from 3 to 0.
    streamThreadsActive = int32_t(streamCount);
  }
  for (uint32_t i = 0; i < streamCount; ++i) streamThreads.push_back(std::make_unique<StreamThread>(this));
}

TextureCache::~TextureCache() {
  // Producers stop before consumers: the stream threads push into streamResultQueue, so they are
  // joined first, then the upload thread, and what is left in the queue can be deleted without a
  // lock.
  waitForAllStreamThreads(true);
  streamThreads.clear();
  if (uploadThreadRunning.exchange(false)) {
    {
      // Nothing changes under this lock. Passing through it means a thread that tested the flag
      // while holding it is already waiting when the notification comes.
      std::lock_guard<std::mutex> lock(uploadQueueMutex);
    }
    uploadQueueChanged.notify_all();
    uploadThread->join();
  }
  for (StreamResult& result : streamResultQueue) delete result.texture;
  streamResultQueue.clear();
  decodeDescriptorSets.clear();
  tmemUploadBuffers.clear();
  replacementUploadBuffers.clear();
  uploadPool.reset();
}

void TextureCache::queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t byteCount,
                                      int32_t width, int32_t height, uint32_t tlut, const LoadTile& tile,
                                      bool decode) {
  TextureUpload upload;
  upload.hash = hash;
  upload.creationFrame = creationFrame;
  upload.width = width;
  upload.height = height;
  upload.tlut = tlut;
  upload.loadTile = tile;
  upload.decode = decode;
  // TMEM is 4096 bytes: a count outside that range cannot come from it.
  const int32_t count = std::clamp(byteCount, 0, MaxUploadBytes);
  // A count of 6000 is cut to 4096 and -1 becomes 0. An upload without bytes is still queued, with
  // bytesTMEM left empty.
  if (bytes != nullptr && count > 0) upload.bytesTMEM.assign(bytes, bytes + count);
  bool deferred;
  {
    std::lock_guard<std::mutex> lock(uploadQueueMutex);
    uploadQueue.push_back(std::move(upload));
    uploadsPending = true;
    deferred = batchUploadDeferred;
  }
  if (!deferred) uploadQueueChanged.notify_all();
}

void TextureCache::setBatchUploadDeferred(bool deferred) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(uploadQueueMutex);
    batchUploadDeferred = deferred;
    // Uploads queued while deferred sent no notification, so clearing the flag has to send it for
    // them.
    wake = !deferred && !uploadQueue.empty();
  }
  if (wake) uploadQueueChanged.notify_all();
}

void TextureCache::waitForGPUUploads() {
  std::unique_lock<std::mutex> lock(uploadQueueMutex);
  if (!uploadsPending) return;
  if (uploadQueue.empty()) {
    uploadsPending = false;
    return;
  }
  const bool deferred = batchUploadDeferred;
  lock.unlock();
  // Deferred uploads have not woken the thread yet; without this call the wait below could last
  // until something else did. The lock is released first so that the woken thread can take it.
  if (deferred) uploadQueueChanged.notify_all();
  lock.lock();
  uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty(); });
}

bool TextureCache::useTexture(uint64_t hash, uint64_t frame, TextureMap::Lookup& lookup) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  return textureMap.use(hash, frame, lookup);
}

bool TextureCache::useTexture(uint64_t hash, uint64_t frame, uint32_t& slot) {
  TextureMap::Lookup lookup;
  std::lock_guard<std::mutex> lock(textureMapMutex);
  const bool cached = textureMap.use(hash, frame, lookup);
  slot = lookup.slot;
  return cached;
}

Texture* TextureCache::getTexture(uint32_t slot) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  return textureMap.get(slot);
}

void TextureCache::incrementLock() {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  ++lockCounter;
}

void TextureCache::decrementLock() {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  if (lockCounter <= 0) {
    std::fprintf(stderr, "[texcache] decrementLock without a matching incrementLock\n");
    std::abort();
  }
  // The old value is compared: going from 2 to 1 leaves the evicted textures alone, going from 1
  // to 0 deletes them, as no user can still be sampling one. The check above keeps the count from
  // going negative.
  if (lockCounter-- == 1) {
    for (Texture* texture : textureMap.evictedTextures) delete texture;
    textureMap.evictedTextures.clear();
  }
}

bool TextureCache::evict(uint64_t frame, std::vector<uint64_t>& evicted) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  return textureMap.evict(frame, evicted);
}

void TextureCache::setReplacementPoolMaxSize(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  textureMap.replacementMap.maxPoolSize = bytes;
}

void TextureCache::getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& max) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  used = textureMap.replacementMap.usedPoolSize;
  cached = textureMap.replacementMap.cachedPoolSize;
  max = textureMap.replacementMap.maxPoolSize;
}

bool TextureCache::hasReplacement(uint64_t hash) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  return textureMap.replacementMap.hasReplacement(hash);
}

}  // namespace Tessel
