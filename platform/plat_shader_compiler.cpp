/*
 * Offers compiler, utility and linker objects in the style of the DirectX Shader Compiler, with
 * glslang turning HLSL into SPIR-V behind them. A caller gets an object from
 * plat_shader_create_instance, wraps source text in a blob and passes it to compile, which
 * translates the arguments, parses, links and emits the module. Failures come on two levels: a
 * malformed call gives an error code, while a shader or request that cannot be compiled gives
 * PLAT_S_OK and an operation result whose status is PLAT_E_FAIL and whose error buffer holds the
 * text.
 */
#include "plat_shader_compiler.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <cstring>
#include <mutex>

const PlatGuid PLAT_CLSID_DXC_COMPILER = {0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
const PlatGuid PLAT_CLSID_DXC_UTILS = {0x6245d6af, 0x66e0, 0x48fd, {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};
const PlatGuid PLAT_CLSID_DXC_LINKER = {0xef6a8087, 0xb0ea, 0x4d56, {0x9e, 0x45, 0xd0, 0x7e, 0x1a, 0x8b, 0x78, 0x06}};
const PlatGuid PLAT_IID_DXC_COMPILER = {0x8c210bf3, 0x011f, 0x4422, {0x8d, 0x70, 0x6f, 0x9a, 0xcb, 0x8d, 0xb6, 0x17}};
const PlatGuid PLAT_IID_DXC_UTILS = {0x4605c4cb, 0x2019, 0x492a, {0xad, 0xa4, 0x65, 0xf2, 0x0b, 0xb7, 0xd6, 0x7f}};
const PlatGuid PLAT_IID_DXC_LINKER = {0xf1b5be2a, 0x62dd, 0x4327, {0xa1, 0xc2, 0x42, 0xac, 0x1e, 0x1e, 0x78, 0xe6}};

bool operator==(const PlatGuid& a, const PlatGuid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof(a.data4)) == 0;
}

// The bytes are moved into the blob first and the pointer taken afterwards, because `data` points
// into `storage`. Changing `storage` later would leave that pointer dangling.
std::shared_ptr<PlatShaderBlob> PlatShaderBlob::owned(std::vector<uint8_t> bytes) {
  auto blob = std::make_shared<PlatShaderBlob>();
  blob->storage = std::move(bytes);
  blob->data = blob->storage.data();
  blob->size = blob->storage.size();
  return blob;
}

// Nothing is copied: the caller must keep the memory alive and unchanged for as long as any
// reference to the blob is used.
std::shared_ptr<PlatShaderBlob> PlatShaderBlob::pinned(const void* data, size_t size) {
  auto blob = std::make_shared<PlatShaderBlob>();
  blob->data = data;
  blob->size = size;
  return blob;
}

PlatShaderOperationResult::PlatShaderOperationResult(PlatHResult status, PlatShaderBlobRef result,
                                                     PlatShaderBlobRef errors)
    : status(status), result(std::move(result)), errors(std::move(errors)) {}

PlatHResult PlatShaderOperationResult::getStatus(PlatHResult* out) const {
  if (out == nullptr) return PLAT_E_INVALIDARG;
  *out = status;
  return PLAT_S_OK;
}

// Hands the blob over instead of sharing it, so a second call still returns PLAT_S_OK but gives a
// null blob. After a failed compile the first call gives null too, so check getStatus before using
// it.
PlatHResult PlatShaderOperationResult::getResult(PlatShaderBlobRef* out) {
  if (out == nullptr) return PLAT_E_INVALIDARG;
  *out = std::move(result);
  result.reset();
  return PLAT_S_OK;
}

// Returns PLAT_E_FAIL when there is no error text, which is the normal case after a successful
// compile. Unlike getResult it leaves the buffer in place and can be called again.
PlatHResult PlatShaderOperationResult::getErrorBuffer(PlatShaderBlobRef* out) const {
  if (out == nullptr || errors == nullptr) return PLAT_E_FAIL;
  *out = errors;
  return PLAT_S_OK;
}

namespace {

// Characters outside ASCII each become '?', so a source name may look different in messages, and
// an entry name with such characters will not match its function. Null gives an empty string.
std::string narrow(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) out.push_back(*text < 0x80 ? char(*text) : '?');
  return out;
}

// The error blob holds just the characters, with no terminating zero, so readers must go by its
// size.
std::unique_ptr<PlatShaderOperationResult> failure(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  return std::make_unique<PlatShaderOperationResult>(PLAT_E_FAIL, nullptr, PlatShaderBlob::owned(std::move(bytes)));
}

// glslang keeps process-wide tables; they are made once and kept.
void initialiseGlslang() {
  // call_once makes other threads wait until the first initialisation has finished, so none of
  // them reaches the parser with half-built tables.
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

// Splits a profile at its first underscore and accepts only major version 6. For "ps_6_0" the
// underscore is at 2, the length 6 meets the minimum of 2 + 4, and the character at 3 is '6',
// giving the fragment stage. "ps_5_0" fails on the version and "ps_6" on the length. The minor
// version is not checked. On failure `why` is set and `stage` is left alone.
bool stageOfProfile(const std::string& profile, EShLanguage* stage, std::string* why) {
  const size_t underscore = profile.find('_');
  const std::string kind = profile.substr(0, underscore);
  if (underscore == std::string::npos || profile.size() < underscore + 4 || profile[underscore + 1] != '6') {
    *why = "unknown target profile '" + profile + "'";
    return false;
  }
  if (kind == "vs") *stage = EShLangVertex;
  else if (kind == "ps") *stage = EShLangFragment;
  else if (kind == "cs") *stage = EShLangCompute;
  else if (kind == "gs") *stage = EShLangGeometry;
  else if (kind == "hs") *stage = EShLangTessControl;
  else if (kind == "ds") *stage = EShLangTessEvaluation;
  else if (kind == "lib") {
    *why = "library profile '" + profile + "' cannot be compiled: glslang's HLSL front end makes whole programs only";
    return false;
  } else {
    *why = "unknown target profile '" + profile + "'";
    return false;
  }
  return true;
}

}  // namespace

// Checks run from cheap to costly: pointers, arguments, output format, profile, and only then
// glslang. `sourceName` may be null, as it serves only to label messages. Whenever PLAT_S_OK is
// returned, *result has been filled in, with either a module or an error text.
PlatHResult PlatShaderCompiler::compile(const PlatShaderBlob* source, const wchar_t* sourceName,
                                        const wchar_t* entryName, const wchar_t* profile,
                                        const wchar_t* const* arguments, uint32_t argumentCount,
                                        std::unique_ptr<PlatShaderOperationResult>* result) const {
  if (source == nullptr || result == nullptr || entryName == nullptr || profile == nullptr ||
      (argumentCount != 0 && arguments == nullptr)) {
    return PLAT_E_INVALIDARG;
  }
  bool spirv = false;
  bool invertY = false;
  auto messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
  glslang::EShTargetClientVersion client = glslang::EShTargetVulkan_1_0;
  glslang::EShTargetLanguageVersion target = glslang::EShTargetSpv_1_0;
  // Arguments apply in order, so the last -fspv-target-env wins; without one the target is Vulkan
  // 1.0 with SPIR-V 1.0. An unrecognised argument stops the compile instead of being dropped,
  // since ignoring it could silently change the shader.
  for (uint32_t i = 0; i < argumentCount; ++i) {
    const std::string argument = narrow(arguments[i]);
    if (argument == "-spirv") {
      spirv = true;
    } else if (argument == "-Qstrip_debug" || argument == "-Qstrip_reflect") {
      // Nothing to strip: no debug or reflection data is written.
    } else if (argument == "-fvk-use-dx-layout") {
      // Combining enum flags yields an integer, hence the cast back to EShMessages.
      messages = EShMessages(messages | EShMsgHlslOffsets);
    } else if (argument == "-fvk-invert-y") {
      invertY = true;
    } else if (argument == "-fspv-target-env=vulkan1.0") {
      client = glslang::EShTargetVulkan_1_0;
      target = glslang::EShTargetSpv_1_0;
    } else if (argument == "-fspv-target-env=vulkan1.1") {
      client = glslang::EShTargetVulkan_1_1;
      target = glslang::EShTargetSpv_1_3;
    } else if (argument == "-fspv-target-env=vulkan1.1spirv1.4") {
      client = glslang::EShTargetVulkan_1_1;
      target = glslang::EShTargetSpv_1_4;
    } else if (argument.rfind("-fspv-extension=", 0) == 0) {
      // glslang declares the extensions a module uses by itself.
    } else {
      *result = failure("unknown compiler argument '" + argument + "'");
      return PLAT_S_OK;
    }
  }
  // Tested after the loop so that -spirv may stand anywhere among the arguments.
  if (!spirv) {
    *result = failure("DXIL output needs the DirectX Shader Compiler, which this build does not have; "
                      "only SPIR-V targets (-spirv) compile here");
    return PLAT_S_OK;
  }
  EShLanguage stage = EShLangVertex;
  std::string why;
  if (!stageOfProfile(narrow(profile), &stage, &why)) {
    *result = failure(why);
    return PLAT_S_OK;
  }

  initialiseGlslang();
  const std::string entry = narrow(entryName);
  const std::string name = narrow(sourceName);
  // The source need not end in a zero, so its length goes along. glslang keeps these pointers
  // instead of copying the text, so `source`, `length`, `names` and `name` must all outlive the
  // parse.
  const char* text = static_cast<const char*>(source->bufferPointer());
  const int length = int(source->bufferSize());
  const char* names[] = {name.c_str()};
  glslang::TShader shader(stage);
  shader.setStringsWithLengthsAndNames(&text, &length, names, 1);
  // One name is the entry point in the SPIR-V module, the other the HLSL function to start from.
  // Giving both the same value lets the pipeline refer to the shader by its source name.
  shader.setEntryPoint(entry.c_str());
  shader.setSourceEntryPoint(entry.c_str());
  shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, client);
  shader.setEnvTarget(glslang::EShTargetSpv, target);
  shader.setInvertY(invertY);
  if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
    *result = failure(shader.getInfoLog());
    return PLAT_S_OK;
  }
  // Declared after `shader` so that it is destroyed first: glslang requires a program to go before
  // the shaders linked into it.
  glslang::TProgram program;
  program.addShader(&shader);
  // glslang only warns when the entry function is missing, and makes an
  // empty one in its place.
  if (!program.link(messages) || std::strstr(program.getInfoLog(), "Entry point not found") != nullptr) {
    *result = failure(std::string(shader.getInfoLog()) + program.getInfoLog() + "entry point: " + entry);
    return PLAT_S_OK;
  }
  std::vector<unsigned int> words;
  glslang::SpvOptions options;
  // This is why -Qstrip_debug can be accepted above without doing anything.
  options.stripDebugInfo = true;
  options.disableOptimizer = false;  // HLSL needs glslang's legalisation passes
  glslang::GlslangToSpv(*program.getIntermediate(stage), words, &options);
  // SPIR-V is a stream of 32-bit words, copied here in host byte order: 100 words make a blob of
  // 400 bytes.
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  *result = std::make_unique<PlatShaderOperationResult>(PLAT_S_OK, PlatShaderBlob::owned(std::move(bytes)), nullptr);
  return PLAT_S_OK;
}

