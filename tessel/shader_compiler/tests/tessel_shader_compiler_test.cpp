/*
 * Exercises the run-time shader compiler through the host's own factory, from its argument lists
 * to its error messages. Compiled modules are judged by validationOf, which returns an empty
 * string for a valid module and the reason otherwise, so a failed expectation prints its cause.
 * Failure cases start with a sentinel blob in the result and compare against it afterwards, which
 * shows that the reference was not written. Later tests swap in factories that refuse a single
 * class and compare the lines captured from standard error.
 */
#include "tessel_shader_compiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

using facet::RenderShaderFormat;
using Tessel::ShaderCompiler;

const char* const PixelText =
    "cbuffer Params : register(b0) { float4 tint; };\n"
    "float4 PSMain(float4 color : COLOR0) : SV_TARGET { return color * tint; }\n";
const char* const VertexText =
    "void VSMain(in float4 iPosition : POSITION, out float4 oPosition : SV_POSITION) { oPosition = iPosition; }\n";

// SPIR-V is a stream of 32-bit words, so a size that is not a multiple of 4 is rejected first; the
// bytes are then copied into a word vector, which also gives them the right alignment.
std::string validationOf(const PlatShaderBlobRef& blob) {
  if (blob == nullptr) return "no module";
  if (blob->bufferSize() % 4 != 0) return "not whole words";
  std::vector<uint32_t> words(blob->bufferSize() / 4);
  std::memcpy(words.data(), blob->bufferPointer(), blob->bufferSize());
  // Vulkan 1.0 rules suit the vertex and pixel modules compiled here. A library profile targets
  // SPIR-V 1.4, which this environment does not accept.
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
  std::string messages;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
    messages += m;
    messages += '\n';
  });
  return tools.Validate(words) ? "" : "invalid: " + messages;
}

