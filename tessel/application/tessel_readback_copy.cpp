/*
 * Records a GPU copy of one render target's textures into another of the same shape, then hands
 * over the source's scaling, misalignment and resolve state so that the copied image is read the
 * way the original was.
 */
#include "tessel_readback_copy.h"

#include <vector>

namespace Tessel {

bool copyReadbackToBack(facet::RenderCommandList* list, RenderTarget* front, RenderTarget* back) {
  // With the same target on both sides, one texture would have to be in COPY_DEST and COPY_SOURCE
  // at once. Only `back` may be null.
  if (back == nullptr || back == front || front->isEmpty() || back->isEmpty()) return false;
  if (back->width != front->width || back->height != front->height || back->format != front->format ||
      back->multisampling.sampleCount != front->multisampling.sampleCount) {
    return false;
  }
  using Layout = facet::RenderTextureLayout;
  std::vector<std::pair<facet::RenderTexture*, facet::RenderTexture*>> copies = {
      {back->texture.get(), front->texture.get()}};
  if (front->usesResolve() && back->usesResolve())
    copies.push_back({back->resolvedTexture.get(), front->resolvedTexture.get()});
  std::vector<facet::RenderTextureBarrier> before, after;
  for (const auto& [dst, src] : copies) {
    before.push_back({dst, Layout::COPY_DEST});
    before.push_back({src, Layout::COPY_SOURCE});
    after.push_back({dst, Layout::SHADER_READ});
    after.push_back({src, Layout::SHADER_READ});
  }
  // Every texture must be in its copy layout before the first copy. The second batch leaves both
  // sides in SHADER_READ, so a later pass that draws into either needs its own barrier.
  list->barriers(facet::RenderBarrierStage::COPY, nullptr, 0, before.data(), uint32_t(before.size()));
  for (const auto& [dst, src] : copies) list->copyTexture(dst, src);
  list->barriers(facet::RenderBarrierStage::GRAPHICS | facet::RenderBarrierStage::COMPUTE, nullptr, 0, after.data(),
                 uint32_t(after.size()));
  back->resolutionScale = front->resolutionScale;
  back->downsampleMultiplier = front->downsampleMultiplier;
  back->misalignmentX = front->misalignmentX;
  back->invMisalignmentX = front->invMisalignmentX;
  back->resolvedTextureDirty = front->resolvedTextureDirty;
  return true;
}

}  // namespace Tessel
