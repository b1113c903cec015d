/*
 * Looks up render targets and framebuffers by a 64-bit hash of the key's bytes and builds a
 * missing one on first request. A target lookup tries the overrides before the owned targets.
 * Framebuffer entries hold raw pointers to their targets, so destroyAllWithRenderTarget has to
 * drop them before a target is deleted or its textures are recreated.
 */
#include "tessel_render_target_manager.h"

#include <xxhash.h>

namespace Tessel {

// Four 4-byte fields fill the 16 bytes without padding, so equal keys hash equally.
uint64_t RenderTargetKey::hash() const { return XXH3_64bits_withSeed(this, sizeof(*this), 0); }

uint64_t RenderFramebufferKey::hash() const { return XXH3_64bits_withSeed(this, sizeof(*this), 0); }

RenderTargetManager::~RenderTargetManager() {
  overrides.clear();
  targets.clear();
}

RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool ignoreOverrides) {
  const uint64_t hash = key.hash();
  if (!ignoreOverrides) {
    auto it = overrides.find(hash);
    if (it != overrides.end()) return it->second;
  }
  // A reference to the map slot, so the new target is stored by the assignment below.
  std::unique_ptr<RenderTarget>& target = targets[hash];
  if (target == nullptr) target = std::make_unique<RenderTarget>(key.address, key.type, multisampling, usesHDR);
  return target.get();
}

void RenderTargetManager::setOverride(const RenderTargetKey& key, RenderTarget* target) {
  overrides[key.hash()] = target;
}

void RenderTargetManager::removeOverride(const RenderTargetKey& key) { overrides.erase(key.hash()); }

void RenderTargetManager::destroyAll() { targets.clear(); }

void RenderFramebufferStorage::setup(facet::RenderDevice* device, const RenderFramebufferKey& newKey,
                                     RenderTarget* newColorTarget, RenderTarget* newDepthTarget) {
  key = newKey;
  colorTarget = newColorTarget;
  depthTarget = newDepthTarget;
  colorTargetRevision = colorTarget != nullptr ? colorTarget->textureRevision : 0;
  depthTargetRevision = depthTarget != nullptr ? depthTarget->textureRevision : 0;
  const facet::RenderTexture* color = colorTarget != nullptr ? colorTarget->texture.get() : nullptr;
  facet::RenderFramebufferDesc desc;
  // Points at the local above, which has to outlive both createFramebuffer calls.
  desc.colorAttachments = &color;
  desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
  desc.depthAttachment = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
  framebuffer = device->createFramebuffer(desc);
  if (depthTarget != nullptr) {
    desc.depthAttachmentReadOnly = true;
    readOnlyDepthFramebuffer = device->createFramebuffer(desc);
  }
}

RenderFramebufferStorage* RenderFramebufferManager::get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                                        RenderTarget* depthTarget) {
  RenderFramebufferStorage& storage = framebuffers[key.hash()];
  // Two null targets mark an entry that operator[] has just created.
  if (storage.colorTarget == nullptr && storage.depthTarget == nullptr) {
    storage.setup(device, key, colorTarget, depthTarget);
  }
  return &storage;
}

void RenderFramebufferManager::destroyAllWithRenderTarget(const RenderTarget* target) {
  for (auto it = framebuffers.begin(); it != framebuffers.end();) {
    if (it->second.colorTarget == target || it->second.depthTarget == target) {
      // erase returns the next entry, so only the other branch advances the iterator.
      it = framebuffers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace Tessel
