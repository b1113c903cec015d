/*
 * Feeds texture pack files to the upload thread. The loop sleeps on the shared request queue,
 * takes one request, reads its file, records a copy into a new texture and waits for the GPU
 * before pushing the result to streamResultQueue. A request that is empty, cannot be read or
 * cannot be decoded yields no result. The count streamThreadsActive, kept under the request lock,
 * lets waitForAllStreamThreads tell when work has drained.
 */
#include "tessel_stream_thread.h"

#include "tessel_pack_file.h"
#include "tessel_replacement_upload.h"
#include "tessel_thread.h"
#include "tessel_timer.h"

namespace Tessel {

TextureCache::StreamThread::StreamThread(TextureCache* textureCache) : textureCache(textureCache) {
  worker = std::make_unique<RenderWorker>(textureCache->directWorker->device, "Tessel Stream Worker",
                                          facet::RenderCommandListType::COPY);
  // Started last, because the loop uses the worker at once.
  thread = std::make_unique<std::thread>(&StreamThread::loop, this);
}

TextureCache::StreamThread::~StreamThread() {
  {
    // Clearing the flag under the lock keeps a thread that has tested the wait condition, but does
    // not sleep yet, from missing the notification.
    std::lock_guard<std::mutex> lock(textureCache->streamDescriptionMutex);
    threadRunning = false;
  }
  textureCache->streamDescriptionCondition.notify_all();
  thread->join();
  uploadBuffer.reset();
  worker.reset();
}

void TextureCache::StreamThread::loop() {
  Thread::setCurrentThreadName("Tessel Stream");
  Thread::setCurrentThreadPriority(Thread::Priority::BelowNormal);
  TextureCache& cache = *textureCache;
  std::vector<uint8_t> bytes;
  while (threadRunning) {
    StreamDescription request;
    bool taken = false;
    std::shared_ptr<FileSystem> fileSystem;
    {
      std::unique_lock<std::mutex> lock(cache.streamDescriptionMutex);
      // The cache sets the count to the number of threads beforehand, so a thread arrives here
      // counted as busy. Results of the previous turn are pushed by now, so idle also means
      // delivered.
      --cache.streamThreadsActive;
      cache.streamDescriptionCondition.wait(lock,
                                            [&] { return !cache.streamDescriptionQueue.empty() || !threadRunning; });
      ++cache.streamThreadsActive;
      if (!cache.streamDescriptionQueue.empty()) {
        request = std::move(cache.streamDescriptionQueue.back());
        cache.streamDescriptionQueue.pop_back();
        taken = true;
        // The pack loader replaces the file systems under this lock too, so
        // the one taken here stays open for the read.
        if (request.directoryIndex < cache.streamFileSystems.size()) {
          fileSystem = cache.streamFileSystems[request.directoryIndex];
        }
      }
    }
    if (!taken || request.relativePath.empty()) continue;

    ElapsedTimer timer;
    const bool read = fileSystem != nullptr && readPackFile(*fileSystem, request.relativePath, bytes);
    cache.addStreamLoadTime(uint64_t(timer.elapsedMicroseconds()));
    if (!read) continue;

    worker->commandList->begin();
    Texture* texture = loadTextureFromBytes(worker->device, worker->commandList.get(), bytes, uploadBuffer);
    worker->commandList->end();
    if (texture == nullptr) continue;
    worker->execute();
    // The next decode replaces uploadBuffer, so the GPU must have finished reading it. The wait
    // also means the upload thread receives a filled texture.
    worker->wait();
    {
      std::lock_guard<std::mutex> lock(cache.uploadQueueMutex);
      cache.streamResultQueue.push_back({texture, request.directoryIndex, request.relativePath, request.fromPreload});
    }
    cache.uploadQueueChanged.notify_all();
  }
}

}  // namespace Tessel
