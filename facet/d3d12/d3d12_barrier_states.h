// How a barrier request of the render interface becomes native resource
// states: buffers by the stages and access that follow, textures by layout.
#pragma once

#include <cstdint>

#include "d3d12_native.h"
#include "facet_enums.h"

namespace facet {

// The state a buffer with `bufferFlags` (RenderBufferFlag bits) moves to
// before work of `stages` (RenderBarrierStage bits) that accesses it with
// `accessBits` (RenderBufferAccess bits).
D3D12_RESOURCE_STATES bufferBarrierState(uint32_t stages, uint32_t accessBits, uint32_t bufferFlags);

// The state a texture with `textureFlags` (RenderTextureFlag bits) moves to
// for `layout` before work of `stages`.
D3D12_RESOURCE_STATES textureBarrierState(RenderTextureLayout layout, uint32_t stages, uint32_t textureFlags);

enum class D3D12BarrierAction : uint32_t {
  NONE = 0,
  UNORDERED_ACCESS = 1,
  TRANSITION = 2,
};

// What one barrier records: on a copy queue nothing (the state is only
// tracked); in the same state an unordered-access barrier when the resource
// allows unordered access, else nothing; otherwise a transition.
D3D12BarrierAction barrierAction(bool copyQueue, D3D12_RESOURCE_STATES current, D3D12_RESOURCE_STATES target,
                                 bool allowsUnorderedAccess);

}  // namespace facet
