// The texture cache: every GPU texture made from the game's TMEM loads, keyed
// by texture hash, with the locks that let the display-list thread queue
// uploads, the "Tessel Texture" thread decode and publish them, and the
// workload thread sample them while eviction waits for every user to finish.
//
// Replacements come from texture packs: the "Tessel Stream" threads read and
// decode the files the upload thread asks for, and the upload thread attaches
// what they made to the cached textures.
//
// Lock order: the texture map lock first, then either the upload queue lock
// or the stream request lock; nothing is locked while either of those is
// held, and the stream time lock is always taken alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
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
  // One file for the stream threads to read and decode.
  struct StreamDescription {
    uint32_t directoryIndex = 0;
    std::string relativePath;
    bool fromPreload = false;  // queued by pack loading for a preloaded file
  };

  // A texture made for the upload thread to register; whoever takes it owns it.
  struct StreamResult {
    Texture* texture = nullptr;
    uint32_t directoryIndex = 0;
    std::string relativePath;
    bool fromPreload = false;
  };

  class StreamThread;

  // The most TMEM bytes one upload carries.
  static constexpr int32_t MaxUploadBytes = 4096;
  // The most texels a decode upload may have; larger ones are dropped.
  static constexpr uint64_t MaxDecodeTexels = 8192;

  // `directWorker` runs the decode passes, `copyWorker` the byte copies and
  // pack loads; `shaderLibrary` supplies the decode pipeline. None is owned.
  // Starts the upload thread and `streamThreadCount` stream threads (at
  // least one).
  TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
               ShaderLibrary* shaderLibrary);
  // Stops the stream threads (dropping what they have not taken) and the
  // upload thread (a pass in progress completes), then releases the GPU
  // objects and the map with every texture.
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

  // The replacement pool's limit in bytes; the next eviction pass applies it.
  void setReplacementPoolMaxSize(uint64_t bytes);
  // Bytes of replacements in use, bytes counted in the pool, and the limit.
  void getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& max);
  // True when a loaded pack has a replacement file for `hash`.
  bool hasReplacement(uint64_t hash);

  // Unloads the current packs and loads `directories` in order (a later pack
  // wins over an earlier one); preloaded files are loaded before it returns.
  // False, with no pack usable, when a pack cannot be opened.
  bool loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories);
  bool loadReplacementDirectory(const ReplacementDirectory& directory);
  // Unloads every pack: no cached texture keeps a replacement.
  void clearReplacementDirectories();
  // Returns once the stream threads are idle with nothing queued, after
  // dropping what is queued when `clearQueue` is set.
  void waitForAllStreamThreads(bool clearQueue);
  // Appends to `out` the replacement file of the last pack that has one for
  // this texture, hashed as each pack's hash version expects; with an
  // `onlyHash` other than 0, only when that is the hash matched. The caller
  // holds the texture map lock.
  void addResolvedPaths(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut, const LoadTile& tile,
                        const std::vector<uint8_t>& bytesTMEM, bool decode, std::vector<ReplacementResolvedPath>& out,
                        uint64_t onlyHash);
  // Looks up again the replacement of every cached texture (of `onlyHash`
  // only, unless 0) for the upload thread. The caller holds the texture map lock.
  void reloadReplacements(bool clearQueue, uint64_t onlyHash);
  void resetStreamPerformanceCounters();
  void addStreamLoadTime(uint64_t microseconds);
  // Mean read time of the streamed files in whole microseconds; 0 before any.
  uint64_t getAverageStreamLoadTime();

  // Editing the pack loaded alone from a folder; each does nothing (false)
  // while no such pack is loaded. Entries change in memory until saved.
  // The operation (shift) of the entry of `hash`, when it has one.
  void setReplacementOperation(uint64_t hash, ReplacementOperation operation);
  void setReplacementShift(uint64_t hash, ReplacementShift shift);
  // The pack's defaults; every texture's replacement is looked up again.
  void setReplacementDefaultOperation(ReplacementOperation operation);
  void setReplacementDefaultShift(ReplacementShift shift);
  // Makes the image at `relativePath` inside the pack the replacement of
  // `hash`; false when it cannot be read or decoded.
  bool addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift);
  // Drops the entries that lead to no file.
  void removeUnusedEntriesFromDatabase();
  // Writes the database into the pack's "tessel.json", keeping the one it
  // replaces as "tessel.json.old". The pack always holds a whole database:
  // the new one is written beside it and renamed over it.
  bool saveReplacementDatabase();

  ShaderLibrary* shaderLibrary;
  std::vector<TextureUpload> uploadQueue;
  std::vector<ReplacementResolvedPath> resolvedPathQueue;
  std::vector<StreamResult> streamResultQueue;
  std::vector<std::unique_ptr<facet::RenderBuffer>> tmemUploadBuffers;
  std::vector<uint64_t> tmemUploadBufferSizes;
  std::vector<std::unique_ptr<facet::RenderBuffer>> replacementUploadBuffers;
  std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets;
  std::mutex uploadQueueMutex;
  std::condition_variable uploadQueueChanged;
  std::condition_variable uploadQueueFinished;
  std::unique_ptr<std::thread> uploadThread;
  std::atomic<bool> uploadThreadRunning{false};
  bool uploadsPending = false;
  bool batchUploadDeferred = false;
  std::deque<StreamDescription> streamDescriptionQueue;  // taken from the back: newest first
  std::mutex streamDescriptionMutex;
  std::condition_variable streamDescriptionCondition;
  int32_t streamThreadsActive = 0;  // stream threads not waiting for work
  std::vector<std::unique_ptr<StreamThread>> streamThreads;
  // The packs' file systems as the stream threads read them, guarded by the
  // stream request lock.
  std::vector<std::shared_ptr<FileSystem>> streamFileSystems;
  std::mutex streamLoadTimeMutex;
  uint64_t streamLoadTimeTotal = 0;
  uint64_t streamLoadTimeCount = 0;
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
  // What one pass of the upload thread carries from step to step.
  struct UploadPass {
    size_t resolvedCursor = 0;  // resolved paths already handled
    std::vector<ReplacementMapAddition> replacementAdditions;
    std::vector<facet::RenderTextureBarrier> finalBarriers;  // recorded after the decodes
  };

  void uploadThreadLoop();
  // Registers the stream threads' textures and moves the paths waiting for
  // them to `resolved`.
  void takeStreamResults(std::vector<StreamResult>& results, UploadPass& pass,
                         std::vector<ReplacementResolvedPath>& resolved);
  // Uploads, decodes and publishes `uploads[begin, end)` with the replacements
  // of `resolved` not handled yet.
  void uploadBatch(const std::vector<TextureUpload>& uploads, size_t begin, size_t end,
                   std::vector<ReplacementResolvedPath>& resolved, UploadPass& pass);
  // Appends the replacement file of a new texture to `resolved`.
  void resolveNewTexture(const TextureUpload& upload, std::vector<ReplacementResolvedPath>& resolved);
  // Turns the resolved paths after the cursor into replacement additions:
  // loaded textures at once, streamed files through the stream threads (with
  // a low-mip stand-in meanwhile), the others loaded on `copyList`.
  void applyResolvedPaths(std::vector<ReplacementResolvedPath>& resolved, UploadPass& pass,
                          facet::RenderCommandList* copyList);
};

// Stores `entry` in the editable database and, when the pack has a file for
// `hash`, gives that file the entry's operation and shift and re-queues the
// replacement of the textures of `hash`. The caller holds the texture map lock.
void setReplacementTextureOperationOrShift(TextureCache& cache, uint64_t hash, ReplacementTexture entry);

}  // namespace Tessel
