// A light preset: a named set of point lights that full sync adds to the
// frame, either as they stand (an enabled preset) or placed and tinted on
// each draw whose material names it.
#pragma once

#include <map>
#include <string>

#include "tessel_interop.h"
#include "tessel_preset.h"

namespace Tessel {

struct PresetLights : PresetBase {
  struct Light {
    interop::PointLight description{};
    bool enabled = true;
  };
  // By light name, byte-wise name order; a light's name is its key here.
  std::map<std::string, Light> lights;
};

using PresetLightsLibrary = PresetLibrary<PresetLights>;

}  // namespace Tessel
