// RAM contents of an N64 image converted to colour (or depth) on the GPU,
// with a per-pixel mask of the pixels that changed; the pool hands them out
// per frame and recycles them by size.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "facet.h"
#include "tessel_render_target.h"
#include "tessel_render_worker.h"

namespace Tessel {

class FramebufferChange {
 public:
  enum class Type : uint32_t { Color = 0, Depth = 1 };

  uint64_t id = 0;
  Type type = Type::Color;
  // Multiples of 32.
  uint32_t width = 0;
  uint32_t height = 0;
  std::unique_ptr<facet::RenderTexture> pixelTexture;
  std::unique_ptr<facet::RenderTexture> booleanTexture;
  // The RAM reads write colour and depth at once: the output of the other
  // kind goes here, a texture of that kind's format, since a storage write
  // of one component into a four-component image (or the reverse) is not
  // allowed.
  std::unique_ptr<facet::RenderTexture> discardTexture;
  // Pixels at bindings 1 and 2, the change mask at 3, for the change drawing.
  std::unique_ptr<TargetDescriptorSet> drawSet;
  // Colour at binding 0, depth at 1 (one of them the discard texture), the
  // change mask at 2, for the RAM reads.
  std::unique_ptr<TargetDescriptorSet> readSet;
  bool used = false;

  // The colour texture of a colour change, the depth texture of a depth one.
  facet::RenderTexture* getPixelTexture() const { return pixelTexture.get(); }
};

class FramebufferChangePool {
 public:
  FramebufferChangePool() = default;
  FramebufferChangePool(const FramebufferChangePool&) = delete;
  FramebufferChangePool& operator=(const FramebufferChangePool&) = delete;

  // An unused change of that type whose size is width x height rounded up
  // to multiples of 32, made when none is free. Marked used.
  FramebufferChange* use(RenderWorker* worker, FramebufferChange::Type type, uint32_t width, uint32_t height,
                         bool usesHDR);
  // The change with that id, or null.
  FramebufferChange* get(uint64_t id);
  // Marks the change unused; an unknown id is ignored.
  void release(uint64_t id);
  // Marks every change unused; the objects stay for reuse.
  void reset();
  size_t size() const { return changes.size(); }

 private:
  uint64_t nextId = 1;
  std::map<uint64_t, FramebufferChange> changes;
};

}  // namespace Tessel