TEST(ShaderCompilerArguments, FollowFormatAndProfile) {
  struct Case {
    const wchar_t* profile;
    RenderShaderFormat format;
    std::vector<std::wstring> expected;
  };
  // The whole list is compared, so order counts as well as content. DXIL gives the same two
  // arguments for vertex and library profiles, and the unknown format gives an empty list, which
  // `compile` takes as nothing to do.
  const Case cases[] = {
      {L"vs_6_3", RenderShaderFormat::SPIRV, {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
      {L"lib_6_3",
       RenderShaderFormat::SPIRV,
       {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4",
        L"-fspv-extension=SPV_KHR_ray_tracing"}},
      {L"ps_6_3", RenderShaderFormat::SPIRV, {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}},
      {L"cs_6_3", RenderShaderFormat::SPIRV, {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}},
      {L"vs_6_3", RenderShaderFormat::DXIL, {L"-Qstrip_debug", L"-Qstrip_reflect"}},
      {L"lib_6_3", RenderShaderFormat::DXIL, {L"-Qstrip_debug", L"-Qstrip_reflect"}},
      {L"ps_6_3", RenderShaderFormat::UNKNOWN, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShaderCompiler::compileArguments(c.profile, c.format), c.expected)
        << std::string(c.profile, c.profile + wcslen(c.profile)) << " format " << uint32_t(c.format);
  }
}

TEST(ShaderCompiler, CompilesHlslToValidSpirv) {
  ShaderCompiler compiler;
  ASSERT_TRUE(compiler.ready());
  PlatShaderBlobRef pixel, vertex;
  compiler.compile(PixelText, L"PSMain", L"ps_6_3", RenderShaderFormat::SPIRV, &pixel);
  compiler.compile(VertexText, L"VSMain", L"vs_6_3", RenderShaderFormat::SPIRV, &vertex);
  EXPECT_EQ(validationOf(pixel), "");
  EXPECT_EQ(validationOf(vertex), "");
}

TEST(ShaderCompiler, ConcurrentCompilesEachProduceTheirModule) {
  ShaderCompiler compiler;
  // Sized before the threads start, so each one writes its own element and no reallocation moves
  // the elements under them.
  std::vector<PlatShaderBlobRef> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running. Even indices compile the pixel text and odd ones the vertex text, three of each.
    threads.emplace_back([&, i] {
      if (i % 2 == 0) compiler.compile(PixelText, L"PSMain", L"ps_6_3", RenderShaderFormat::SPIRV, &results[i]);
      else compiler.compile(VertexText, L"VSMain", L"vs_6_3", RenderShaderFormat::SPIRV, &results[i]);
    });
  }
  // Joining first makes the threads' writes to `results` visible to the checks below.
  for (std::thread& thread : threads) thread.join();
  for (const PlatShaderBlobRef& result : results) EXPECT_EQ(validationOf(result), "");
}

// What a failed compile or link throws, and that `result` stays untouched.
TEST(ShaderCompiler, FailuresThrowTheCompilersDiagnostic) {
  ShaderCompiler compiler;
  struct Case {
    const char* what;
    std::function<void(PlatShaderBlobRef*)> call;
    const char* diagnostic;
  };
  const wchar_t* names[] = {L"RasterPSEntry", L"RasterPSLibrary"};
  // Arbitrary bytes, not real libraries: the expected diagnostic is about linking itself and not
  // about their contents.
  PlatShaderBlobRef libraries[] = {PlatShaderBlob::owned({1, 2, 3, 4}), PlatShaderBlob::owned({5, 6, 7, 8})};
  // Each case has to fail through the operation's status. A failure of the call itself would print
  // a line and return, and the test would then report that nothing was thrown. Linking no library
  // skips registration and must still reach the link step.
  const Case cases[] = {
      {"syntax error",
       [&](PlatShaderBlobRef* r) {
         compiler.compile("float4 PSMain() : SV_TARGET { return oops; }", L"PSMain", L"ps_6_3",
                          RenderShaderFormat::SPIRV, r);
       },
       "oops"},
      {"missing entry",
       [&](PlatShaderBlobRef* r) { compiler.compile(PixelText, L"Elsewhere", L"ps_6_3", RenderShaderFormat::SPIRV, r); },
       "Elsewhere"},
      {"DXIL target",
       [&](PlatShaderBlobRef* r) { compiler.compile(PixelText, L"PSMain", L"ps_6_3", RenderShaderFormat::DXIL, r); },
       "DXIL output needs the DirectX Shader Compiler"},
      {"SPIR-V library profile",
       [&](PlatShaderBlobRef* r) { compiler.compile(PixelText, L"PSMain", L"lib_6_3", RenderShaderFormat::SPIRV, r); },
       "library profile"},
      {"link of two libraries",
       [&](PlatShaderBlobRef* r) { compiler.link(L"PSMain", L"ps_6_3", libraries, names, 2, r); },
       "linking DXIL libraries"},
      {"link of no library",
       [&](PlatShaderBlobRef* r) { compiler.link(L"PSMain", L"ps_6_3", nullptr, nullptr, 0, r); },
       "linking DXIL libraries"},
  };
  for (const Case& c : cases) {
    PlatShaderBlobRef sentinel = PlatShaderBlob::owned({9});
    // Starts out equal to the sentinel, so any write to the result shows up as a difference after
    // the throw.
    PlatShaderBlobRef result = sentinel;
    try {
      c.call(&result);
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // message begins with the prefix.
      EXPECT_EQ(message.rfind("Shader compilation error: ", 0), 0u) << c.what << ": " << message;
      EXPECT_NE(message.find(c.diagnostic), std::string::npos) << c.what << ": " << message;
    }
    EXPECT_EQ(result, sentinel) << c.what;
  }
}

TEST(ShaderCompiler, UnknownFormatCompilesNothingSilently) {
  ShaderCompiler compiler;
  PlatShaderBlobRef sentinel = PlatShaderBlob::owned({9});
  PlatShaderBlobRef result = sentinel;
  testing::internal::CaptureStderr();
  // Silence is part of the contract here: the empty argument list returns before the compiler is
  // called, with no line printed and no exception.
  compiler.compile(PixelText, L"PSMain", L"ps_6_3", RenderShaderFormat::UNKNOWN, &result);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result, sentinel);
}

