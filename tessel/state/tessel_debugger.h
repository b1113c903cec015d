// What the renderer's debugger hands the render threads: the view settings
// and the free camera a workload is rendered with, and the debugger's own
// pause and selection state, kept by the renderer state. The editor that
// changes them draws its own window; the render threads only read these
// records, copied into each workload when it is sealed.
#pragma once

#include <cstdint>

#include "tessel_math.h"

namespace Tessel {

// The view settings applied to the next rendering of a workload.
struct DebuggerRenderer {
  bool framebufferDepth = false;
  // Last framebuffer pair rendered; negative: every pair.
  int32_t framebufferIndex = -1;
  uint32_t framebufferAddress = 0;
  // Last game call rendered, counted over the whole workload; negative: every call.
  int32_t globalDrawCallIndex = -1;
  // Weight of the current frame in a paused workload (the previous frame's is
  // one minus it).
  float interpolationWeight = 1.0f;
};

// The free camera that replaces one scene's projection while it is enabled.
struct DebuggerCamera {
  bool enabled = false;
  uint32_t sceneIndex = 0;
  float4x4 viewMatrix = float4x4::identity();
  float4x4 invViewMatrix{};
  float4x4 projMatrix{};
  float nearPlane = 1.0f;
  float farPlane = 1000.0f;
  float fovRadians = 0.75f;
};

// The debugger's state kept by the renderer state for its whole life.
struct DebuggerInspector {
  // The renderer is frozen on its last workload and present.
  bool paused = false;
  DebuggerRenderer renderer;
  DebuggerCamera camera;

  // The framebuffer the debugger selected, when any (a negative index: none).
  bool hasSelectedFramebuffer() const { return renderer.framebufferIndex >= 0; }
  uint32_t selectedAddress() const { return renderer.framebufferAddress; }
};

}  // namespace Tessel
