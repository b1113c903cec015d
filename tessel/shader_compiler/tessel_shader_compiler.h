// The renderer's run-time shader compiler: HLSL text to SPIR-V or DXIL, and
// DXIL libraries linked into programs, through the host's shader compiler
// (platform/plat_shader_compiler.h). One object is shared by every shader
// compilation thread; it keeps no per-call state and takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "facet_enums.h"
#include "plat_shader_compiler.h"

namespace Tessel {

// The compiler's class and interface identifiers (the utils class is the
// compiler's library class).
extern const PlatGuid CLSID_DxcCompiler;
extern const PlatGuid CLSID_DxcUtils;
extern const PlatGuid CLSID_DxcLinker;
extern const PlatGuid QAVO_IID_IDxcCompiler;
extern const PlatGuid QAVO_IID_IDxcUtils;
extern const PlatGuid QAVO_IID_IDxcLinker;

class ShaderCompiler {
 public:
  using CreateInstance = PlatHResult (*)(const PlatGuid& classId, const PlatGuid& interfaceId,
                                         std::unique_ptr<PlatShaderCompilerObject>* object);

  // Creates the compiler, then the utils instance. A failure prints one line
  // with the error code; the references not made stay empty and every later
  // call refuses with a line. `create` is the host's instance factory.
  explicit ShaderCompiler(CreateInstance create = plat_shader_create_instance);
  ~ShaderCompiler();
  ShaderCompiler(const ShaderCompiler&) = delete;
  ShaderCompiler& operator=(const ShaderCompiler&) = delete;

  // Compiles `shaderCode` with `entryName` for `profile` into `format`'s
  // bytecode. On success `result` receives the output blob; a failed
  // compilation throws std::runtime_error("Shader compilation error: " and
  // the compiler's diagnostic). A format other than DXIL or SPIR-V compiles
  // nothing and leaves `result` alone.
  void compile(const std::string& shaderCode, const std::wstring& entryName, const std::wstring& profile,
               facet::RenderShaderFormat format, PlatShaderBlobRef* result) const;

  // Links `libraryCount` DXIL libraries, the i-th registered under the i-th
  // name, into one program; a failed link throws as `compile` does.
  void link(const std::wstring& entryName, const std::wstring& profile, const PlatShaderBlobRef* libraries,
            const wchar_t* const* libraryNames, uint32_t libraryCount, PlatShaderBlobRef* result) const;

  // The compiler arguments of one compile, in order; empty for a format that
  // is neither DXIL nor SPIR-V.
  static std::vector<std::wstring> compileArguments(const std::wstring& profile, facet::RenderShaderFormat format);

  // Both references were made.
  bool ready() const { return compiler != nullptr && utils != nullptr; }

 private:
  CreateInstance create;
  std::unique_ptr<PlatShaderCompiler> compiler;
  std::unique_ptr<PlatShaderUtils> utils;
};

}  // namespace Tessel