// Instance factories that refuse one class, to reach the constructor's and
// the linker's failure lines.
PlatHResult refuseCompiler(const PlatGuid& classId, const PlatGuid& interfaceId,
                           std::unique_ptr<PlatShaderCompilerObject>* object) {
  // The three factories refuse with different codes, so the expected lines also prove that the
  // factory's own code is the one printed.
  if (classId == Tessel::CLSID_DxcCompiler) return PLAT_CLASS_E_CLASSNOTAVAILABLE;
  return plat_shader_create_instance(classId, interfaceId, object);
}
PlatHResult refuseUtils(const PlatGuid& classId, const PlatGuid& interfaceId,
                        std::unique_ptr<PlatShaderCompilerObject>* object) {
  if (classId == Tessel::CLSID_DxcUtils) return PLAT_E_NOINTERFACE;
  return plat_shader_create_instance(classId, interfaceId, object);
}
PlatHResult refuseLinker(const PlatGuid& classId, const PlatGuid& interfaceId,
                         std::unique_ptr<PlatShaderCompilerObject>* object) {
  if (classId == Tessel::CLSID_DxcLinker) return PLAT_E_FAIL;
  return plat_shader_create_instance(classId, interfaceId, object);
}

TEST(ShaderCompiler, MissingInstancesAreReportedAndRefused) {
  struct Case {
    ShaderCompiler::CreateInstance create;
    const char* constructionLine;
    bool ready;
  };
  // Refusing the linker leaves construction silent and the compiler ready, because a linker is
  // first asked for inside `link`.
  const Case cases[] = {
      {refuseCompiler, "DxcCreateInstance(DxcCompiler) failed with error code 0x80040111.\n", false},
      {refuseUtils, "DxcCreateInstance(DxcUtils) failed with error code 0x80004002.\n", false},
      {refuseLinker, "", true},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    ShaderCompiler compiler(c.create);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.constructionLine);
    EXPECT_EQ(compiler.ready(), c.ready);
    // An unready compiler refuses with a printed line and does not throw; the result stays null.
    if (!c.ready) {
      PlatShaderBlobRef result;
      testing::internal::CaptureStderr();
      EXPECT_NO_THROW(compiler.compile(PixelText, L"PSMain", L"ps_6_3", RenderShaderFormat::SPIRV, &result));
      EXPECT_NE(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(result, nullptr);
    }
  }
  // Creating the linker comes before any library is looked at, so null arrays with a count of 0
  // are enough to reach its failure line.
  ShaderCompiler noLinker(refuseLinker);
  PlatShaderBlobRef result;
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(noLinker.link(L"PSMain", L"ps_6_3", nullptr, nullptr, 0, &result));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DxcCreateInstance(DxcLinker) failed with error code 0x80004005.\n");
  EXPECT_EQ(result, nullptr);
}

TEST(ShaderCompiler, UnknownClassOrInterfaceMakesNoInstance) {
  std::unique_ptr<PlatShaderCompilerObject> object;
  // A known class with another class's interface fails on the interface.
  EXPECT_EQ(plat_shader_create_instance(Tessel::CLSID_DxcCompiler, Tessel::QAVO_IID_IDxcUtils, &object),
            PLAT_E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // An interface identifier passed as the class fails on the class, even though the interface
  // itself is a known one.
  EXPECT_EQ(plat_shader_create_instance(Tessel::QAVO_IID_IDxcUtils, Tessel::QAVO_IID_IDxcUtils, &object),
            PLAT_CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
