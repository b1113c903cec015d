// The barrier state tables.
#include "d3d12_barrier_states.h"

namespace facet {

namespace {

// Maps barrier requests to native resource states and decides which kind of barrier, if any, a
// change needs. The buffer and texture functions are pure lookups that yield a target state;
// barrierAction then compares that target with the resource's current state. Stage masks are
// compared for equality, not tested bit by bit, so a combination without its own case falls to the
// later or default result.
constexpr uint32_t graphicsAndCompute = RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE;
constexpr D3D12_RESOURCE_STATES allShaderResource =
    D3D12_RESOURCE_STATES(uint32_t(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE) | uint32_t(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE));

// Writes need the unordered-access state only where the buffer was flagged for it; the state is
// illegal on a resource created without that permission.
D3D12_RESOURCE_STATES bufferWriteState(uint32_t bufferFlags) {
  return (bufferFlags & RenderBufferFlag::D3D12_UNORDERED_ACCESS) ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS
                                                                  : D3D12_RESOURCE_STATE_COMMON;
}

}  // namespace

D3D12_RESOURCE_STATES bufferBarrierState(uint32_t stages, uint32_t accessBits, uint32_t bufferFlags) {
  // Tested first because an acceleration structure buffer stays in this one state for its whole
  // life, whatever the stages and access.
  if (bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE) {
    return D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE;
  }
  const bool read = (accessBits & RenderBufferAccess::READ) != 0;
  const bool write = (accessBits & RenderBufferAccess::WRITE) != 0;
  if (!read && !write) {
    return D3D12_RESOURCE_STATE_COMMON;
  }
  if (stages == RenderBarrierStage::COPY) {
    if (write && !read) return D3D12_RESOURCE_STATE_COPY_DEST;
    // Read and write together in a copy fit neither copy state, so they are treated like a shader
    // write.
    if (write) return bufferWriteState(bufferFlags);
    return D3D12_RESOURCE_STATE_COPY_SOURCE;
  }
  if (write) {
    return bufferWriteState(bufferFlags);
  }
  if (stages == graphicsAndCompute) {
    return allShaderResource;
  }
  if (stages == RenderBarrierStage::GRAPHICS) {
    if (bufferFlags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT)) {
      return D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
    }
    if (bufferFlags & RenderBufferFlag::INDEX) {
      return D3D12_RESOURCE_STATE_INDEX_BUFFER;
    }
    return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
  }
  // Reached by reads from compute alone and by mixes such as graphics with copy. Buffers in the
  // common state are promoted implicitly on first use.
  return D3D12_RESOURCE_STATE_COMMON;
}

D3D12_RESOURCE_STATES textureBarrierState(RenderTextureLayout layout, uint32_t stages, uint32_t textureFlags) {
  switch (layout) {
    case RenderTextureLayout::GENERAL:
      return (textureFlags & RenderTextureFlag::UNORDERED_ACCESS) ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS
                                                                  : D3D12_RESOURCE_STATE_COMMON;
    case RenderTextureLayout::SHADER_READ:
      if (stages == RenderBarrierStage::GRAPHICS) return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
      if (stages == RenderBarrierStage::COMPUTE) return D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
      // Covers both stages together and any other mask, so either kind of shader may read the
      // texture.
      return allShaderResource;
    case RenderTextureLayout::COLOR_WRITE:
      return D3D12_RESOURCE_STATE_RENDER_TARGET;
    case RenderTextureLayout::DEPTH_WRITE:
      return D3D12_RESOURCE_STATE_DEPTH_WRITE;
    case RenderTextureLayout::DEPTH_READ:
      // Both are read-only states and may be combined, which lets shaders sample the depth buffer
      // while it is bound for depth testing.
      return D3D12_RESOURCE_STATES(D3D12_RESOURCE_STATE_DEPTH_READ | allShaderResource);
    case RenderTextureLayout::COPY_SOURCE:
      return D3D12_RESOURCE_STATE_COPY_SOURCE;
    case RenderTextureLayout::COPY_DEST:
      return D3D12_RESOURCE_STATE_COPY_DEST;
    case RenderTextureLayout::RESOLVE_SOURCE:
      return D3D12_RESOURCE_STATE_RESOLVE_SOURCE;
    case RenderTextureLayout::RESOLVE_DEST:
      return D3D12_RESOURCE_STATE_RESOLVE_DEST;
    default:
      return D3D12_RESOURCE_STATE_COMMON;
  }
}

D3D12BarrierAction barrierAction(bool copyQueue, D3D12_RESOURCE_STATES current, D3D12_RESOURCE_STATES target,
                                 bool allowsUnorderedAccess) {
  if (copyQueue) {
    return D3D12BarrierAction::NONE;
  }
  if (current == target) {
    return allowsUnorderedAccess ? D3D12BarrierAction::UNORDERED_ACCESS : D3D12BarrierAction::NONE;
  }
  return D3D12BarrierAction::TRANSITION;
}

}  // namespace facet
