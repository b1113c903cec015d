/*
 * Brings settings into their valid ranges and answers questions about antialiasing and the
 * graphics API. validate() changes the object in place, while the other functions only compute
 * from their argument or a field and also accept values that were never validated.
 */
#include "tessel_user_configuration.h"

#include <algorithm>

namespace Tessel {

namespace {

// Relies on the enumerators running from 0 to `largest` without gaps. With a largest value of 2, 9
// becomes 2 and -4 becomes 0.
template <typename E>
void clampEnum(E& value, E largest) {
  value = E(std::clamp(int32_t(value), int32_t(0), int32_t(largest)));
}

// The back end Automatic stands for. This build's renderer has the Vulkan
// back end only (the Direct3D 12 one is for Windows hosts).
UserConfiguration::GraphicsAPI detectAutomaticGraphicsAPI() { return UserConfiguration::GraphicsAPI::Vulkan; }

}  // namespace

void UserConfiguration::validate() {
  clampEnum(graphicsAPI, GraphicsAPI::Automatic);
  clampEnum(resolution, Resolution::Manual);
  displayBuffering = std::clamp(displayBuffering, 0, 1);
  clampEnum(antialiasing, Antialiasing::MSAA8X);
  resolutionMultiplier = std::clamp(resolutionMultiplier, 0.0, double(ResolutionMultiplierLimit));
  downsampleMultiplier = std::clamp(downsampleMultiplier, 1, ResolutionMultiplierLimit);
  clampEnum(filtering, Filtering::AntiAliasedPixelScaling);
  clampEnum(aspectRatio, AspectRatio::Manual);
  // The lower limit is the single-precision 0.1 widened, 0.10000000149011612, so a plain 0.1 is
  // raised to it.
  aspectTarget = std::clamp(aspectTarget, double(0.1f), 100.0);
  clampEnum(extAspectRatio, AspectRatio::Manual);
  extAspectTarget = std::clamp(extAspectTarget, double(0.1f), 100.0);
  clampEnum(upscale2D, Upscale2D::All);
  clampEnum(refreshRate, RefreshRate::Manual);
  refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
  clampEnum(internalColorFormat, InternalColorFormat::Automatic);
  clampEnum(hardwareResolve, HardwareResolve::Automatic);
  clampEnum(presentWait, PresentWait::Automatic);
  // Metal lies inside the enumeration's range and passes the clamp, so it needs its own step.
  if (graphicsAPI == GraphicsAPI::Metal) graphicsAPI = GraphicsAPI::Automatic;
}

uint32_t UserConfiguration::msaaSampleCount() const { return msaaSampleCount(antialiasing); }

uint32_t UserConfiguration::msaaSampleCount(Antialiasing antialiasing) {
  switch (antialiasing) {
    case Antialiasing::MSAA2X: return 2;
    case Antialiasing::MSAA4X: return 4;
    case Antialiasing::MSAA8X: return 8;
    default: return 1;
  }
}

bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI api) { return api != GraphicsAPI::Metal; }

UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI api) {
  if (api != GraphicsAPI::Automatic) return api;
  // Initialised on the first Automatic request; later calls return the stored value.
  static const GraphicsAPI automatic = detectAutomaticGraphicsAPI();
  return automatic;
}

}  // namespace Tessel
