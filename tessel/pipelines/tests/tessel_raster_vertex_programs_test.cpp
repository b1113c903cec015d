// The raster vertex programs: framebuffer-pixel positions placed in the
// target, and the primitive depth taken when the draw asks for it outside
// copy mode; the ubershader's program reads the modes from its buffer, the
// specialisable one from specialisation constants.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "facet_builders.h"
#include "support/gpu_program_test.h"
#include "tessel_pipeline_builder.h"
#include "tessel_shader_layouts.h"

using facet::RenderFormat;
using facet::RenderTextureLayout;
namespace RenderBarrierStage = facet::RenderBarrierStage;
namespace RenderBufferFlag = facet::RenderBufferFlag;
namespace RenderTextureFlag = facet::RenderTextureFlag;
using RT = facet::RenderDescriptorRangeType;
namespace SE = Tessel::ShaderElement;

namespace {

// Side of the square target in texels. The viewport and the framebuffer parameters use it too, so
// one unit of vertex position equals one texel.
constexpr uint32_t Size = 8;

// The members are packed without gaps into 40 bytes. The offsets 0, 16 and 24 in drawQuad repeat
// this layout by hand and must change together with it.
struct Vertex {
  float position[4];
  float texcoord[2];
  float color[4];
};

// Reads the whole file as raw bytes; binary mode keeps line-ending translation from altering the
// SPIR-V. A file that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The tests observe the vertex programs through the depth buffer: drawQuad renders with chosen
// modes and returns the depths, and expectQuad checks both where the quad landed and which depth
// it carries.
class RasterVertexPrograms : public tessel_test::GpuProgramTest {
 protected:
  // Draws a quad over pixels [2, 6) x [1, 5) at depth 0.3 with the given modes
  // and returns the depth target's texels.
  std::vector<float> drawQuad(const char* program, bool specConstants, uint32_t omL, uint32_t omH) {
    const Tessel::PipelineBuilder builder(device.get(), facet::RenderShaderFormat::SPIRV);
    auto vertexShader = builder.createShader(Tessel::findShaderBlob(program, facet::RenderShaderFormat::SPIRV), "VSMain");
    // The pipeline needs a pixel shader for its colour target, but the colour is never read back.
    const std::vector<uint8_t> pixelBytes = readFile(SHADER_FIXTURE_DIR "/raster_colour_ps.spv");
    auto pixelShader = device->createShader(pixelBytes.data(), pixelBytes.size(), "PSMain",
                                            facet::RenderShaderFormat::SPIRV);
    // The place of each inner list is its set number. The two empty lists hold sets 1 and 2 open
    // so that the constant buffer lands in set 3, where it is bound below.
    const Tessel::LayoutDesc layoutDesc = {
        32,
        {{{2, RT::STRUCTURED_BUFFER, nullptr}, {5, RT::STRUCTURED_BUFFER, nullptr}, {6, RT::STRUCTURED_BUFFER, nullptr}},
         {},
         {},
         {{0, RT::CONSTANT_BUFFER, nullptr}}}};
    auto layout = builder.createLayout(layoutDesc, facet::RenderShaderStageFlag::VERTEX);
    const facet::RenderInputSlot slot = {0, sizeof(Vertex), facet::RenderInputSlotClassification::PER_VERTEX_DATA};
    facet::RenderInputElement elements[3];
    const char* semantics[3] = {"POSITION", "TEXCOORD", "COLOR"};
    const RenderFormat formats[3] = {RenderFormat::R32G32B32A32_FLOAT, RenderFormat::R32G32_FLOAT,
                                     RenderFormat::R32G32B32A32_FLOAT};
    const uint32_t offsets[3] = {0, 16, 24};
    for (uint32_t i = 0; i < 3; ++i) {
      elements[i].semanticName = semantics[i];
      elements[i].location = i;
      elements[i].format = formats[i];
      elements[i].alignedByteOffset = offsets[i];
    }
    // The full-screen description serves as a base. The layout, vertex input and depth state are
    // replaced, since this draw reads a vertex buffer and writes depth.
    facet::RenderGraphicsPipelineDesc desc = builder.fullScreenDesc(vertexShader.get(), pixelShader.get(),
                                                                    RenderFormat::R8G8B8A8_UNORM);
    desc.pipelineLayout = layout.get();
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    // The result must not depend on the depth already stored, so each covered texel takes the new
    // value.
    desc.depthFunction = facet::RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    // Constants 0 and 1 carry the low and high mode words. The array is declared outside the
    // branch because desc keeps only a pointer to it, which must stay valid until the pipeline is
    // created.
    const facet::RenderSpecConstant constants[] = {{0, omL}, {1, omH}, {4, 0}};
    if (specConstants) {
      desc.specConstants = constants;
      desc.specConstantsCount = 3;
    }
    auto pipeline = device->createGraphicsPipeline(desc);

    // Instance 1 of two, so the index really comes from the render indices.
    std::vector<SE::RDPParams> rdp(2);
    rdp[1].primDepth = {0.7f, 0.0f};
    std::vector<SE::RenderIndices> indices(3);
    // The lookup takes two steps: the pushed render index 2 selects this entry, whose instance
    // index 1 selects rdp[1] and params[1]. The two indices differ, so using one in place of the
    // other would miss the depth of 0.7.
    indices[2].instanceIndex = 1;
    std::vector<SE::RenderParams> params(2);
    params[1] = {0, 0, omL, omH, 0};
    const Tessel::FramebufferParams fbParams = {{float(Size), float(Size)}, {1, 1}, 0};
    // Buffers are at least 256 bytes because the constant buffer is bound with that size, however
    // small its struct is. The caller keeps the returned buffer, which must live until the draw
    // has run.
    auto upload = [&](const void* data, size_t size, uint32_t flags) {
      auto buffer = createBuffer(std::max<size_t>(size, 256), facet::RenderHeapType::UPLOAD, flags);
      writeBuffer(buffer.get(), data, size);
      return buffer;
    };
    auto rdpBuffer = upload(rdp.data(), rdp.size() * sizeof(SE::RDPParams), RenderBufferFlag::STORAGE);
    auto indexBuffer = upload(indices.data(), indices.size() * sizeof(SE::RenderIndices), RenderBufferFlag::STORAGE);
    auto paramBuffer = upload(params.data(), params.size() * sizeof(SE::RenderParams), RenderBufferFlag::STORAGE);
    auto fbBuffer = upload(&fbParams, sizeof(fbParams), RenderBufferFlag::CONSTANT);

    facet::RenderDescriptorSetBuilder set0Builder, set3Builder;
    set0Builder.begin();
    set0Builder.addRange(RT::STRUCTURED_BUFFER, 2);
    set0Builder.addRange(RT::STRUCTURED_BUFFER, 5);
    set0Builder.addRange(RT::STRUCTURED_BUFFER, 6);
    set0Builder.end();
    set3Builder.begin();
    set3Builder.addRange(RT::CONSTANT_BUFFER, 0);
    set3Builder.end();
    auto set0 = set0Builder.create(device.get());
    auto set3 = set3Builder.create(device.get());
    const facet::RenderBufferStructuredView rdpView = {sizeof(SE::RDPParams), 0};
    const facet::RenderBufferStructuredView indexView = {sizeof(SE::RenderIndices), 0};
    const facet::RenderBufferStructuredView paramView = {sizeof(SE::RenderParams), 0};
    // Positions 0, 1 and 2 follow the order of the addRange calls and stand for bindings 2, 5 and
    // 6. The view gives the element stride, which must match the struct the shader indexes.
    set0->setBuffer(0, rdpBuffer.get(), rdp.size() * sizeof(SE::RDPParams), &rdpView, nullptr);
    set0->setBuffer(1, indexBuffer.get(), indices.size() * sizeof(SE::RenderIndices), &indexView, nullptr);
    set0->setBuffer(2, paramBuffer.get(), params.size() * sizeof(SE::RenderParams), &paramView, nullptr);
    set3->setBuffer(0, fbBuffer.get(), 256, nullptr, nullptr);

    const float z = 0.3f;
    // Two triangles with the same winding share the edge from (6, 1) to (2, 5). The outer edges
    // lie on whole pixel coordinates while samples sit at pixel centres, so coverage is exactly 4
    // by 4 texels. On the 8-texel target, x = 2 has to land a quarter of the way across.
    const Vertex quad[6] = {{{2, 1, z, 1}, {}, {1, 0, 0, 1}}, {{6, 1, z, 1}, {}, {1, 0, 0, 1}},
                            {{2, 5, z, 1}, {}, {1, 0, 0, 1}}, {{6, 1, z, 1}, {}, {1, 0, 0, 1}},
                            {{6, 5, z, 1}, {}, {1, 0, 0, 1}}, {{2, 5, z, 1}, {}, {1, 0, 0, 1}}};
    auto vertices = upload(quad, sizeof(quad), RenderBufferFlag::VERTEX);
    auto color = device->createTexture(facet_test::texture2D(Size, Size, RenderFormat::R8G8B8A8_UNORM,
                                                             RenderTextureFlag::RENDER_TARGET));
    auto depth = device->createTexture(facet_test::texture2D(Size, Size, RenderFormat::D32_FLOAT,
                                                             RenderTextureFlag::DEPTH_TARGET));
    facet::RenderFramebufferDesc fbDesc;
    const facet::RenderTexture* attachment = color.get();
    fbDesc.colorAttachments = &attachment;
    fbDesc.colorAttachmentsCount = 1;
    fbDesc.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(fbDesc);
    Tessel::RasterParams push = {};
    push.renderIndex = 2;
    push.screenScale = {1, 1};
    run([&](facet::RenderCommandList* list) {
      // New textures must be moved to writable layouts before the framebuffer is cleared or drawn
      // to.
      facet::RenderTextureBarrier barriers[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                                {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
      list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
      list->setFramebuffer(framebuffer.get());
      // Texels outside the quad keep this 1.0, which expectQuad looks for. Colour is left
      // uncleared.
      list->clearDepthStencil(true, false, 1.0f, 0, nullptr, 0);
      const facet::RenderViewport viewport = {0, 0, float(Size), float(Size), 0, 1};
      const facet::RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
      list->setViewports(&viewport, 1);
      list->setScissors(&scissor, 1);
      list->setPipeline(pipeline.get());
      list->setGraphicsPipelineLayout(layout.get());
      list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
      // The last argument is the set number and has to agree with the layout: 0 for the structured
      // buffers, 3 for the framebuffer constants.
      list->setGraphicsDescriptorSet(set0.get(), 0);
      list->setGraphicsDescriptorSet(set3.get(), 3);
      const facet::RenderVertexBufferView view = {{vertices.get(), 0}, uint32_t(sizeof(quad))};
      list->setVertexBuffers(0, &view, 1, &slot);
      list->drawInstanced(6, 1, 0, 0);
    });
    const std::vector<uint8_t> bytes = readTexture(depth.get(), Size, Size, RenderFormat::D32_FLOAT, 4);
    // D32_FLOAT texels are plain floats, so the 8 x 8 x 4 = 256 bytes read back copy straight into
    // the 64 values.
    std::vector<float> depths(Size * Size);
    std::memcpy(depths.data(), bytes.data(), bytes.size());
    return depths;
  }

  // Checks every texel, so a quad that is shifted or scaled fails as surely as one with the wrong
  // depth. The bounds repeat the corners used in drawQuad: x = 2 is covered, x = 6 is not.
  void expectQuad(const std::vector<float>& depths, float inside, const char* what) {
    for (uint32_t y = 0; y < Size; ++y) {
      for (uint32_t x = 0; x < Size; ++x) {
        const bool covered = x >= 2 && x < 6 && y >= 1 && y < 5;
        EXPECT_NEAR(depths[y * Size + x], covered ? inside : 1.0f, 1e-6f) << what << " at " << x << "," << y;
      }
    }
  }
};

constexpr uint32_t PrimitiveDepth = 4;         // other-mode low: depth source
// This and TwoCycle are values 2 and 1 of the same field starting at bit 20, not flags to be
// combined.
constexpr uint32_t CopyMode = 2u << 20;        // other-mode high: cycle type
constexpr uint32_t TwoCycle = 1u << 20;

}  // namespace

// Vertex depth 0.3, primitive depth 0.7 and clear value 1.0 all differ, so the stored depth shows
// which source was used. The second and third draws differ only in cycle type, which isolates the
// copy-mode exception.
TEST_F(RasterVertexPrograms, DynamicProgramPlacesPixelsAndTakesThePrimitiveDepth) {
  expectQuad(drawQuad("RasterVSDynamic", false, 0, 0), 0.3f, "vertex depth");
  expectQuad(drawQuad("RasterVSDynamic", false, PrimitiveDepth, TwoCycle), 0.7f, "primitive depth");
  expectQuad(drawQuad("RasterVSDynamic", false, PrimitiveDepth, CopyMode), 0.3f, "copy mode");
}

// The same three outcomes are expected with the modes fixed when the pipeline is created. drawQuad
// builds a new pipeline per call, so each case gets its own constants.
TEST_F(RasterVertexPrograms, SpecialisedProgramReadsItsConstants) {
  expectQuad(drawQuad("RasterVSSpecConstantFlat", true, 0, 0), 0.3f, "vertex depth");
  expectQuad(drawQuad("RasterVSSpecConstantFlat", true, PrimitiveDepth, 0), 0.7f, "primitive depth");
  expectQuad(drawQuad("RasterVSSpecConstantFlat", true, PrimitiveDepth, CopyMode), 0.3f, "copy mode");
}
