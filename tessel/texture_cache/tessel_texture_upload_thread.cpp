// The "Tessel Texture" thread: copies queued TMEM images to the GPU in
// batches, decodes them into RGBA8 textures with the decode program and
// publishes them in the texture map once the GPU has finished.
#include <algorithm>
#include <cstring>
#include <string>

#include "tessel_shader_layouts.h"
#include "tessel_texture_cache.h"
#include "tessel_texture_cache_switches.h"
#include "tessel_pack_file.h"
#include "tessel_replacement_upload.h"
#include "tessel_thread.h"

namespace Tessel {

namespace RenderBarrierStage = facet::RenderBarrierStage;
namespace RenderTextureFlag = facet::RenderTextureFlag;
using facet::RenderFormat;
using facet::RenderTextureLayout;

namespace {

// Debug-name counters; only the upload thread touches them.
uint64_t TMEMGlobalCounter = 0;
uint64_t TextureGlobalCounter = 0;

// Describes a single-mip, single-layer texture, used for both the 1D TMEM images and the 2D decode
// targets.
facet::RenderTextureDesc textureDesc(facet::RenderTextureDimension dimension, uint32_t width, uint32_t height,
                                     RenderFormat format, uint32_t flags) {
  facet::RenderTextureDesc desc;
  desc.dimension = dimension;
  desc.width = width;
  desc.height = height;
  desc.depth = 1;
  desc.mipLevels = 1;
  desc.arraySize = 1;
  desc.format = format;
  desc.flags = flags;
  return desc;
}

void recordBarriers(facet::RenderCommandList* list, uint32_t stages,
                    const std::vector<facet::RenderTextureBarrier>& barriers) {
  if (!barriers.empty()) list->barriers(stages, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
}

}  // namespace

// Each round takes work from three queues under uploadQueueMutex, then processes it without that
// lock so that others can go on queuing. Stream results are handled first because they can add
// entries to resolved, which the batches then apply. Waiters on uploadQueueFinished are woken once
// per round, after the last batch is published and the finished uploads have left the queue.
void TextureCache::uploadThreadLoop() {
  Thread::setCurrentThreadName("Tessel Texture");
  std::vector<TextureUpload> uploads;
  std::vector<ReplacementResolvedPath> resolved;
  std::vector<StreamResult> results;
  while (uploadThreadRunning) {
    {
      std::unique_lock<std::mutex> lock(uploadQueueMutex);
      uploadQueueChanged.wait(lock, [this] {
        return !uploadThreadRunning || !uploadQueue.empty() || !resolvedPathQueue.empty() ||
               !streamResultQueue.empty();
      });
      // Stopping ends the loop here; what is still queued is never uploaded.
      if (!uploadThreadRunning) break;
      // Copied, not moved: the entries stay queued until they are published,
      // so a waiter sees them as pending until then.
      uploads = uploadQueue;
      // Resolved paths and stream results leave their queues at once, unlike the uploads, so
      // uploadsPending says nothing about them.
      resolved.insert(resolved.end(), resolvedPathQueue.begin(), resolvedPathQueue.end());
      resolvedPathQueue.clear();
      results.insert(results.end(), std::make_move_iterator(streamResultQueue.begin()),
                     std::make_move_iterator(streamResultQueue.end()));
      streamResultQueue.clear();
    }

    // One pass object spans all batches of the round. It carries the barriers not recorded yet and
    // the cursor into resolved, which stops a later batch from applying the same entries again.
    UploadPass pass;
    const size_t streamResultCount = results.size();
    takeStreamResults(results, pass, resolved);
    results.clear();
    // A stream result with no texture waiting for it still leaves a barrier to record, so a filled
    // barrier list is reason enough to run a batch. If the results were all discarded, there is
    // nothing to submit.
    if (uploads.empty() && resolved.empty() && pass.finalBarriers.empty()) continue;

    const size_t batchSize = textureCacheBatchSize();
    if (textureCacheTraceEnabled()) {
      size_t maxTexels = 0, over8192 = 0, maxBytes = 0;
      for (const TextureUpload& upload : uploads) {
        // Negative sizes count as 0 here, since converting them to size_t would give huge numbers.
        const size_t texels = size_t(std::max(upload.width, 0)) * size_t(std::max(upload.height, 0));
        maxTexels = std::max(maxTexels, texels);
        if (upload.decode && texels > MaxDecodeTexels) ++over8192;
        maxBytes = std::max(maxBytes, upload.bytesTMEM.size());
      }
      size_t hashes, slots, freeSlots;
      {
        // The map and the buffer pool are read under separate locks that are never held together,
        // so the printed counts need not belong to one moment.
        std::lock_guard<std::mutex> lock(textureMapMutex);
        hashes = textureMap.slotOfHash.size();
        slots = textureMap.getMaxIndex();
        freeSlots = textureMap.freeSlots.size();
      }
      size_t buffers;
      {
        std::lock_guard<std::mutex> lock(uploadPoolMutex);
        buffers = tmemUploadBuffers.size();
      }
      textureCacheTrace(
          "[texcache] batch queue=%zu resolved=%zu streamRes=%zu mapHashes=%zu mapTex=%zu free=%zu tmemRes=%zu "
          "descSets=%d maxTexels=%zu over8192=%zu maxBytesTMEM=%zu\n",
          uploads.size(), resolved.size(), streamResultCount, hashes, slots, freeSlots, buffers,
          int(decodeDescriptorSets.size()), maxTexels, over8192, maxBytes);
    }

    // A pass without uploads still runs one batch for the replacements.
    size_t begin = 0;
    do {
      // With 600 uploads and a batch size of 256 the ranges are [0, 256), [256, 512) and [512,
      // 600).
      const size_t end = std::min(uploads.size(), begin + batchSize);
      uploadBatch(uploads, begin, end, resolved, pass);
      begin = end;
    } while (begin < uploads.size());

    {
      std::lock_guard<std::mutex> lock(uploadQueueMutex);
      // Removes just the entries copied at the start of the round. If 10 were copied and 3 more
      // arrived since, those 3 remain and uploadsPending stays true. This relies on other code
      // only appending to the queue in the meantime.
      uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + ptrdiff_t(uploads.size()));
      uploadsPending = !uploadQueue.empty();
    }
    uploads.clear();
    resolved.clear();
    uploadQueueFinished.notify_all();
  }
}

// Files each streamed texture in the replacement map, then moves the entries that were waiting for
// its path into resolved, where applyResolvedPaths finds the file already loaded. Unwanted
// textures are collected under the lock and deleted after it is released.
void TextureCache::takeStreamResults(std::vector<StreamResult>& results, UploadPass& pass,
                                     std::vector<ReplacementResolvedPath>& resolved) {
  if (results.empty()) return;
  std::vector<Texture*> destroyList;
  {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    for (StreamResult& result : results) {
      Texture* texture = result.texture;
      if (texture == nullptr || texture->texture == nullptr) {
        if (textureCacheTraceEnabled()) {
          textureCacheTrace("[texcache] DROP null stream result tex=%p gpu=%p path=%s\n", (void*)texture,
                            texture != nullptr ? (void*)texture->texture.get() : nullptr, result.relativePath.c_str());
        }
        // The pointer may be null here, which the delete at the end accepts.
        destroyList.push_back(texture);
        continue;
      }
      // A result for packs unloaded since it was asked for has nowhere to go.
      if (result.directoryIndex >= map.pendingStreamMaps.size()) {
        destroyList.push_back(texture);
        continue;
      }
      // The same file may have been loaded meanwhile (a manual replacement
      // racing a stream): the loaded one stays, and the waiting textures use it.
      if (map.getFromRelativePath(result.directoryIndex, result.relativePath) != nullptr) {
        destroyList.push_back(texture);
      } else {
        map.addLoadedTexture(texture, result.directoryIndex, result.relativePath, !result.fromPreload);
        if (result.fromPreload) {
          map.usedPoolSize += texture->memorySize;
          map.cachedPoolSize += texture->memorySize;
        }
        // Only a texture that is kept gets a barrier. One bound for destruction must not leave its
        // pointer in this list, which is read later by uploadBatch.
        pass.finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
      }
      // Several hashes can wait for the same file, so one result releases them all. This also runs
      // when the streamed copy was discarded, because the copy loaded earlier serves them just as
      // well.
      auto& pending = map.pendingStreamMaps[result.directoryIndex];
      auto [first, last] = pending.equal_range(result.relativePath);
      for (auto it = first; it != last; ++it) resolved.push_back(it->second);
      pending.erase(first, last);
    }
  }
  for (Texture* texture : destroyList) delete texture;
}

void TextureCache::applyResolvedPaths(std::vector<ReplacementResolvedPath>& resolved, UploadPass& pass,
                                      facet::RenderCommandList* copyList) {
  const bool trace = textureCacheTraceEnabled();
  for (; pass.resolvedCursor < resolved.size(); ++pass.resolvedCursor) {
    const ReplacementResolvedPath entry = resolved[pass.resolvedCursor];
    // Sharing ownership keeps the file system alive while the file is read without the map lock,
    // even if the map drops its own pointer in that time.
    std::shared_ptr<FileSystem> fileSystem;
    {
      std::lock_guard<std::mutex> lock(textureMapMutex);
      ReplacementMap& map = textureMap.replacementMap;
      // Paths resolved before the packs were unloaded lead nowhere now.
      if (entry.directoryIndex >= map.pendingStreamMaps.size() || entry.directoryIndex >= map.fileSystems.size()) {
        continue;
      }
      if (Texture* loaded = map.getFromRelativePath(entry.directoryIndex, entry.relativePath)) {
        // A slot holds a reference on every replacement the pool may evict,
        // so none is destroyed while a slot still samples it.
        pass.replacementAdditions.push_back(
            {entry.hash, loaded, uint32_t(entry.shift), map.textureEntryMap.count(loaded) != 0});
        continue;
      }
      if (entry.operation == ReplacementOperation::Stream) {
        auto lowMip = map.lowMipCacheTextures.find(entry.relativePath);
        Texture* standIn = nullptr;
        if (lowMip != map.lowMipCacheTextures.end() && lowMip->second.texture != nullptr) {
          standIn = lowMip->second.texture;
          if (standIn->texture != nullptr && !lowMip->second.transitioned) {
            pass.finalBarriers.push_back({standIn->texture.get(), RenderTextureLayout::SHADER_READ});
            lowMip->second.transitioned = true;
          }
        }
        // Only the first request for a path queues a load. Later ones just join pendingStreamMaps
        // below and are served by the same result.
        if (map.requestedPathSets[entry.directoryIndex].insert(entry.relativePath).second) {
          {
            // Taken while textureMapMutex is held. Code that needs both locks has to take them in
            // this order, or two threads could deadlock.
            std::lock_guard<std::mutex> streamLock(streamDescriptionMutex);
            streamDescriptionQueue.push_back({entry.directoryIndex, entry.relativePath, false});
          }
          streamDescriptionCondition.notify_all();
        }
        map.pendingStreamMaps[entry.directoryIndex].emplace(entry.relativePath, entry);
        if (standIn != nullptr) pass.replacementAdditions.push_back({entry.hash, standIn, uint32_t(entry.shift), false});
        continue;
      }
      fileSystem = map.fileSystems[entry.directoryIndex];
    }

    // Every other operation loads the file here and now.
    std::vector<uint8_t> bytes;
    // A file that cannot be read is skipped, leaving the slot with whatever it samples now.
    if (fileSystem == nullptr || !readPackFile(*fileSystem, entry.relativePath, bytes)) continue;
    // The upload buffer has to outlive the copy recorded from it, so it is kept in this list until
    // uploadBatch has waited for the GPU.
    replacementUploadBuffers.emplace_back();
    Texture* texture = loadTextureFromBytes(copyWorker->device, copyList, bytes, replacementUploadBuffers.back());
    if (texture == nullptr || texture->texture == nullptr) {
      if (trace) textureCacheTrace("[texcache] DROP null replacement texture path=%s\n", entry.relativePath.c_str());
      delete texture;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(textureMapMutex);
      textureMap.replacementMap.addLoadedTexture(texture, entry.directoryIndex, entry.relativePath, true);
    }
    pass.finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
    pass.replacementAdditions.push_back({entry.hash, texture, uint32_t(entry.shift), true});
  }
}

// Runs uploads [begin, end) through two queues: the copy queue fills the TMEM textures, then the
// direct queue decodes them, and the results are published after the fence wait. Entry i of
// additions belongs to upload begin + i and is null when that upload was dropped; upload buffers
// and descriptor sets are picked by the same i. They can be reused by the next batch because this
// one does not return before the GPU is done. An empty range is valid and handles only
// replacements and barriers.
void TextureCache::uploadBatch(const std::vector<TextureUpload>& uploads, size_t begin, size_t end,
                               std::vector<ReplacementResolvedPath>& resolved, UploadPass& pass) {
  const size_t count = end - begin;
  uint64_t needed = uint64_t(MaxUploadBytes);
  // Raised to the largest image in the batch, so each buffer can hold whichever upload lands on
  // its position.
  for (size_t i = begin; i < end; ++i) needed = std::max<uint64_t>(needed, uploads[i].bytesTMEM.size());
  if (count > 0) {
    std::lock_guard<std::mutex> lock(uploadPoolMutex);
    facet::RenderBufferDesc bufferDesc;
    bufferDesc.size = needed;
    bufferDesc.heapType = facet::RenderHeapType::UPLOAD;
    while (tmemUploadBuffers.size() < count) {
      tmemUploadBuffers.push_back(uploadPool->createBuffer(bufferDesc));
      tmemUploadBufferSizes.push_back(needed);
    }
    for (size_t i = 0; i < count; ++i) {
      // A buffer kept from an earlier batch may be too small for this one. It can be replaced here
      // because that batch already waited for its GPU work.
      if (tmemUploadBuffers[i] == nullptr || tmemUploadBufferSizes[i] < needed) {
        tmemUploadBuffers[i] = uploadPool->createBuffer(bufferDesc);
        tmemUploadBufferSizes[i] = needed;
      }
    }
  }
  while (decodeDescriptorSets.size() < count) {
    decodeDescriptorSets.push_back(std::make_unique<TextureDecodeDescriptorSet>(directWorker->device));
  }

  facet::RenderCommandList* copyList = copyWorker->commandList.get();
  copyList->begin();
  std::vector<TextureMapAddition> additions;
  std::vector<facet::RenderTextureBarrier> copyBarriers, decodeBarriers;
  std::vector<facet::RenderTextureBarrier>& finalBarriers = pass.finalBarriers;
  std::vector<Texture*> destroyList;
  // The previous batch has already attached these; leaving them in would attach them a second
  // time.
  pass.replacementAdditions.clear();
  const bool trace = textureCacheTraceEnabled();

  // First pass: the TMEM textures, and the bytes in the upload buffers.
  for (size_t i = 0; i < count; ++i) {
    const TextureUpload& upload = uploads[begin + i];
    Texture* texture = new Texture();
    texture->creationFrame = upload.creationFrame;
    const uint64_t texels = uint64_t(std::max(upload.width, 0)) * uint64_t(std::max(upload.height, 0));
    // Raw uploads skip this size check because they get no decode target. The null entry pushed
    // for a dropped upload keeps additions in step with the uploads, and the texture can be
    // deleted at once because no command refers to it yet.
    if (upload.decode && (upload.width <= 0 || upload.height <= 0 || texels > MaxDecodeTexels)) {
      delete texture;
      additions.push_back({upload.hash, nullptr});
      if (trace) {
        textureCacheTrace("[texcache] DROP bogus decode hash=0x%llx w=%u h=%u texels=%zu bytesTMEM=%zu siz=%d fmt=%d\n",
                          (unsigned long long)upload.hash, uint32_t(upload.width), uint32_t(upload.height),
                          size_t(texels), upload.bytesTMEM.size(), int(upload.loadTile.siz), int(upload.loadTile.fmt));
      }
      continue;
    }
    additions.push_back({upload.hash, texture});
    texture->width = uint32_t(upload.width);
    texture->height = uint32_t(upload.height);
    texture->format = RenderFormat::R8_UINT;
    const uint32_t byteCount = uint32_t(upload.bytesTMEM.size());
    // One texel holds one TMEM byte. An upload without bytes still gets a texture one texel wide,
    // since a width of 0 cannot be created, and no copy is recorded for it.
    texture->tmem = copyWorker->device->createTexture(textureDesc(
        facet::RenderTextureDimension::TEXTURE_1D, std::max(byteCount, 1u), 1, RenderFormat::R8_UINT, 0));
    if (texture->tmem == nullptr) {
      delete texture;
      additions.back().texture = nullptr;
      if (trace) {
        textureCacheTrace("[texcache] DROP null tmem texture hash=0x%llx w=%u h=%u\n", (unsigned long long)upload.hash,
                          uint32_t(upload.width), uint32_t(upload.height));
      }
      continue;
    }
    if (debugNames) texture->tmem->setName("Texture Cache TMEM #" + std::to_string(TMEMGlobalCounter++));
    texture->bytesTMEM = upload.bytesTMEM;
    texture->loadTile = upload.loadTile;
    texture->tlut = upload.tlut;
    texture->decode = upload.decode;
    if (byteCount > 0) {
      facet::RenderBuffer* buffer = tmemUploadBuffers[i].get();
      void* mapped = buffer->map(0, nullptr);
      if (mapped != nullptr) {
        std::memcpy(mapped, upload.bytesTMEM.data(), std::min<uint64_t>(needed, byteCount));
        buffer->unmap(0, nullptr);
      }
    }
    copyBarriers.push_back({texture->tmem.get(), RenderTextureLayout::COPY_DEST});
  }
  recordBarriers(copyList, RenderBarrierStage::COPY, copyBarriers);

  // Second pass: the copies, and the decode targets.
  for (size_t i = 0; i < count; ++i) {
    const TextureUpload& upload = uploads[begin + i];
    Texture* texture = additions[i].texture;
    if (texture == nullptr) {
      resolveNewTexture(upload, resolved);
      continue;
    }
    const uint32_t byteCount = uint32_t(upload.bytesTMEM.size());
    if (byteCount > 0) {
      facet::RenderTextureCopyLocation destination;
      destination.texture = texture->tmem.get();
      destination.type = facet::RenderTextureCopyType::SUBRESOURCE;
      destination.subresource = {0, 0};
      facet::RenderTextureCopyLocation source;
      source.buffer = tmemUploadBuffers[i].get();
      source.type = facet::RenderTextureCopyType::PLACED_FOOTPRINT;
      // Treats the buffer as a single row: a 4096-byte TMEM image is 4096 texels wide, 1 high,
      // with a row length of 4096.
      source.placedFootprint = {RenderFormat::R8_UINT, byteCount, 1, 1, byteCount, 0};
      copyList->copyTextureRegion(destination, source, 0, 0, 0, nullptr);
    }
    // Collected for decodeList, because the TMEM texture is next read on the direct queue.
    decodeBarriers.push_back({texture->tmem.get(), RenderTextureLayout::SHADER_READ});
    // A raw upload ends here: it keeps its R8_UINT format and its TMEM texture, and
    // texture->texture stays null.
    if (!upload.decode) {
      resolveNewTexture(upload, resolved);
      continue;
    }
    texture->format = RenderFormat::R8G8B8A8_UNORM;
    texture->texture = directWorker->device->createTexture(
        textureDesc(facet::RenderTextureDimension::TEXTURE_2D, texture->width, texture->height,
                    RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS));
    if (texture->texture == nullptr) {
      // The copy into its TMEM texture is already recorded, so deletion has to wait until the GPU
      // has finished with the list.
      destroyList.push_back(texture);
      additions[i].texture = nullptr;
      if (trace) {
        textureCacheTrace("[texcache] DROP null decoded texture hash=0x%llx w=%u h=%u\n",
                          (unsigned long long)upload.hash, texture->width, texture->height);
      }
      continue;
    }
    if (debugNames) texture->texture->setName("Texture Cache RGBA32 #" + std::to_string(TextureGlobalCounter++));
    facet::RenderDescriptorSet* set = decodeDescriptorSets[i]->descriptorSet.get();
    set->setTexture(decodeDescriptorSets[i]->TMEM, texture->tmem.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set->setTexture(decodeDescriptorSets[i]->RGBA32, texture->texture.get(), RenderTextureLayout::GENERAL, nullptr);
    // The decode program writes to the texture in the GENERAL layout; a final barrier moves it to
    // SHADER_READ after the dispatch.
    decodeBarriers.push_back({texture->texture.get(), RenderTextureLayout::GENERAL});
    resolveNewTexture(upload, resolved);
  }
  // Runs after the loop so that paths just resolved for new textures are applied in this same
  // batch, and before the list is closed because loading a file may record more copies.
  applyResolvedPaths(resolved, pass, copyList);

  copyList->end();
  {
    const facet::RenderCommandList* lists[] = {copyList};
    // The semaphore makes the direct queue wait for the copy queue; without it the decode could
    // read TMEM textures that are not filled yet.
    facet::RenderCommandSemaphore* signal[] = {uploadSemaphore.get()};
    copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, signal, 1, nullptr);
  }

  facet::RenderCommandList* decodeList = directWorker->commandList.get();
  decodeList->begin();
  recordBarriers(decodeList, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, decodeBarriers);
  const PipelineRecord& decode = shaderLibrary->textureDecode;
  for (size_t i = 0; i < count; ++i) {
    const TextureUpload& upload = uploads[begin + i];
    Texture* texture = additions[i].texture;
    if (!upload.decode || texture == nullptr || texture->texture == nullptr) continue;
    decodeList->setPipeline(decode.pipeline.get());
    decodeList->setComputePipelineLayout(decode.pipelineLayout.get());
    TextureDecodeCB push;
    push.Resolution = {texture->width, texture->height};
    push.fmt = upload.loadTile.fmt;
    push.siz = upload.loadTile.siz;
    push.address = uint32_t(upload.loadTile.tmem) * 8;
    push.stride = uint32_t(upload.loadTile.line) * 8;
    push.tlut = upload.tlut;
    push.palette = upload.loadTile.palette;
    decodeList->setComputePushConstants(0, &push, 0, sizeof(push));
    decodeList->setComputeDescriptorSet(decodeDescriptorSets[i]->descriptorSet.get(), 0);
    // Rounds up to whole groups of 8 texels, so a 33x16 texture takes 5 by 2 groups and its last
    // column is still covered.
    decodeList->dispatch((texture->width + 7) / 8, (texture->height + 7) / 8, 1);
    finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
  }
  recordBarriers(decodeList, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, finalBarriers);
  decodeList->end();
  {
    const facet::RenderCommandList* lists[] = {decodeList};
    facet::RenderCommandSemaphore* wait[] = {uploadSemaphore.get()};
    directWorker->commandQueue->executeCommandLists(lists, 1, wait, 1, nullptr, 0, directWorker->commandFence.get());
  }
  // Blocks this thread until the decode list has finished, and with it the copies it waited for.
  // Publishing, freeing buffers and deleting textures below all depend on this.
  directWorker->wait();

  {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    // New textures go in before replacements, because replace ignores a hash that is not cached
    // yet. Both happen under one lock, so no look-up under that lock sees a new texture without
    // the replacement that came with it.
    for (const TextureMapAddition& addition : additions) {
      if (addition.texture != nullptr) textureMap.add(addition.hash, addition.texture->creationFrame, addition.texture);
    }
    for (const ReplacementMapAddition& addition : pass.replacementAdditions) {
      textureMap.replace(addition.hash, addition.texture, addition.shift == uint32_t(ReplacementShift::Half),
                         addition.counted);
    }
    // Comes after the attachments so that the references they have just taken are counted before
    // the replacement map chooses what to evict.
    textureMap.replacementMap.evict(textureMap.evictedTextures);
  }
  replacementUploadBuffers.clear();
  for (Texture* texture : destroyList) delete texture;
  // Emptied for the next batch, which would otherwise record the same layout changes again.
  finalBarriers.clear();
}

// Locks textureMapMutex itself, so it must be called without that lock: a std::mutex cannot be
// taken twice by one thread. The entries it adds to resolved are picked up by applyResolvedPaths
// later in the batch.
void TextureCache::resolveNewTexture(const TextureUpload& upload, std::vector<ReplacementResolvedPath>& resolved) {
  std::lock_guard<std::mutex> lock(textureMapMutex);
  addResolvedPaths(upload.hash, uint32_t(upload.width), uint32_t(upload.height), upload.tlut, upload.loadTile,
                   upload.bytesTMEM, upload.decode, resolved, 0);
}

}  // namespace Tessel
