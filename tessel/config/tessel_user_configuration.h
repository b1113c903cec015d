// The renderer's settings: the user's persistent graphics settings and the
// non-persistent switches of the emulation and its enhancements. Plain
// values, copied whole.
#pragma once

#include <cstdint>

namespace Tessel {

struct UserConfiguration {
  enum class GraphicsAPI : int32_t { D3D12 = 0, Vulkan = 1, Metal = 2, Automatic = 3 };
  enum class Resolution : int32_t { Original = 0, WindowIntegerScale = 1, Manual = 2 };
  enum class Antialiasing : int32_t { None = 0, MSAA2X = 1, MSAA4X = 2, MSAA8X = 3 };
  enum class Filtering : int32_t { Nearest = 0, Linear = 1, AntiAliasedPixelScaling = 2 };
  enum class AspectRatio : int32_t { Original = 0, Expand = 1, Manual = 2 };
  enum class Upscale2D : int32_t { Original = 0, ScaledOnly = 1, All = 2 };
  enum class RefreshRate : int32_t { Original = 0, Display = 1, Manual = 2 };
  enum class InternalColorFormat : int32_t { Standard = 0, High = 1, Automatic = 2 };
  enum class HardwareResolve : int32_t { Disabled = 0, Enabled = 1, Automatic = 2 };
  enum class PresentWait : int32_t { Disabled = 0, Enabled = 1, Automatic = 2 };

  // Upper limit of both resolution multipliers.
  static constexpr int32_t ResolutionMultiplierLimit = 32;

  GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
  Resolution resolution = Resolution::WindowIntegerScale;
  // 0: two swap-chain buffers, 1: three.
  int32_t displayBuffering = 0;
  Antialiasing antialiasing = Antialiasing::None;
  // Multiple of the console resolution of the Manual resolution mode.
  double resolutionMultiplier = 2.0;
  // Divisor of the rendered image for presentation.
  int32_t downsampleMultiplier = 1;
  Filtering filtering = Filtering::AntiAliasedPixelScaling;
  AspectRatio aspectRatio = AspectRatio::Original;
  // 16/9 in single precision, widened.
  double aspectTarget = double(16.0f / 9.0f);
  AspectRatio extAspectRatio = AspectRatio::Original;
  double extAspectTarget = double(16.0f / 9.0f);
  Upscale2D upscale2D = Upscale2D::ScaledOnly;
  bool threePointFiltering = true;
  RefreshRate refreshRate = RefreshRate::Original;
  // Frames per second of the Manual refresh-rate policy.
  int32_t refreshRateTarget = 60;
  InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
  HardwareResolve hardwareResolve = HardwareResolve::Automatic;
  PresentWait presentWait = PresentWait::Automatic;
  // Keep the GPU busy between frames ("High Performance State").
  bool idleWorkActive = true;
  bool developerMode = false;

  // Clamps every field into its valid range; Metal becomes Automatic.
  void validate();
  // 2, 4 or 8 for the MSAA levels; 1 for None and any other value.
  uint32_t msaaSampleCount() const;
  static uint32_t msaaSampleCount(Antialiasing antialiasing);
  // False only for Metal.
  static bool isGraphicsAPISupported(GraphicsAPI api);
  // Automatic becomes the back end this build renders with, decided once per
  // process; any other value is returned unchanged.
  static GraphicsAPI resolveGraphicsAPI(GraphicsAPI api);
};

struct EmulatorConfiguration {
  bool postBlendNoise = true;
  bool postBlendNoiseNegative = false;
  // Rendered framebuffers are written back into emulated RDRAM.
  bool renderToRAM = true;
  bool copyWithGPU = true;
};

struct EnhancementConfiguration {
  enum class PresentationMode : int32_t { Console = 0, SkipBuffering = 1, PresentEarly = 2 };

  bool reinterpretationFixULS = true;
  PresentationMode presentationMode = PresentationMode::SkipBuffering;
  bool removeBlackBorders = true;
  bool fixRectLRWithScissor = true;
  bool forceBranch = false;
  bool fixBilerpMismatch = true;
  bool framebufferFastPath = true;
  bool scaleLOD = false;
};

}  // namespace Tessel
