// The embedded GPU programs as the device takes them: the form that matches
// the render interface's shader format, with its byte count.
#pragma once

#include <cstdint>

#include "facet_enums.h"
#include "shader_blobs.h"

namespace Tessel {

struct ShaderBlob {
  const uint8_t* data = nullptr;
  uint64_t size = 0;

  bool empty() const { return data == nullptr || size == 0; }
};

// The blob of `name` in `format`: the SPIR-V module for the Vulkan back end,
// the DXIL container for Direct3D 12. A build without the DXIL forms returns
// an empty blob for DXIL and says so once on standard error, naming the
// program; an unknown format gives an empty blob as well.
ShaderBlob selectShaderBlob(const char* name, facet::RenderShaderFormat format, const uint8_t* spirv,
                            uint64_t spirvSize, const uint8_t* dxil, uint64_t dxilSize);

// The blob of the embedded program called `name` in `format`, as
// selectShaderBlob gives it; empty when this build has no such program.
ShaderBlob findShaderBlob(const char* name, facet::RenderShaderFormat format);

}  // namespace Tessel

// The blob of the embedded program NAME (an identifier, e.g. IdleCS) in FORMAT.
#if DOV_SHADERS_HAVE_DXIL
#define TESSEL_SHADER_BLOB(NAME, FORMAT)                                                               \
  ::Tessel::selectShaderBlob(#NAME, FORMAT, NAME##BlobSPIRV, NAME##BlobSPIRV_size, NAME##BlobDXIL, \
                             NAME##BlobDXIL_size)
#else
#define TESSEL_SHADER_BLOB(NAME, FORMAT) \
  ::Tessel::selectShaderBlob(#NAME, FORMAT, NAME##BlobSPIRV, NAME##BlobSPIRV_size, nullptr, 0)
#endif
