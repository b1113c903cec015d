// What the application, the workload thread and the present thread share:
// the render threads' copies of the configuration, the managers of the
// framebuffers and render targets they draw, the progress of interpolated
// frames, and the offline capture record. Each group has its own mutex.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "tessel_framebuffer_manager.h"
#include "tessel_framebuffer_operations.h"
#include "tessel_math.h"
#include "tessel_render_target_manager.h"
#include "tessel_user_configuration.h"

namespace Tessel {

struct InterpolationProgress {
  uint32_t presented = 0;
  uint32_t rendered = 0;
  uint32_t total = 0;
  bool done = false;
};

struct SharedQueueResources {
  // Guarded by configMutex.
  uint32_t swapChainWidth = 0;
  uint32_t swapChainHeight = 0;
  uint32_t displayRefreshRate = 0;
  float2 resolutionScale = {1.0f, 1.0f};
  float2 resolutionExtra = {0.0f, 0.0f};
  uint32_t targetRate = 0;
  UserConfiguration userConfig;
  EnhancementConfiguration enhancementConfig;
  EmulatorConfiguration emulatorConfig;
  bool swapChainSizeChanged = false;
  bool newConfig = true;
  bool discardRenderTargets = true;
  bool configApplied = false;
  std::mutex configMutex;

  // Used only by the workload and present threads.
  FramebufferManager framebufferManager;
  // The GPU side of framebufferManager: tile copies and their textures.
  FramebufferOperations framebufferOperations{framebufferManager};
  RenderTargetManager renderTargetManager;

  // Guards the interpolated addresses, the marks, the interpolation
  // targets and render-target destruction. Taken after renderTargetMutex
  // when both are held.
  std::mutex frameResourcesMutex;
  uint32_t sourceRate = 0;
  // The framebuffers of the newest workload that may be presented early,
  // last drawn first.
  std::vector<uint32_t> interpolatedAddresses;
  std::unordered_set<uint32_t> interpolatedAddressSet;
  // Addresses of the framebuffers the present thread showed from the list
  // above: the next workload interpolates the first of them it draws.
  std::unordered_set<uint32_t> interpolationMarks;
  // The frames after a workload's first, rendered for the present thread
  // to show one after the other; kept and reused.
  std::vector<std::unique_ptr<RenderTarget>> interpolatedTargets;

  std::array<InterpolationProgress, 2> interpolationProgress{};
  uint32_t currentProgress = 0;
  std::mutex interpolationMutex;
  std::condition_variable interpolationChanged;

  // Held while a render target the workload thread may change is read.
  std::mutex renderTargetMutex;

  bool offlineCapture = false;
  bool captureRequested = false;
  std::mutex captureMutex;
  std::condition_variable captureChanged;
  uint64_t captureSequence = 0;
  uint32_t captureWidth = 0;
  uint32_t captureHeight = 0;
  std::vector<uint8_t> capturePixels;  // B8G8R8A8
};

}  // namespace Tessel
