// One "Tessel Stream" thread: takes the newest stream request, reads the file
// from its pack, decodes it into a texture on its own copy-queue worker and
// hands the texture to the upload thread.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "tessel_render_worker.h"
#include "tessel_texture_cache.h"

namespace Tessel {

class TextureCache::StreamThread {
 public:
  // Starts the thread; its worker runs on the device of the cache's direct worker.
  explicit StreamThread(TextureCache* textureCache);
  // Stops and joins the thread; a request already taken is finished first.
  ~StreamThread();
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;

  std::unique_ptr<RenderWorker> worker;
  TextureCache* textureCache;
  std::unique_ptr<std::thread> thread;
  std::atomic<bool> threadRunning{true};
  std::unique_ptr<facet::RenderBuffer> uploadBuffer;  // holds the last image decoded

 private:
  void loop();
};

}  // namespace Tessel
