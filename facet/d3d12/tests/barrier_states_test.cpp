// Every row of the buffer and texture barrier tables, and what a barrier
// records for a given current and target state.
#include <gtest/gtest.h>

#include "d3d12_barrier_states.h"

namespace facet {
namespace {

// One-letter masks keep the table rows below on one line each; they are bits and can be joined
// with |.
constexpr uint32_t G = RenderBarrierStage::GRAPHICS;
constexpr uint32_t C = RenderBarrierStage::COMPUTE;
constexpr uint32_t X = RenderBarrierStage::COPY;
constexpr uint32_t R = RenderBufferAccess::READ;
constexpr uint32_t W = RenderBufferAccess::WRITE;
constexpr uint32_t UA = RenderBufferFlag::D3D12_UNORDERED_ACCESS;
constexpr D3D12_RESOURCE_STATES COMMON = D3D12_RESOURCE_STATE_COMMON;
constexpr D3D12_RESOURCE_STATES UAV = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
// Direct3D 12 has separate read states for the pixel shader and for the other shader stages, so a
// resource read by both needs the two bits together. The enum values are joined as integers and
// cast back to the enum type.
constexpr D3D12_RESOURCE_STATES BOTH_SRV =
    D3D12_RESOURCE_STATES(uint32_t(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE) | uint32_t(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE));

// The expected state depends on the stage set first, then on the access, and last on the buffer
// flags. Writes, alone or with reads, give the unordered-access state only when the buffer has
// that flag, and COMMON otherwise. A pure copy write is the exception: it is COPY_DEST with or
// without the flag.
TEST(BarrierStates, BufferTable) {
  struct Case {
    uint32_t stages;
    uint32_t access;
    uint32_t flags;
    D3D12_RESOURCE_STATES state;
  };
  // Rows that differ in one column show which input decides. A graphics read of a buffer flagged
  // INDEX | VERTEX gives the vertex state, so VERTEX is tested before INDEX. The same VERTEX flag
  // read by compute alone gives COMMON.
  const Case cases[] = {
      // Copy work.
      {X, W, 0, D3D12_RESOURCE_STATE_COPY_DEST},
      {X, W, UA, D3D12_RESOURCE_STATE_COPY_DEST},
      {X, R | W, UA, UAV},
      {X, R | W, 0, COMMON},
      {X, R, UA, D3D12_RESOURCE_STATE_COPY_SOURCE},
      {X, 0, UA, COMMON},
      // Graphics and compute together.
      {G | C, W, UA, UAV},
      {G | C, W, 0, COMMON},
      {G | C, R | W, UA, UAV},
      {G | C, R, 0, BOTH_SRV},
      {G | C, 0, 0, COMMON},
      // Graphics alone: the read state follows what the buffer is for.
      {G, W, UA, UAV},
      {G, R | W, 0, COMMON},
      {G, R, RenderBufferFlag::VERTEX, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
      {G, R, RenderBufferFlag::CONSTANT, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
      {G, R, RenderBufferFlag::INDEX | RenderBufferFlag::VERTEX, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
      {G, R, RenderBufferFlag::INDEX, D3D12_RESOURCE_STATE_INDEX_BUFFER},
      {G, R, RenderBufferFlag::STORAGE, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
      // Any other stage set, compute alone included.
      {C, W, UA, UAV},
      {C, R | W, 0, COMMON},
      {C, R, RenderBufferFlag::VERTEX, COMMON},
      {G | X, R, 0, COMMON},
      {0, R, 0, COMMON},
      {C, 0, UA, COMMON},
      // Acceleration structures stay in their state whatever is asked.
      {X, W, RenderBufferFlag::ACCELERATION_STRUCTURE, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE},
      {G, 0, RenderBufferFlag::ACCELERATION_STRUCTURE, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE},
  };
  for (const Case& c : cases) {
    // Rows have no names, so a failure prints the three inputs. std::hex comes last and affects
    // only the flags.
    EXPECT_EQ(bufferBarrierState(c.stages, c.access, c.flags), c.state)
        << "stages " << c.stages << " access " << c.access << " flags 0x" << std::hex << c.flags;
  }
}

// The layout picks the state. Within these rows the stages matter only for SHADER_READ and the
// flags only for GENERAL. A SHADER_READ with the copy stage alone gets both shader-read bits, and
// a layout value outside the enum, such as 99, ends in COMMON.
TEST(BarrierStates, TextureTable) {
  constexpr uint32_t TUA = RenderTextureFlag::UNORDERED_ACCESS;
  struct Case {
    RenderTextureLayout layout;
    uint32_t stages;
    uint32_t flags;
    D3D12_RESOURCE_STATES state;
  };
  const Case cases[] = {
      {RenderTextureLayout::GENERAL, G, TUA, UAV},
      {RenderTextureLayout::GENERAL, G, RenderTextureFlag::STORAGE, COMMON},
      {RenderTextureLayout::SHADER_READ, G, 0, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
      {RenderTextureLayout::SHADER_READ, C, 0, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE},
      {RenderTextureLayout::SHADER_READ, G | C, 0, BOTH_SRV},
      {RenderTextureLayout::SHADER_READ, X, 0, BOTH_SRV},
      {RenderTextureLayout::COLOR_WRITE, G, 0, D3D12_RESOURCE_STATE_RENDER_TARGET},
      {RenderTextureLayout::DEPTH_WRITE, G, 0, D3D12_RESOURCE_STATE_DEPTH_WRITE},
      {RenderTextureLayout::DEPTH_READ, G, 0, D3D12_RESOURCE_STATES(D3D12_RESOURCE_STATE_DEPTH_READ | BOTH_SRV)},
      {RenderTextureLayout::COPY_SOURCE, X, 0, D3D12_RESOURCE_STATE_COPY_SOURCE},
      {RenderTextureLayout::COPY_DEST, X, 0, D3D12_RESOURCE_STATE_COPY_DEST},
      {RenderTextureLayout::RESOLVE_SOURCE, G, 0, D3D12_RESOURCE_STATE_RESOLVE_SOURCE},
      {RenderTextureLayout::RESOLVE_DEST, G, 0, D3D12_RESOURCE_STATE_RESOLVE_DEST},
      {RenderTextureLayout::PRESENT, G, 0, COMMON},
      {RenderTextureLayout::UNKNOWN, G, TUA, COMMON},
      {RenderTextureLayout(99), G, 0, COMMON},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textureBarrierState(c.layout, c.stages, c.flags), c.state)
        << "layout " << uint32_t(c.layout) << " stages " << c.stages;
  }
  // Both names have the same value in Direct3D 12, which is why the PRESENT row above can expect
  // COMMON.
  EXPECT_EQ(D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_COMMON);
}

// Differing states need a transition, even when the last argument is true. Equal states normally
// need nothing, but two unordered accesses in a row keep the same state and still have to be
// ordered, so they get an unordered-access barrier. A true first argument suppresses both kinds.
TEST(BarrierStates, WhatABarrierRecords) {
  const auto VB = D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
  EXPECT_EQ(barrierAction(false, VB, VB, false), D3D12BarrierAction::NONE);
  EXPECT_EQ(barrierAction(false, UAV, UAV, true), D3D12BarrierAction::UNORDERED_ACCESS);
  EXPECT_EQ(barrierAction(false, COMMON, VB, true), D3D12BarrierAction::TRANSITION);
  EXPECT_EQ(barrierAction(true, COMMON, VB, false), D3D12BarrierAction::NONE);
  EXPECT_EQ(barrierAction(true, UAV, UAV, true), D3D12BarrierAction::NONE);
}

}  // namespace
}  // namespace facet
