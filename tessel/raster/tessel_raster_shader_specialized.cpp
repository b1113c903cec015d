/*
 * Builds one specialised raster pipeline from a shader description. The description's words are
 * either fed as constants to the SPIR-V optimiser or written into generated HLSL that is compiled
 * and linked with precompiled libraries. Whichever path runs yields a vertex and a pixel shader,
 * which are then joined with fixed-function state decoded from the same words. Each failure that
 * is detected prints one line and ends in a null result, so a caller must check for null. The
 * SPIR-V path keeps its working buffers per thread.
 */
#include "tessel_raster_shader.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "re-spirv.h"
#include "shader_blobs.h"
#include "tessel_optimizer_cache_spirv.h"
#include "tessel_shader_blob.h"
#include "tessel_shader_compiler.h"

namespace Tessel {

namespace {

constexpr uint32_t FlagSmoothColorOnly = 1u << 3;  // no separate flat colour
constexpr uint32_t FlagCulling = 1u << 2;
constexpr uint32_t FlagNoDepthClip = 1u << 1;
constexpr uint32_t FlagHDR = 1u << 29;

constexpr uint32_t CycleOne = 0;
constexpr uint32_t CycleTwo = 1;
constexpr uint32_t CycleCopy = 2;

// The blender of one cycle reads the framebuffer colour when a memory input
// (1) is not multiplied away by the zero (3) input it pairs with.
bool cycleReadsMemory(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
  // Each product needs its own test, since either one alone can bring the framebuffer in. With p =
  // 1, a = 3, m = 0, b = 0 the memory input is multiplied by zero and the result is false; with p
  // = 0, a = 0, m = 1, b = 0 the second product still reads memory and the result is true.
  return (p == 1 && a != 3) || (m == 1 && b != 3);
}

// What a compilation thread keeps from shader to shader: the five constants
// (ids 0 to 4, in that order) and the buffers of the specialised modules.
struct ThreadSpecialization {
  bool specConstantsSetup = false;
  std::vector<respv::SpecConstant> specConstants;
  std::vector<uint8_t> optimizedVS;
  std::vector<uint8_t> optimizedPS;
};
// One copy per thread lets several threads specialise at once without a lock. The contents last
// only until the same thread specialises its next shader, so nothing may keep a pointer into the
// two module buffers.
thread_local ThreadSpecialization threadSpecialization;

void cannotBuild(const ShaderDescription& description, const char* why) {
  std::fprintf(stderr, "[raster shader] the specialised shader of description %016" PRIx64 " cannot be built: %s\n",
               description.hash(), why);
  std::fflush(stderr);
}

// Writes the five description words into the thread's constants, then runs the optimiser over one
// vertex and one pixel module. The output pointers are assigned only after both runs have
// succeeded, so on false the caller's shaders are untouched.
bool specializeSPIRV(const ShaderDescription& description, bool multisampled, const OptimizerCacheSPIRV& modules,
                     facet::RenderDevice* device, std::unique_ptr<facet::RenderShader>* vertexShader,
                     std::unique_ptr<facet::RenderShader>* pixelShader) {
  ThreadSpecialization& t = threadSpecialization;
  if (!t.specConstantsSetup) {
    t.specConstants.clear();
    // The id of each entry equals its position, which is what lets the assignments below address a
    // constant by index. The list is filled once per thread; later calls overwrite only the
    // values.
    for (uint32_t id = 0; id < 5; ++id) t.specConstants.push_back({id, {0}});
    t.specConstantsSetup = true;
  }
  t.specConstants[0].values[0] = description.omL;
  t.specConstants[1].values[0] = description.omH;
  t.specConstants[2].values[0] = description.ccL;
  t.specConstants[3].values[0] = description.ccH;
  t.specConstants[4].values[0] = description.flags;
  // The flat colour is a separate shader input unless the flag rules it out, so both modules must
  // be picked with the same value or their interfaces would not match.
  const bool flat = (description.flags & FlagSmoothColorOnly) == 0;
  // A module the optimiser could not finish still holds removed words: it
  // is never handed to the driver.
  if (!respv::Optimizer::run(modules.vertexModule(flat), t.specConstants.data(), 5, t.optimizedVS) ||
      !respv::Optimizer::run(modules.pixelModule(flat, multisampled), t.specConstants.data(), 5, t.optimizedPS)) {
    cannotBuild(description, "the SPIR-V optimiser refused it");
    return false;
  }
  *vertexShader =
      device->createShader(t.optimizedVS.data(), t.optimizedVS.size(), "VSMain", facet::RenderShaderFormat::SPIRV);
  *pixelShader =
      device->createShader(t.optimizedPS.data(), t.optimizedPS.size(), "PSMain", facet::RenderShaderFormat::SPIRV);
  return true;
}

// Generates both texts, compiles each as a library, and links each with its precompiled
// counterpart into a final vs_6_3 or ps_6_3 program. The generated text only declares RasterVS and
// RasterPS, so their bodies have to come from the link.
bool compileAndLinkDXIL(const ShaderDescription& description, bool multisampled, const ShaderCompiler& compiler,
                        facet::RenderDevice* device, std::unique_ptr<facet::RenderShader>* vertexShader,
                        std::unique_ptr<facet::RenderShader>* pixelShader) {
  const auto format = facet::RenderShaderFormat::DXIL;
  const auto [vertexText, pixelText] = RasterShader::generateShaderText(description, multisampled);
  try {
    PlatShaderBlobRef vertexCompiled, pixelCompiled;
    compiler.compile(vertexText, L"VSMain", L"lib_6_3", format, &vertexCompiled);
    compiler.compile(pixelText, L"PSMain", L"lib_6_3", format, &pixelCompiled);
    const ShaderBlob vertexLibrary = findShaderBlob("RasterVSLibrary", format);
    // This is where multisampling takes effect on the DXIL path: the generated text is the same
    // either way, and only the library it is linked with differs.
    const ShaderBlob pixelLibrary = findShaderBlob(multisampled ? "RasterPSLibraryMS" : "RasterPSLibrary", format);
    if (vertexCompiled == nullptr || pixelCompiled == nullptr || vertexLibrary.empty() || pixelLibrary.empty()) {
      cannotBuild(description, "the DXIL raster libraries or the compiled texts are missing");
      return false;
    }
    // Libraries and names are parallel arrays: the compiled text comes first and the precompiled
    // library second, and the count of 2 given to the linker covers both.
    const PlatShaderBlobRef vertexLibraries[] = {vertexCompiled,
                                                 PlatShaderBlob::pinned(vertexLibrary.data, vertexLibrary.size)};
    const PlatShaderBlobRef pixelLibraries[] = {pixelCompiled,
                                                PlatShaderBlob::pinned(pixelLibrary.data, pixelLibrary.size)};
    const wchar_t* vertexNames[] = {L"RasterVSEntry", L"RasterVSLibrary"};
    const wchar_t* pixelNames[] = {L"RasterPSEntry", L"RasterPSLibrary"};
    PlatShaderBlobRef vertexLinked, pixelLinked;
    compiler.link(L"VSMain", L"vs_6_3", vertexLibraries, vertexNames, 2, &vertexLinked);
    compiler.link(L"PSMain", L"ps_6_3", pixelLibraries, pixelNames, 2, &pixelLinked);
    if (vertexLinked == nullptr || pixelLinked == nullptr) {
      cannotBuild(description, "the raster programs could not be linked");
      return false;
    }
    *vertexShader = device->createShader(vertexLinked->bufferPointer(), vertexLinked->bufferSize(), "VSMain", format);
    *pixelShader = device->createShader(pixelLinked->bufferPointer(), pixelLinked->bufferSize(), "PSMain", format);
  } catch (const std::runtime_error& error) {
    // A std::runtime_error thrown while compiling or linking becomes an ordinary build failure
    // here; exceptions of unrelated types pass on to the caller.
    cannotBuild(description, error.what());
    return false;
  }
  return true;
}

}  // namespace

RasterShader::RasterShader(const ShaderDescription& description, facet::RenderDevice* device,
                           std::unique_ptr<facet::RenderPipeline> pipeline)
    : description(description), device(device), pipeline(std::move(pipeline)) {}

// Checks its inputs, makes the two shaders by the path the format selects, decodes the
// fixed-function state and creates the pipeline. The shaders are local and are released on return;
// only the pipeline lives on in the result.
std::unique_ptr<RasterShader> RasterShader::build(
    facet::RenderDevice* device, const ShaderDescription& description, const facet::RenderPipelineLayout* pipelineLayout,
    facet::RenderShaderFormat shaderFormat, const facet::RenderMultisampling& multisampling,
    const ShaderCompiler& shaderCompiler, const OptimizerCacheSPIRV& optimizerCache) {
  if (device == nullptr || pipelineLayout == nullptr) {
    cannotBuild(description, "the cache has no device or ubershader layout yet");
    return nullptr;
  }
  const bool multisampled = multisampling.sampleCount > 1;
  std::unique_ptr<facet::RenderShader> vertexShader, pixelShader;
  bool built = false;
  if (shaderFormat == facet::RenderShaderFormat::SPIRV) {
    built = specializeSPIRV(description, multisampled, optimizerCache, device, &vertexShader, &pixelShader);
  } else if (shaderFormat == facet::RenderShaderFormat::DXIL) {
    built = compileAndLinkDXIL(description, multisampled, shaderCompiler, device, &vertexShader, &pixelShader);
  } else {
    cannotBuild(description, "the device's shader format is neither DXIL nor SPIR-V");
  }
  // The branch that failed has already printed its reason, so nothing more is reported here.
  if (!built) return nullptr;

  const RasterPipelineState state = pipelineState(description);
  PipelineCreation creation;
  creation.device = device;
  creation.pipelineLayout = pipelineLayout;
  // The creation borrows these pointers. The owning variables live until the end of the function,
  // past the createPipeline call that uses them.
  creation.vertexShader = vertexShader.get();
  creation.pixelShader = pixelShader.get();
  creation.alphaBlend = state.alphaBlend;
  creation.culling = state.culling;
  creation.zCmp = state.zCmp;
  creation.zUpd = state.zUpd;
  creation.cvgAdd = state.cvgAdd;
  creation.noDepthClip = state.noDepthClip;
  creation.usesHDR = state.usesHDR;
  creation.multisampling = multisampling;
  std::unique_ptr<facet::RenderPipeline> pipeline = RasterShader::createPipeline(creation);
  if (pipeline == nullptr) {
    cannotBuild(description, "the device could not create its pipeline");
    return nullptr;
  }
  return std::make_unique<RasterShader>(description, device, std::move(pipeline));
}

// Decodes the blender, depth and coverage bits of omL, the cycle type in bits 20 and 21 of omH,
// and the flags. A cycle value of 3 matches neither blending branch, so it gets no blending, yet
// it keeps depth and culling because only the value 2 counts as copy.
RasterPipelineState RasterShader::pipelineState(const ShaderDescription& d) {
  const uint32_t cycle = (d.omH >> 20) & 3;
  const bool forceBlend = (d.omL >> 14) & 1;
  // Each input is two bits wide, and the fields of the two cycles alternate. For omL = 0x00504240,
  // bits 22 and 20 give m1 = 1 and m2 = 1 while b1 and b2 are 0, so both cycles read memory; bit
  // 14 sets forceBlend.
  const uint32_t p1 = (d.omL >> 30) & 3, a1 = (d.omL >> 26) & 3, m1 = (d.omL >> 22) & 3, b1 = (d.omL >> 18) & 3;
  const uint32_t p2 = (d.omL >> 28) & 3, a2 = (d.omL >> 24) & 3, m2 = (d.omL >> 20) & 3, b2 = (d.omL >> 16) & 3;
  const bool reads1 = cycleReadsMemory(p1, a1, m1, b1);
  const bool reads2 = cycleReadsMemory(p2, a2, m2, b2);
  const bool copy = cycle == CycleCopy;

  RasterPipelineState state;
  if (cycle == CycleOne) {
    // Without forceBlend only the p input of the last cycle decides. In two-cycle mode the first
    // cycle still goes through the full test, because its result feeds the second.
    state.alphaBlend = forceBlend ? reads1 : p1 == 1;
  } else if (cycle == CycleTwo) {
    state.alphaBlend = forceBlend ? (reads2 || reads1) : (p2 == 1 || reads1);
  }
  state.culling = !copy && (d.flags & FlagCulling) != 0;
  // The value 3 in bits 10 and 11 switches the test off even when bit 4 asks for it: 0x0410 tests
  // depth, 0x0C10 does not.
  state.zCmp = !copy && ((d.omL >> 4) & 1) != 0 && ((d.omL >> 10) & 3) != 3;
  state.zUpd = !copy && ((d.omL >> 5) & 1) != 0;
  // Coverage, depth clipping and the colour format are not masked by copy mode, unlike the fields
  // above.
  state.cvgAdd = ((d.omL >> 8) & 1) != 0;
  state.noDepthClip = (d.flags & FlagNoDepthClip) != 0;
  state.usesHDR = (d.flags & FlagHDR) != 0;
  return state;
}

std::pair<std::string, std::string> RasterShader::generateShaderText(const ShaderDescription& d,
                                                                     bool multisampled) {
  const bool smoothOnly = (d.flags & FlagSmoothColorOnly) != 0;
  // The length is passed explicitly, so the embedded text needs no terminating zero. Both programs
  // start with this same prefix and therefore see the same parameters.
  const std::string common = std::string(reinterpret_cast<const char*>(RenderParamsText), RenderParamsText_size) +
                             "RenderParams getRenderParams() {" + d.toShader() + "; return rp; }";

  std::string vertex = common;
  vertex +=
      "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out "
      "float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in "
      "float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 "
      "oSmoothColor : COLOR0";
  // RasterVS takes a flat colour output in both cases. When the stage does not export one, a local
  // variable receives it and is dropped.
  vertex += smoothOnly ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
  vertex += "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

  std::string pixel = common;
  pixel +=
      "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);[shader("
      "\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in float4 "
      "vertexSmoothColor : COLOR0";
  // This input must appear exactly when the vertex text exports COLOR1, so both depend on the same
  // flag.
  if (!smoothOnly) pixel += ", nointerpolation in float4 vertexFlatColor : COLOR1";
  pixel += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
  // RasterPS still expects a flat colour, so the smooth one stands in under the same name.
  if (smoothOnly) pixel += "float4 vertexFlatColor = vertexSmoothColor;";
  pixel +=
      "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
      "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
      "pixelAlpha = resultAlpha;}";
  (void)multisampled;
  return {vertex, pixel};
}

}  // namespace Tessel
