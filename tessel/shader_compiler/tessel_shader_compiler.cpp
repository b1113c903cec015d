/*
 * Turns HLSL text into SPIR-V or DXIL, and DXIL libraries into a program, through instances
 * obtained from a factory function. The constructor makes the compiler and utils objects once,
 * while each link makes its own linker. Failures take two routes: a call that cannot be carried
 * out prints a line and returns, and an operation that ran but reports a failed status throws with
 * its diagnostic. The output blob is fetched after that status check, so neither route writes the
 * caller's result.
 */
#include "tessel_shader_compiler.h"

#include <cstdio>
#include <stdexcept>

namespace Tessel {

const PlatGuid CLSID_DxcCompiler = {0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
const PlatGuid CLSID_DxcUtils = {0x6245d6af, 0x66e0, 0x48fd, {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};
const PlatGuid CLSID_DxcLinker = {0xef6a8087, 0xb0ea, 0x4d56, {0x9e, 0x45, 0xd0, 0x7e, 0x1a, 0x8b, 0x78, 0x06}};
const PlatGuid QAVO_IID_IDxcCompiler = {0x8c210bf3, 0x011f, 0x4422, {0x8d, 0x70, 0x6f, 0x9a, 0xcb, 0x8d, 0xb6, 0x17}};
const PlatGuid QAVO_IID_IDxcUtils = {0x4605c4cb, 0x2019, 0x492a, {0xad, 0xa4, 0x65, 0xf2, 0x0b, 0xb7, 0xd6, 0x7f}};
const PlatGuid QAVO_IID_IDxcLinker = {0xf1b5be2a, 0x62dd, 0x4327, {0xa1, 0xc2, 0x42, 0xac, 0x1e, 0x1e, 0x78, 0xe6}};

namespace {

// Goes through uint32_t first because the result is negative on failure: widened directly to a
// 64-bit unsigned long, 0x80004005 would print as FFFFFFFF80004005.
unsigned long code(PlatHResult result) { return static_cast<unsigned long>(static_cast<uint32_t>(result)); }

// Makes an instance and hands it over as T, or returns null with the reason in `result`.
template <typename T>
std::unique_ptr<T> createAs(ShaderCompiler::CreateInstance create, const PlatGuid& classId, const PlatGuid& interfaceId,
                            PlatHResult* result) {
  std::unique_ptr<PlatShaderCompilerObject> object;
  *result = create(classId, interfaceId, &object);
  if (*result < 0) return nullptr;
  // The cast also gives null when the factory reports success without an object, so that case ends
  // as a missing interface too.
  T* typed = dynamic_cast<T*>(object.get());
  if (typed == nullptr) {
    *result = PLAT_E_NOINTERFACE;
    return nullptr;
  }
  // Ownership moves only after the cast has succeeded; on the earlier returns `object` still owns
  // the instance and destroys it.
  object.release();
  return std::unique_ptr<T>(typed);
}

// Throws the compiler's diagnostic when the operation's status is a failure.
void checkResultForError(const PlatShaderOperationResult& operation) {
  // Starts as a failure, so a getStatus that writes nothing is not taken for success.
  PlatHResult status = PLAT_E_FAIL;
  operation.getStatus(&status);
  if (status >= 0) return;
  PlatShaderBlobRef errors;
  if (operation.getErrorBuffer(&errors) < 0 || errors == nullptr) {
    throw std::runtime_error("Failed to get shader compiler error");
  }
  std::string text(errors->bufferSize() + 1, '\0');
  if (errors->bufferSize() != 0) text.assign(static_cast<const char*>(errors->bufferPointer()), errors->bufferSize());
  // Passing through c_str() cuts the text at the first NUL, so a terminator counted in the blob's
  // size stays out of the message. An empty blob gives an empty diagnostic.
  throw std::runtime_error("Shader compilation error: " + std::string(text.c_str()));
}

}  // namespace

ShaderCompiler::ShaderCompiler(CreateInstance create) : create(create) {
  PlatHResult result = PLAT_S_OK;
  compiler = createAs<PlatShaderCompiler>(create, CLSID_DxcCompiler, QAVO_IID_IDxcCompiler, &result);
  if (compiler == nullptr) {
    std::fprintf(stderr, "DxcCreateInstance(DxcCompiler) failed with error code 0x%lX.\n", code(result));
    // Utils is not tried after this, so a failed construction prints one line, not two.
    return;
  }
  utils = createAs<PlatShaderUtils>(create, CLSID_DxcUtils, QAVO_IID_IDxcUtils, &result);
  if (utils == nullptr) {
    std::fprintf(stderr, "DxcCreateInstance(DxcUtils) failed with error code 0x%lX.\n", code(result));
  }
}

// Releases the compiler before utils; the default member order would do the reverse.
ShaderCompiler::~ShaderCompiler() {
  compiler.reset();
  utils.reset();
}

std::vector<std::wstring> ShaderCompiler::compileArguments(const std::wstring& profile,
                                                           facet::RenderShaderFormat format) {
  std::vector<std::wstring> arguments;
  if (format == facet::RenderShaderFormat::DXIL) {
    arguments = {L"-Qstrip_debug", L"-Qstrip_reflect"};
  } else if (format == facet::RenderShaderFormat::SPIRV) {
    arguments = {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"};
    // Matches anywhere in the profile name. Vulkan's clip-space y points the opposite way to
    // Direct3D's, so vertex output is inverted here and the HLSL can stay the same for both.
    if (profile.find(L"vs") != std::wstring::npos) {
      arguments.push_back(L"-fvk-invert-y");
    } else if (profile.find(L"lib") != std::wstring::npos) {
      // The ray tracing extension requires SPIR-V 1.4, which the default target does not provide.
      arguments.push_back(L"-fspv-target-env=vulkan1.1spirv1.4");
      arguments.push_back(L"-fspv-extension=SPV_KHR_ray_tracing");
    }
  }
  return arguments;
}

void ShaderCompiler::compile(const std::string& shaderCode, const std::wstring& entryName,
                             const std::wstring& profile, facet::RenderShaderFormat format,
                             PlatShaderBlobRef* result) const {
  if (!ready()) {
    std::fprintf(stderr, "The shader compiler was not created: nothing compiled.\n");
    return;
  }
  PlatShaderBlobRef source;
  // A pinned blob refers to the caller's text without copying it, so `shaderCode` must stay
  // unchanged until the compile returns.
  PlatHResult created = utils->createBlobFromPinned(shaderCode.data(), uint32_t(shaderCode.size()), 0, &source);
  if (created < 0) {
    std::fprintf(stderr, "CreateBlobFromPinned failed with error code 0x%lX.\n", code(created));
    return;
  }
  const std::vector<std::wstring> arguments = compileArguments(profile, format);
  if (arguments.empty()) return;
  // These pointers borrow from `arguments`, which has to outlive the compile call.
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& argument : arguments) pointers.push_back(argument.c_str());

  std::unique_ptr<PlatShaderOperationResult> operation;
  PlatHResult called = compiler->compile(source.get(), L"", entryName.c_str(), profile.c_str(), pointers.data(),
                                         uint32_t(pointers.size()), &operation);
  if (called < 0 || operation == nullptr) {
    // A successful call that yields no operation is reported as a general failure instead of code
    // 0.
    std::fprintf(stderr, "Compile failed with error code 0x%lX.\n", code(called < 0 ? called : PLAT_E_FAIL));
    return;
  }
  checkResultForError(*operation);
  operation->getResult(result);
}

void ShaderCompiler::link(const std::wstring& entryName, const std::wstring& profile,
                          const PlatShaderBlobRef* libraries, const wchar_t* const* libraryNames,
                          uint32_t libraryCount, PlatShaderBlobRef* result) const {
  PlatHResult created = PLAT_S_OK;
  // A fresh linker for each call keeps one link's registered names out of another's. This needs
  // only `create`, so linking does not depend on ready().
  std::unique_ptr<PlatShaderLinker> linker =
      createAs<PlatShaderLinker>(create, CLSID_DxcLinker, QAVO_IID_IDxcLinker, &created);
  if (linker == nullptr) {
    std::fprintf(stderr, "DxcCreateInstance(DxcLinker) failed with error code 0x%lX.\n", code(created));
    return;
  }
  for (uint32_t i = 0; i < libraryCount; ++i) {
    PlatHResult registered = linker->registerLibrary(libraryNames[i], libraries[i].get());
    if (registered < 0) {
      std::fprintf(stderr, "RegisterLibrary failed with error code 0x%lX.\n", code(registered));
      return;
    }
  }
  std::unique_ptr<PlatShaderOperationResult> operation;
  PlatHResult called =
      linker->link(entryName.c_str(), profile.c_str(), libraryNames, libraryCount, nullptr, 0, &operation);
  if (called < 0 || operation == nullptr) {
    std::fprintf(stderr, "Link failed with error code 0x%lX.\n", code(called < 0 ? called : PLAT_E_FAIL));
    return;
  }
  checkResultForError(*operation);
  operation->getResult(result);
}

}  // namespace Tessel
