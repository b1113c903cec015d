// Changes glslang's SPIR-V where its HLSL front end cannot say what the
// renderer's programs need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shader_tool {

// Storage images that a program only writes get the format Unknown: glslang
// derives the format from the element type (float4 becomes Rgba32f), but the
// renderer writes those programs' outputs into 8-bit and 16-bit targets and
// buffer views of the pixel size (R8, R16 or R32 unsigned).
// Adds the StorageImageWriteWithoutFormat capability when anything changed.
// Images the program also reads keep their format (reading without a format
// is an optional feature the software driver lacks). Returns the number of
// image types changed, or -1 with `error` set.
int writeOnlyImagesWithoutFormat(std::vector<uint32_t>& words, std::string& error);

// Dual-source blending: glslang gives a pixel program's second colour output
// Location 1, where the blend's second source must be Location 0, Index 1.
// Returns the number of outputs changed (0 or 1), or -1 with `error` set.
int secondOutputAsBlendSource(std::vector<uint32_t>& words, std::string& error);

// Non-uniform resource indexing, which glslang's HLSL front end lacks: every
// access into an array of images, samplers or buffers by an index that is not
// a constant, the load through it and the sampled image made from that load
// are decorated NonUniform, with the capabilities and the extension that
// allow it. Returns the number of accesses marked, or -1 with `error` set.
int markNonUniformResourceAccesses(std::vector<uint32_t>& words, std::string& error);

}  // namespace shader_tool
