// The raster modules that specialisation starts from, parsed once per
// cache: the vertex and pixel programs whose render-parameter words are
// specialisation constants, with and without a separate flat colour, and the
// pixel programs for multisampled targets.
#pragma once

#include "re-spirv.h"

namespace Tessel {

struct OptimizerCacheSPIRV {
  respv::Shader rasterVSSpecConstant;
  respv::Shader rasterVSSpecConstantFlat;
  respv::Shader rasterPSSpecConstant;
  respv::Shader rasterPSSpecConstantMS;
  respv::Shader rasterPSSpecConstantFlat;
  respv::Shader rasterPSSpecConstantFlatMS;

  // Parses the six embedded modules, in that order. A module that fails
  // says so on standard error and is then refused by every run, so its
  // descriptions keep the ubershader.
  void initialize();

  // The module for a draw: flat when the vertex carries a separate flat
  // colour; multisampled pixel modules for targets of more than one sample.
  const respv::Shader& vertexModule(bool flat) const;
  const respv::Shader& pixelModule(bool flat, bool multisampled) const;
};

}  // namespace Tessel