PlatHResult PlatShaderUtils::createBlobFromPinned(const void* data, uint32_t size, uint32_t codePage,
                                                  PlatShaderBlobRef* blob) const {
  // A null pointer is accepted only with size 0, which makes an empty blob. The memory is borrowed
  // as in PlatShaderBlob::pinned, so it must outlive the blob.
  if (blob == nullptr || (data == nullptr && size != 0)) return PLAT_E_INVALIDARG;
  if (codePage != 0 && codePage != 65001) return PLAT_E_INVALIDARG;
  *blob = PlatShaderBlob::pinned(data, size);
  return PLAT_S_OK;
}

// The library blob is checked for null but not held, so the caller may let go of it after the
// call.
PlatHResult PlatShaderLinker::registerLibrary(const wchar_t* name, const PlatShaderBlob* library) {
  if (name == nullptr || library == nullptr) return PLAT_E_INVALIDARG;
  registered.emplace_back(name);
  return PLAT_S_OK;
}

PlatHResult PlatShaderLinker::link(const wchar_t* entryName, const wchar_t* profile, const wchar_t* const* libraryNames,
                                   uint32_t libraryCount, const wchar_t* const* arguments, uint32_t argumentCount,
                                   std::unique_ptr<PlatShaderOperationResult>* result) {
  // Only a malformed call gives an error code. A well-formed one returns PLAT_S_OK with the
  // refusal inside *result, as compile does, so callers must look at the status there.
  if (result == nullptr || (libraryCount != 0 && libraryNames == nullptr)) return PLAT_E_INVALIDARG;
  *result = failure("linking DXIL libraries needs the DirectX Shader Compiler, which this build does not have");
  return PLAT_S_OK;
}

