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

}  // namespace shader_tool
