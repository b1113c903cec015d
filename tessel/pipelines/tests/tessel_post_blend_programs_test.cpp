// The post-blend dither-noise programs against the CPU formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "facet_builders.h"
#include "support/gpu_program_test.h"
#include "tessel_pipeline_builder.h"
#include "tessel_pixel_codec.h"
#include "tessel_shader_layouts.h"

using facet::RenderFormat;
using RT = facet::RenderDescriptorRangeType;

namespace {

// One step of a linear congruential generator. It relies on uint32_t wrapping modulo 2^32, so the
// type must stay 32 bits wide and unsigned. For example, an input of 0 gives 1013904223.
uint32_t nextRandom(uint32_t r) { return 1664525u * r + 1013904223u; }

class PostBlendPrograms : public tessel_test::GpuProgramTest {};

}  // namespace

// Each program draws one full-screen pass into a float target, and the same noise is then
// recomputed per pixel and channel from the same frame constants and push values. The float format
// keeps the small differences that an 8-bit target would round to steps of 1/255.
TEST_F(PostBlendPrograms, NoiseFollowsTheFrameSeedAndStrength) {
  constexpr uint32_t W = 8, H = 4;
  const Tessel::PipelineBuilder builder(device.get(), renderInterface->getCapabilities().shaderFormat);
  auto fullScreenVS = builder.createShader(Tessel::findShaderBlob("FullScreenVS", facet::RenderShaderFormat::SPIRV),
                                           "VSMain");
  const Tessel::FrameParams frame = {77, 0, 0.8f};
  auto constants = createBuffer(256, facet::RenderHeapType::UPLOAD, facet::RenderBufferFlag::CONSTANT);
  writeBuffer(constants.get(), &frame, sizeof(frame));
  const struct {
    const char* program;
    int kind;  // 0 add, 1 sub, 2 sub negative
  } programs[] = {{"PostBlendDitherNoiseAddPS", 0}, {"PostBlendDitherNoiseSubPS", 1},
                  {"PostBlendDitherNoiseSubNegativePS", 2}};
  for (const auto& program : programs) {
    auto pixelShader =
        builder.createShader(Tessel::findShaderBlob(program.program, facet::RenderShaderFormat::SPIRV), "PSMain");
    Tessel::PipelineRecord record;
    builder.buildGraphics(record, builder.fullScreenDesc(fullScreenVS.get(), pixelShader.get(),
                                                         RenderFormat::R32G32B32A32_FLOAT),
                          {32, {{{1, RT::CONSTANT_BUFFER, nullptr}}}});
    ASSERT_TRUE(record.built()) << program.program;
    facet::RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    setBuilder.addRange(RT::CONSTANT_BUFFER, 1);
    setBuilder.end();
    auto set = setBuilder.create(device.get());
    // The first argument is the position of the range in the set, not its binding number: binding
    // 1 is the first range added, so it sits at position 0.
    set->setBuffer(0, constants.get(), 256, nullptr, nullptr);
    auto target = device->createTexture(
        facet_test::texture2D(W, H, RenderFormat::R32G32B32A32_FLOAT, facet::RenderTextureFlag::RENDER_TARGET));
    auto framebuffer = createFramebuffer(target.get());
    Tessel::RasterParams push = {};
    // The render index multiplies the pixel position in the seed, so it must not be zero: with 0
    // every pixel would start from the same seed.
    push.renderIndex = 3;
    run([&](facet::RenderCommandList* list) {
      drawFullScreen(list, record, target.get(), framebuffer.get(), W, H, set.get(), &push, sizeof(push));
    });
    const std::vector<uint8_t> bytes = readTexture(target.get(), W, H, RenderFormat::R32G32B32A32_FLOAT, 16);
    std::vector<float> got(W * H * 4);
    std::memcpy(got.data(), bytes.data(), bytes.size());
    // With a strength of 0.8 these come to about 0.02196 and 0.01098, so half is the midpoint of
    // the noise range.
    const float strength = frame.ditherNoiseStrength * 7.0f / 255.0f, half = frame.ditherNoiseStrength * 3.5f / 255.0f;
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        // The row goes into the upper 16 bits and the column into the lower ones, so no two pixels
        // share a position. Pixel (2, 1) gives 65538, and times 3 the seed value is 196614.
        uint32_t r = Tessel::PixelCodec::initRand(frame.frameCount, push.renderIndex * (y * 65536 + x), 16);
        for (int ch = 0; ch < 3; ++ch) {
          // The state advances before each use and carries over from red to green to blue, so the
          // channel order matters and the raw seed itself is not used as noise.
          r = nextRandom(r);
          // The low 24 bits divided by 2^24 give a value in [0, 1) that a float holds exactly.
          const float n = float(r & 0xFFFFFF) / 16777216.0f * strength;
          // For n = 0.015 the three kinds give about 0.00402, 0 and 0.00696. Add keeps the part
          // above the midpoint and sub the part below it, so at most one of them is non-zero for a
          // given n.
          const float want = program.kind == 0   ? std::max(n - half, 0.0f)
                             : program.kind == 1 ? std::max(half - n, 0.0f)
                                                 : std::max(strength - n, 0.0f);
          EXPECT_NEAR(got[(y * W + x) * 4 + ch], want, 1e-6f) << program.program << " at " << x << "," << y;
        }
        EXPECT_EQ(got[(y * W + x) * 4 + 3], 0.0f);
      }
    }
  }
}
