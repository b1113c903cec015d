/*
 * Parses the embedded raster modules into the cache and picks one of them for a draw. `initialize`
 * has to run before the lookups are of use, and since they return references to the cache's own
 * members, the cache must outlive whatever holds them.
 */
#include "tessel_optimizer_cache_spirv.h"

#include "shader_blobs.h"

namespace Tessel {

// Each blob goes with the size of the same name; a mismatched pair would make the parser read the
// wrong length.
void OptimizerCacheSPIRV::initialize() {
  rasterVSSpecConstant.parse(RasterVSSpecConstantBlobSPIRV, RasterVSSpecConstantBlobSPIRV_size);
  rasterVSSpecConstantFlat.parse(RasterVSSpecConstantFlatBlobSPIRV, RasterVSSpecConstantFlatBlobSPIRV_size);
  rasterPSSpecConstant.parse(RasterPSSpecConstantBlobSPIRV, RasterPSSpecConstantBlobSPIRV_size);
  rasterPSSpecConstantMS.parse(RasterPSSpecConstantMSBlobSPIRV, RasterPSSpecConstantMSBlobSPIRV_size);
  rasterPSSpecConstantFlat.parse(RasterPSSpecConstantFlatBlobSPIRV, RasterPSSpecConstantFlatBlobSPIRV_size);
  rasterPSSpecConstantFlatMS.parse(RasterPSSpecConstantFlatMSBlobSPIRV, RasterPSSpecConstantFlatMSBlobSPIRV_size);
}

const respv::Shader& OptimizerCacheSPIRV::vertexModule(bool flat) const {
  return flat ? rasterVSSpecConstantFlat : rasterVSSpecConstant;
}

const respv::Shader& OptimizerCacheSPIRV::pixelModule(bool flat, bool multisampled) const {
  if (flat) return multisampled ? rasterPSSpecConstantFlatMS : rasterPSSpecConstantFlat;
  return multisampled ? rasterPSSpecConstantMS : rasterPSSpecConstant;
}

}  // namespace Tessel
