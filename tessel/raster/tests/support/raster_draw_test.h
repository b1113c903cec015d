// One-draw raster scenes on the software Vulkan device: an 8x8 colour target
// with a depth target, the raster layout and its four descriptor sets, and a
// quad (or any triangles) drawn with one raster pipeline; the colour and
// depth texels are read back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/gpu_program_test.h"
#include "tessel_raster_shader.h"
#include "tessel_shader_layouts.h"

namespace tessel_test {

constexpr uint32_t RasterTargetSize = 8;

struct RasterVertex {
  float position[4];
  float texcoord[2];
  float color[4];
};

// Everything one draw reads besides its pipeline.
struct RasterDrawInput {
  Tessel::ShaderElement::RenderParams params = {};
  Tessel::ShaderElement::RDPParams rdp = {};
  std::vector<Tessel::ShaderElement::RDPTile> rdpTiles;
  std::vector<Tessel::ShaderElement::GPUTile> gpuTiles;
  uint32_t highlightColor = 0;
  uint32_t frameCount = 0;
  uint32_t viewUbershaders = 0;
  float ditherNoiseStrength = 0.0f;
  float resolutionScale = 1.0f;
  float horizontalMisalignment = 0.0f;
  std::vector<RasterVertex> vertices;
  float clearColor[4] = {0.2f, 0.4f, 0.6f, 0.0f};
  float clearDepth = 1.0f;
  // The background depth a decal compares against, one value per pixel.
  float backgroundDepth = 1.0f;
  // Above 1: multisampled targets and background depth; the colour is read
  // back resolved and the depth is not read.
  uint32_t sampleCount = 1;
};

struct RasterDrawOutput {
  std::vector<std::array<float, 4>> colors;  // RGBA8 as floats, row by row
  std::vector<float> depths;

  const std::array<float, 4>& color(uint32_t x, uint32_t y) const { return colors[y * RasterTargetSize + x]; }
  float depth(uint32_t x, uint32_t y) const { return depths[y * RasterTargetSize + x]; }
};

// A quad over the whole target in framebuffer pixels at depth z, with the
// texture coordinate running from (s0, t0) to (s1, t1) and one colour.
std::vector<RasterVertex> screenQuad(float z, const float color[4], float s0 = 0, float t0 = 0, float s1 = 0,
                                     float t1 = 0);

class RasterDrawTest : public GpuProgramTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The raster layout, `vertexProgram` and `pixelProgram`.
  void createShaders(const char* pixelProgram, const char* vertexProgram = "RasterVSDynamic");
  Tessel::PipelineCreation creation() const;

  // Textures of set 1 (2-D RGBA8) and set 2 (raw TMEM bytes), by index.
  void setTexture(uint32_t index, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba8);
  void setTMEM(uint32_t index, const std::vector<uint8_t>& bytes);
  // A two-level texture of one colour per level: 2x2 then 1x1.
  void setTwoLevelTexture(uint32_t index, const std::array<uint8_t, 4>& level0, const std::array<uint8_t, 4>& level1);

  RasterDrawOutput draw(facet::RenderPipeline* pipeline, const RasterDrawInput& input);

  std::unique_ptr<facet::RenderPipelineLayout> layout;
  std::unique_ptr<facet::RenderShader> vertexShader;
  std::unique_ptr<facet::RenderShader> pixelShader;
  std::vector<std::unique_ptr<facet::RenderTexture>> textures;
  std::vector<std::unique_ptr<facet::RenderTexture>> tmems;
};

}  // namespace tessel_test