PlatHResult plat_shader_create_instance(const PlatGuid& classId, const PlatGuid& interfaceId,
                                        std::unique_ptr<PlatShaderCompilerObject>* object) {
  if (object == nullptr) return PLAT_E_INVALIDARG;
  // Cleared first, so every failure below leaves the caller with a null object and not an earlier
  // one.
  object->reset();
  if (classId == PLAT_CLSID_DXC_COMPILER) {
    // Each class answers to its own interface only: the compiler class asked for with the utils
    // interface gives PLAT_E_NOINTERFACE, while an unknown class gives
    // PLAT_CLASS_E_CLASSNOTAVAILABLE whatever the interface.
    if (!(interfaceId == PLAT_IID_DXC_COMPILER)) return PLAT_E_NOINTERFACE;
    *object = std::make_unique<PlatShaderCompiler>();
  } else if (classId == PLAT_CLSID_DXC_UTILS) {
    if (!(interfaceId == PLAT_IID_DXC_UTILS)) return PLAT_E_NOINTERFACE;
    *object = std::make_unique<PlatShaderUtils>();
  } else if (classId == PLAT_CLSID_DXC_LINKER) {
    if (!(interfaceId == PLAT_IID_DXC_LINKER)) return PLAT_E_NOINTERFACE;
    *object = std::make_unique<PlatShaderLinker>();
  } else {
    return PLAT_CLASS_E_CLASSNOTAVAILABLE;
  }
  return PLAT_S_OK;
}
