// The run-time HLSL compiler of hosts without the DirectX Shader Compiler.
// It offers the compiler's calls in the shape the renderer uses them (class
// and interface identifiers, pinned source blobs, operation results with a
// status and an error buffer, a library linker) over glslang's HLSL front
// end. Only SPIR-V targets ("-spirv") compile; DXIL cannot be produced here,
// so a DXIL compile and every link end in a failed status whose error text
// says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A COM-style result code: negative values are failures.
using PlatHResult = int32_t;
constexpr PlatHResult PLAT_S_OK = 0;
constexpr PlatHResult PLAT_E_FAIL = int32_t(0x80004005u);
constexpr PlatHResult PLAT_E_INVALIDARG = int32_t(0x80070057u);
constexpr PlatHResult PLAT_E_NOINTERFACE = int32_t(0x80004002u);
constexpr PlatHResult PLAT_CLASS_E_CLASSNOTAVAILABLE = int32_t(0x80040111u);

struct PlatGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
bool operator==(const PlatGuid& a, const PlatGuid& b);

// A byte buffer: owned, or pinned (the caller's bytes, not copied; they must
// outlive the blob).
class PlatShaderBlob {
 public:
  static std::shared_ptr<PlatShaderBlob> owned(std::vector<uint8_t> bytes);
  static std::shared_ptr<PlatShaderBlob> pinned(const void* data, size_t size);
  const void* bufferPointer() const { return data; }
  size_t bufferSize() const { return size; }

 private:
  std::vector<uint8_t> storage;
  const void* data = nullptr;
  size_t size = 0;
};
using PlatShaderBlobRef = std::shared_ptr<PlatShaderBlob>;

// What one compile or link produced.
class PlatShaderOperationResult {
 public:
  PlatShaderOperationResult(PlatHResult status, PlatShaderBlobRef result, PlatShaderBlobRef errors);
  PlatHResult getStatus(PlatHResult* status) const;
  // Moves the output out (empty after a failed status).
  PlatHResult getResult(PlatShaderBlobRef* result);
  // The diagnostic text, without a terminating zero; fails when there is none.
  PlatHResult getErrorBuffer(PlatShaderBlobRef* errors) const;

 private:
  PlatHResult status;
  PlatShaderBlobRef result;
  PlatShaderBlobRef errors;
};

class PlatShaderCompilerObject {
 public:
  virtual ~PlatShaderCompilerObject() = default;
};

class PlatShaderCompiler : public PlatShaderCompilerObject {
 public:
  // Compiles `source` for `profile` ("vs_6_3", "ps_6_3", "cs_6_3"; library
  // profiles "lib_..." have no glslang form and fail) with the compiler's
  // command-line arguments. Defines and include handlers are not taken.
  PlatHResult compile(const PlatShaderBlob* source, const wchar_t* sourceName, const wchar_t* entryName,
                      const wchar_t* profile, const wchar_t* const* arguments, uint32_t argumentCount,
                      std::unique_ptr<PlatShaderOperationResult>* result) const;
};

class PlatShaderUtils : public PlatShaderCompilerObject {
 public:
  // Wraps text without copying it. Only code page 0 (the system code page)
  // and UTF-8 (65001) are taken.
  PlatHResult createBlobFromPinned(const void* data, uint32_t size, uint32_t codePage, PlatShaderBlobRef* blob) const;
};

class PlatShaderLinker : public PlatShaderCompilerObject {
 public:
  PlatHResult registerLibrary(const wchar_t* name, const PlatShaderBlob* library);
  // Linking makes DXIL programs, which this host cannot: the status fails.
  PlatHResult link(const wchar_t* entryName, const wchar_t* profile, const wchar_t* const* libraryNames,
                   uint32_t libraryCount, const wchar_t* const* arguments, uint32_t argumentCount,
                   std::unique_ptr<PlatShaderOperationResult>* result);
  uint32_t registeredCount() const { return uint32_t(registered.size()); }

 private:
  std::vector<std::wstring> registered;
};

// The published identifiers of the compiler's classes and interfaces.
extern const PlatGuid PLAT_CLSID_DXC_COMPILER;
extern const PlatGuid PLAT_CLSID_DXC_UTILS;  // the compiler's library class
extern const PlatGuid PLAT_CLSID_DXC_LINKER;
extern const PlatGuid PLAT_IID_DXC_COMPILER;
extern const PlatGuid PLAT_IID_DXC_UTILS;
extern const PlatGuid PLAT_IID_DXC_LINKER;

// Creates an instance of `classId` offering `interfaceId`: the compiler,
// utils or linker object. An unknown class gives
// PLAT_CLASS_E_CLASSNOTAVAILABLE, an interface the class does not offer
// PLAT_E_NOINTERFACE; `object` is then left empty.
PlatHResult plat_shader_create_instance(const PlatGuid& classId, const PlatGuid& interfaceId,
                                        std::unique_ptr<PlatShaderCompilerObject>* object);
