/*
 * Picks an embedded GPU program's bytes for the device's shader format, either from pointers given
 * by the caller or by comparing a name with the program list.
 */
#include "tessel_shader_blob.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace Tessel {

ShaderBlob selectShaderBlob(const char* name, facet::RenderShaderFormat format, const uint8_t* spirv,
                            uint64_t spirvSize, const uint8_t* dxil, uint64_t dxilSize) {
  switch (format) {
    case facet::RenderShaderFormat::SPIRV:
      return {spirv, spirvSize};
    case facet::RenderShaderFormat::DXIL:
      if (dxil == nullptr || dxilSize == 0) {
        static std::atomic<bool> said{false};
        // The exchange returns the old value, so one thread prints even when several arrive
        // together, and later programs stay quiet.
        if (!said.exchange(true)) {
          std::fprintf(stderr,
                       "[shaders] this build carries no DXIL programs (no DirectX Shader Compiler where it was "
                       "built): %s and every other program cannot be created on Direct3D 12.\n",
                       name);
          std::fflush(stderr);
        }
        return {};
      }
      return {dxil, dxilSize};
    default:
      return {};
  }
}

ShaderBlob findShaderBlob(const char* name, facet::RenderShaderFormat format) {
// Expands to one comparison per listed program; `name` must not be null, since strcmp reads it.
#define TESSEL_FIND_PROGRAM(program) \
  if (std::strcmp(name, #program) == 0) return TESSEL_SHADER_BLOB(program, format);
  DOV_SHADER_PROGRAMS(TESSEL_FIND_PROGRAM)
#undef TESSEL_FIND_PROGRAM
  return {};
}

}  // namespace Tessel
