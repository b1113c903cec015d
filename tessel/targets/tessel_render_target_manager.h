// The render targets of one rendering context, found by the identity of the
// N64 image they stand for, and the framebuffers built over pairs of them.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "facet.h"
#include "tessel_render_target.h"

namespace Tessel {

struct RenderTargetKey {
  uint32_t address = 0;
  uint32_t width = 0;
  uint32_t siz = 0;
  Framebuffer::Type type = Framebuffer::Type::None;

  RenderTargetKey() = default;
  RenderTargetKey(uint32_t address, uint32_t width, uint32_t siz, Framebuffer::Type type)
      : address(address), width(width), siz(siz), type(type) {}
  // XXH3-64 of the four fields' bytes.
  uint64_t hash() const;
  bool isEmpty() const { return width == 0 || type == Framebuffer::Type::None; }
};
static_assert(sizeof(RenderTargetKey) == 16, "the key is hashed as its raw bytes");

class RenderTargetManager {
 public:
  RenderTargetManager() = default;
  // Forgets the overrides without touching them, then deletes the owned targets.
  ~RenderTargetManager();
  RenderTargetManager(const RenderTargetManager&) = delete;
  RenderTargetManager& operator=(const RenderTargetManager&) = delete;

  // Given to targets created from now on; existing ones keep theirs.
  void setMultisampling(const facet::RenderMultisampling& value) { multisampling = value; }
  void setUsesHDR(bool value) { usesHDR = value; }
  // The override for the key unless ignoreOverrides, else the owned target,
  // made empty (without textures) on first use. Never null.
  RenderTarget* get(const RenderTargetKey& key, bool ignoreOverrides = false);
  // `target` stays owned by the caller.
  void setOverride(const RenderTargetKey& key, RenderTarget* target);
  void removeOverride(const RenderTargetKey& key);
  // Deletes every owned target; overrides stay.
  void destroyAll();

  std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>> targets;
  std::unordered_map<uint64_t, RenderTarget*> overrides;
  facet::RenderMultisampling multisampling;
  bool usesHDR = false;
};

struct RenderFramebufferKey {
  RenderTargetKey colorTargetKey;
  RenderTargetKey depthTargetKey;
  uint32_t modifier = 0;

  // XXH3-64 of the key's bytes.
  uint64_t hash() const;
};
static_assert(sizeof(RenderFramebufferKey) == 36, "the key is hashed as its raw bytes");

struct RenderFramebufferStorage {
  RenderFramebufferKey key;
  RenderTarget* colorTarget = nullptr;
  RenderTarget* depthTarget = nullptr;
  std::unique_ptr<facet::RenderFramebuffer> framebuffer;
  // The depth attachment read-only, for draws that sample the depth image.
  std::unique_ptr<facet::RenderFramebuffer> readOnlyDepthFramebuffer;
  uint64_t colorTargetRevision = 0;
  uint64_t depthTargetRevision = 0;

  // Builds the framebuffers over the targets' main textures.
  void setup(facet::RenderDevice* device, const RenderFramebufferKey& key, RenderTarget* colorTarget,
             RenderTarget* depthTarget);
};

class RenderFramebufferManager {
 public:
  explicit RenderFramebufferManager(facet::RenderDevice* device) : device(device) {}

  // The entry for the key, set up from the given targets when it is new; an
  // existing entry is returned unchanged.
  RenderFramebufferStorage* get(const RenderFramebufferKey& key, RenderTarget* colorTarget, RenderTarget* depthTarget);
  // Drops every entry built on `target`.
  void destroyAllWithRenderTarget(const RenderTarget* target);
  void destroyAll() { framebuffers.clear(); }

  facet::RenderDevice* device;
  std::unordered_map<uint64_t, RenderFramebufferStorage> framebuffers;
};

}  // namespace Tessel
