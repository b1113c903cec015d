// The GPU side of the framebuffer manager: carries out a pair's framebuffer
// operations on a render worker's command list. It owns the tile copies'
// textures (keyed by the ids the display-list side hands out), the palette
// bound when a reinterpretation has none, and the reinterpretation passes'
// descriptor sets. Framebuffers are looked up in the manager it is given.
//
// Callers that must prepare several lists before recording (the workload
// thread sets up every pair of a segment first) call setupOperations for
// each and then recordOperations; everyone else calls performOperations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "facet.h"
#include "tessel_framebuffer_changes.h"
#include "tessel_framebuffer_copies.h"
#include "tessel_framebuffer_manager.h"
#include "tessel_framebuffer_operation.h"
#include "tessel_framebuffer_storage.h"
#include "tessel_math.h"
#include "tessel_render_target.h"
#include "tessel_render_target_manager.h"
#include "tessel_render_worker.h"
#include "tessel_shader_library.h"

namespace Tessel {

class TextureCache;

class FramebufferOperations {
 public:
  // Largest used width or height of a tile copy.
  static constexpr uint32_t MaxTileDimension = 16384;
  // Texture flags of a copy: render target, storage and unordered access.
  static constexpr uint32_t TileCopyTextureFlags = facet::RenderTextureFlag::RENDER_TARGET |
                                                   facet::RenderTextureFlag::STORAGE |
                                                   facet::RenderTextureFlag::UNORDERED_ACCESS;

  struct TileCopy {
    uint64_t id = 0;
    std::unique_ptr<facet::RenderTexture> texture;
    uint32_t textureWidth = 0, textureHeight = 0;  // multiples of 32
    uint32_t address = 0;
    uint32_t left = 0, top = 0;  // origin in the scaled render target
    uint32_t usedWidth = 0, usedHeight = 0;
    bool ulScaleS = false, ulScaleT = false;
    uint2 texelShift, texelMask;
    uint32_t ditherOffset[2] = {};
    uint32_t ditherPattern = 0;
    float reinterpretScale = 1.0f;
    bool colorTargetResized = false, depthTargetResized = false;
    bool textureCreated = false;
    bool ignored = false;
    std::unique_ptr<facet::RenderFramebuffer> framebuffer;  // tile copies only
  };

  // `framebuffers` must outlive this object.
  explicit FramebufferOperations(FramebufferManager& framebuffers);
  ~FramebufferOperations();
  FramebufferOperations(const FramebufferOperations&) = delete;
  FramebufferOperations& operator=(const FramebufferOperations&) = delete;

  // Prepares every tile copy and reinterpretation of `operations` at
  // `resolutionScale`: textures sized, source render targets grown. Targets
  // it grew join `resizedTargets` when one is given.
  void setupOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                       float2 resolutionScale, RenderTargetManager& targets,
                       std::set<RenderTarget*>* resizedTargets);
  // Starts a new recording: the reinterpretation sets are reused from the first.
  void resetOperations() { reinterpretDescriptorSetIndex_ = 0; }
  // Records `operations` (set up before) on the worker's list. `storage` may
  // be null; a tile copy whose source target grew then starts from black.
  // RAM-write operations name changes of `ramWriteChanges` when it is given
  // (the changes the RDRAM check kept for the workload), else of `changes`.
  void recordOperations(RenderWorker* worker, FramebufferChangePool& changes, const FramebufferStorage* storage,
                        const ShaderLibrary* shaderLibrary, TextureCache* textureCache,
                        const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                        float2 resolutionScale, uint32_t storageTimestamp, uint64_t submissionFrame,
                        FramebufferChangePool* ramWriteChanges = nullptr);
  // resetOperations, setupOperations and recordOperations in one.
  void performOperations(RenderWorker* worker, FramebufferChangePool& changes, const FramebufferStorage* storage,
                         const ShaderLibrary* shaderLibrary, TextureCache* textureCache,
                         const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                         float2 resolutionScale, uint32_t storageTimestamp, uint64_t submissionFrame,
                         std::set<RenderTarget*>* resizedTargets);
  // Draws the RAM change of a write operation into its framebuffer's render target.
  void writeChanges(RenderWorker* worker, FramebufferChangePool& changes, const FramebufferOperation& operation,
                    RenderTargetManager& targets, const ShaderLibrary* shaderLibrary);

  // Destroys every copy's texture and framebuffer.
  void destroyAllTileCopies() { tileCopies_.clear(); }
  const std::map<uint64_t, TileCopy>& tileCopies() const { return tileCopies_; }
  // The copy with that id, or null.
  const TileCopy* findTileCopy(uint64_t id) const;

 private:
  struct ReinterpretDescriptorSet;
  struct Scratch;

  void createTileCopySetup(RenderWorker* worker, const FramebufferOperation& operation, float2 scale,
                           RenderTargetManager& targets, std::set<RenderTarget*>* resizedTargets);
  void reinterpretTileSetup(RenderWorker* worker, const FramebufferOperation& operation, bool usesHDR);
  void createTileCopyRecord(RenderWorker* worker, Scratch& scratch, FramebufferChangePool& changes,
                            const FramebufferStorage* storage, const ShaderLibrary* shaderLibrary,
                            const FramebufferOperation& operation, RenderTargetManager& targets,
                            uint32_t storageTimestamp);
  void reinterpretTileRecord(RenderWorker* worker, Scratch& scratch, const ShaderLibrary* shaderLibrary,
                             TextureCache* textureCache, const FramebufferOperation& operation,
                             uint64_t submissionFrame);
  void ensureTexture(RenderWorker* worker, TileCopy& copy, uint32_t width, uint32_t height, bool usesHDR);
  facet::RenderTexture* dummyTLUT(RenderWorker* worker);

  FramebufferManager& framebuffers_;
  std::map<uint64_t, TileCopy> tileCopies_;
  std::unique_ptr<facet::RenderTexture> dummyTLUTTexture_;
  std::vector<std::unique_ptr<ReinterpretDescriptorSet>> reinterpretDescriptorSets_;
  size_t reinterpretDescriptorSetIndex_ = 0;
  // Refills a grown source target from the workload's RAM snapshot.
  FramebufferCopies scratchCopies_;
};

}  // namespace Tessel
