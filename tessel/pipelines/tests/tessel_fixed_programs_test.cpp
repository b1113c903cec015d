// The fixed GPU programs against their CPU references, run on the software
// Vulkan device under the validation layer and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "facet_builders.h"
#include "support/gpu_program_test.h"
#include "tessel_shader_layouts.h"
#include "tessel_tmem_decoder.h"

using facet::RenderDescriptorRangeType;
using facet::RenderFormat;
using facet::RenderTextureDimension;
using facet::RenderTextureLayout;
namespace RenderBarrierStage = facet::RenderBarrierStage;
namespace RenderTextureFlag = facet::RenderTextureFlag;

namespace {

// A descriptor set of the given ranges, in order.
struct Set {
  facet::RenderDescriptorSetBuilder builder;
  std::unique_ptr<facet::RenderDescriptorSet> set;

  // `sampler` adds an immutable sampler at `samplerBinding` after the ranges.
  Set(facet::RenderDevice* device, std::initializer_list<std::pair<uint32_t, RenderDescriptorRangeType>> ranges,
      const facet::RenderSampler* sampler = nullptr, uint32_t samplerBinding = 0) {
    builder.begin();
    // The order of the ranges matters beyond their binding numbers: setTexture takes the position
    // in this list, so in a set with bindings 1 and 2 the texture at binding 1 is index 0.
    for (const auto& [binding, type] : ranges) builder.addRange(type, binding);
    // Passes the address of the constructor's own parameter, which is valid only until the
    // constructor returns; the set is created before then.
    if (sampler != nullptr) builder.addImmutableSampler(samplerBinding, &sampler, 1);
    builder.end();
    set = builder.create(device);
  }
};

class FixedPrograms : public tessel_test::GpuProgramTest {
 protected:
  std::unique_ptr<facet::RenderTexture> storageTexture(uint32_t width, uint32_t height, RenderFormat format) {
    // A new texture has no usable layout yet, so each test moves it to GENERAL before the dispatch
    // that writes it.
    return device->createTexture(facet_test::texture2D(width, height, format, RenderTextureFlag::STORAGE |
                                                                                   RenderTextureFlag::UNORDERED_ACCESS));
  }
  std::unique_ptr<facet::RenderTexture> renderTarget(uint32_t width, uint32_t height, RenderFormat format) {
    return device->createTexture(facet_test::texture2D(width, height, format, RenderTextureFlag::RENDER_TARGET));
  }
};

}  // namespace

// The GPU decode gives the CPU decoder's bytes for every format, size and
// palette type, over random TMEM contents and tiles in either half.
TEST_F(FixedPrograms, TextureDecodeMatchesTheCpuDecoder) {
  constexpr uint32_t Width = 16, Height = 6;
  // The fixed seed gives the same contents and tiles on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  std::vector<uint8_t> tmem(Tessel::TMEMDecoder::TMEMBytes);
  for (uint8_t& byte : tmem) byte = uint8_t(random());
  // TMEM is bound as a one-row texture with one byte per texel, so a texel index is a byte
  // address.
  auto tmemTexture = uploadTexture(RenderTextureDimension::TEXTURE_1D, Tessel::TMEMDecoder::TMEMBytes, 1,
                                   RenderFormat::R8_UINT, tmem, 1);

  // Owns what the GPU uses for one case. The outputs and sets must live until the single
  // submission below has finished and the outputs have been read.
  struct Run {
    Tessel::TMEMDecoder::Tile tile;
    uint32_t tlut;
    std::unique_ptr<facet::RenderTexture> output;
    std::unique_ptr<Set> set;
  };
  std::vector<Run> runs;
  const uint32_t tluts[] = {0, 0x8000, 0xC000, 0x4000};
  // Six formats, four sizes and four palette types make 96 cases, including pairs that may have no
  // meaning as a texture; both decoders must agree on those too.
  for (uint8_t fmt = 0; fmt <= 5; ++fmt) {
    for (uint8_t siz = 0; siz <= 3; ++siz) {
      for (uint32_t tlut : tluts) {
        Run run;
        run.tile.fmt = fmt;
        run.tile.siz = siz;
        run.tile.line = uint16_t(1 + random() % 8);
        // Tile starts count 8-byte words, so they reach byte 511 * 8 = 4088. With rows up to 64
        // bytes apart a tile can run past the end of TMEM, where the two decoders must still
        // agree.
        run.tile.tmem = uint16_t(random() % 512);
        run.tile.palette = uint8_t(random() % 16);
        run.tlut = tlut;
        run.output = storageTexture(Width, Height, RenderFormat::R8G8B8A8_UNORM);
        // The list type is spelled out because make_unique cannot deduce it from bare braces.
        run.set = std::make_unique<Set>(device.get(), std::initializer_list<std::pair<uint32_t, RenderDescriptorRangeType>>{
                                                          {1, RenderDescriptorRangeType::TEXTURE},
                                                          {2, RenderDescriptorRangeType::READ_WRITE_TEXTURE}});
        run.set->set->setTexture(0, tmemTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        run.set->set->setTexture(1, run.output.get(), RenderTextureLayout::GENERAL, nullptr);
        // Moving a Run keeps its texture and set at the same addresses, as both are held by
        // pointer, so the vector can grow after the set has been written.
        runs.push_back(std::move(run));
      }
    }
  }
  const Tessel::PipelineRecord& record = library->textureDecode;
  ASSERT_TRUE(record.built());
  this->run([&](facet::RenderCommandList* list) {
    list->setPipeline(record.pipeline.get());
    list->setComputePipelineLayout(record.pipelineLayout.get());
    for (Run& r : runs) {
      facet::RenderTextureBarrier toWrite = {r.output.get(), RenderTextureLayout::GENERAL};
      // Old contents do not matter, because the dispatch writes the whole image.
      list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
      Tessel::TextureDecodeCB push;
      push.Resolution = {Width, Height};
      push.fmt = r.tile.fmt;
      push.siz = r.tile.siz;
      // The tile counts in 8-byte words and the shader in bytes: a tile at word 256 starts at byte
      // 2048, and a line of 2 is a stride of 16.
      push.address = uint32_t(r.tile.tmem) * 8;
      push.stride = uint32_t(r.tile.line) * 8;
      push.tlut = r.tlut;
      push.palette = r.tile.palette;
      list->setComputePushConstants(0, &push, 0, sizeof(push));
      list->setComputeDescriptorSet(r.set->set.get(), 0);
      // One group covers 8 by 8 texels and the division rounds up: 16 by 6 needs 2 by 1 groups.
      // Rounding down would give no group at all for the height of 6.
      list->dispatch((Width + 7) / 8, (Height + 7) / 8, 1);
    }
  });
  for (Run& r : runs) {
    std::vector<uint32_t> expected;
    Tessel::TMEMDecoder::decodeToRGBA32(tmem.data(), r.tile, Width, Height, r.tlut, expected);
    const std::vector<uint8_t> bytes = readTexture(r.output.get(), Width, Height, RenderFormat::R8G8B8A8_UNORM, 4);
    std::vector<uint32_t> decoded(Width * Height);
    // Both sides become one 32-bit value per texel in memory order, so the comparison is exact,
    // with no tolerance. The copy fits because the readback is 16 * 6 * 4 = 384 bytes, the size of
    // `decoded`.
    std::memcpy(decoded.data(), bytes.data(), bytes.size());
    EXPECT_EQ(decoded, expected) << "fmt " << int(r.tile.fmt) << " siz " << int(r.tile.siz) << " tlut " << std::hex
                                 << r.tlut << " tmem " << std::dec << r.tile.tmem << " line " << r.tile.line;
  }
}

// Each output texel is the mean of its block, moved by the misalignment and
// clamped (unsigned) to the input: a position left of the input takes the last column.
TEST_F(FixedPrograms, BoxFilterAveragesClampedBlocks) {
  // Neither side is a multiple of 2 and the width is not one of 3, so the last blocks hang over
  // the edge and the clamp is exercised even without misalignment.
  constexpr uint32_t InW = 7, InH = 5;
  std::mt19937 random(99);
  std::vector<uint8_t> input(InW * InH * 4);
  for (uint8_t& byte : input) byte = uint8_t(random());
  auto inputTexture = uploadTexture(RenderTextureDimension::TEXTURE_2D, InW, InH, RenderFormat::R8G8B8A8_UNORM, input, 4);
  // The cases shift right, left and down. The one with scale 1 isolates the shift, as each block
  // is then a single texel.
  const struct {
    Tessel::int2 scale, misalignment;
  } cases[] = {{{2, 2}, {1, 0}}, {{1, 1}, {-1, 0}}, {{3, 2}, {0, 1}}};
  for (const auto& c : cases) {
    // Rounds up so that a partial block still gets an output texel: 7 wide at scale 2 gives 4, and
    // at scale 3 gives 3.
    const uint32_t outW = (InW + c.scale.x - 1) / c.scale.x, outH = (InH + c.scale.y - 1) / c.scale.y;
    // A float target keeps the mean unrounded, which the small tolerance below depends on; 8-bit
    // output could be off by about 0.002.
    auto output = storageTexture(outW, outH, RenderFormat::R32G32B32A32_FLOAT);
    Set set(device.get(), {{1, RenderDescriptorRangeType::TEXTURE}, {2, RenderDescriptorRangeType::READ_WRITE_TEXTURE}});
    set.set->setTexture(0, inputTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set.set->setTexture(1, output.get(), RenderTextureLayout::GENERAL, nullptr);
    const Tessel::BoxFilterCB push = {{int32_t(InW), int32_t(InH)}, c.scale, c.misalignment};
    run([&](facet::RenderCommandList* list) {
      facet::RenderTextureBarrier toWrite = {output.get(), RenderTextureLayout::GENERAL};
      list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
      list->setPipeline(library->boxFilter.pipeline.get());
      list->setComputePipelineLayout(library->boxFilter.pipelineLayout.get());
      list->setComputePushConstants(0, &push, 0, sizeof(push));
      list->setComputeDescriptorSet(set.set.get(), 0);
      list->dispatch((outW + 7) / 8, (outH + 7) / 8, 1);
    });
    const std::vector<uint8_t> bytes = readTexture(output.get(), outW, outH, RenderFormat::R32G32B32A32_FLOAT, 16);
    std::vector<float> got(outW * outH * 4);
    std::memcpy(got.data(), bytes.data(), bytes.size());
    for (uint32_t y = 0; y < outH; ++y) {
      for (uint32_t x = 0; x < outW; ++x) {
        for (uint32_t ch = 0; ch < 4; ++ch) {
          float sum = 0.0f;
          for (int32_t i = 0; i < c.scale.x; ++i) {
            for (int32_t j = 0; j < c.scale.y; ++j) {
              // The cast to unsigned comes before the clamp. At x = 0 with misalignment -1 the
              // position -1 becomes 4294967295 and is clamped to column 6, not to 0. On the right,
              // x = 3 at scale 2 with misalignment 1 gives 7 and 8, and both become 6.
              const uint32_t px = std::min(uint32_t(int32_t(x) * c.scale.x + i + c.misalignment.x), InW - 1);
              const uint32_t py = std::min(uint32_t(int32_t(y) * c.scale.y + j + c.misalignment.y), InH - 1);
              sum += float(input[(py * InW + px) * 4 + ch]) / 255.0f;
            }
          }
          // Divides by the full block size even at the edge, since clamped positions repeat the
          // border texel and still count.
          const float expected = sum / float(c.scale.x * c.scale.y);
          EXPECT_NEAR(got[(y * outW + x) * 4 + ch], expected, 1e-5f)
              << "scale " << c.scale.x << "x" << c.scale.y << " at " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

// A tile copy reads the texel under the scaled and scrolled coordinate.
TEST_F(FixedPrograms, TextureCopyReadsTheScrolledTexel) {
  constexpr uint32_t InW = 4, InH = 4, OutW = 2, OutH = 2;
  std::vector<uint8_t> input(InW * InH * 4);
  // The factor 7 is odd, so the 64 bytes are all different modulo 256, and a wrong texel or a
  // swapped channel cannot pass by chance.
  for (uint32_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 7 + 3);
  auto inputTexture = uploadTexture(RenderTextureDimension::TEXTURE_2D, InW, InH, RenderFormat::R8G8B8A8_UNORM, input, 4);
  auto target = renderTarget(OutW, OutH, RenderFormat::R8G8B8A8_UNORM);
  auto framebuffer = createFramebuffer(target.get());
  Set set(device.get(), {{1, RenderDescriptorRangeType::TEXTURE}});
  set.set->setTexture(0, inputTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
  // The first pair scrolls by one column and two rows, and the second scales the 0 to 1 coordinate
  // to two texels. The centre of output pixel (0,0) is at 0.25, so it reads 0.25 * 2 + 1 = 1.5
  // across and 0.25 * 2 + 2 = 2.5 down, which is texel (1,2).
  const Tessel::TextureCopyCB push = {{1.0f, 2.0f}, {2.0f, 2.0f}};
  run([&](facet::RenderCommandList* list) {
    drawFullScreen(list, library->textureCopy, target.get(), framebuffer.get(), OutW, OutH, set.set.get(), &push,
                   sizeof(push));
  });
  const std::vector<uint8_t> got = readTexture(target.get(), OutW, OutH, RenderFormat::R8G8B8A8_UNORM, 4);
  for (uint32_t y = 0; y < OutH; ++y) {
    for (uint32_t x = 0; x < OutW; ++x) {
      const uint32_t sx = x + 1, sy = y + 2;
      for (uint32_t ch = 0; ch < 4; ++ch) {
        // Equality can be exact because input and target are both 8-bit and the read blends no
        // neighbours.
        EXPECT_EQ(got[(y * OutW + x) * 4 + ch], input[(sy * InW + sx) * 4 + ch]) << x << "," << y;
      }
    }
  }
}

// The VI pass places the image in the video area, applies gamma and draws
// black where the coordinate lies outside the image, whatever the border.
TEST_F(FixedPrograms, VideoInterfacePlacesTheImageAndBlacksOutTheRest) {
  constexpr uint32_t Tex = 4, Out = 8;
  std::vector<uint8_t> input(Tex * Tex * 4);
  for (uint32_t i = 0; i < Tex * Tex; ++i) {
    input[i * 4 + 0] = uint8_t(i * 16);
    input[i * 4 + 1] = 255;
    input[i * 4 + 2] = uint8_t(255 - i * 16);
    // The image's alpha is 0 while 255 is expected in the output, so the test also shows that the
    // pass writes its own opaque alpha.
    input[i * 4 + 3] = 0;
  }
  auto inputTexture = uploadTexture(RenderTextureDimension::TEXTURE_2D, Tex, Tex, RenderFormat::R8G8B8A8_UNORM, input, 4);
  for (float gamma : {1.0f, 2.0f}) {
    auto target = renderTarget(Out, Out, RenderFormat::B8G8R8A8_UNORM);
    auto framebuffer = createFramebuffer(target.get());
    // The set must be made with the same sampler, at the same binding, as the pipeline's layout,
    // or the two would not be compatible.
    Set set(device.get(), {{1, RenderDescriptorRangeType::TEXTURE}},
            library->samplerLibrary.nearest.borderBorder.get(), 2);
    set.set->setTexture(0, inputTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    // The video area is the whole target; the texture covers its upper-left quarter.
    const Tessel::VideoInterfaceCB push = {{float(Out), float(Out)}, {float(Tex), float(Tex)}, gamma};
    run([&](facet::RenderCommandList* list) {
      drawFullScreen(list, library->videoInterfaceNearest, target.get(), framebuffer.get(), Out, Out, set.set.get(),
                     &push, sizeof(push));
    });
    const std::vector<uint8_t> got = readTexture(target.get(), Out, Out, RenderFormat::B8G8R8A8_UNORM, 4);
    for (uint32_t y = 0; y < Out; ++y) {
      for (uint32_t x = 0; x < Out; ++x) {
        // The target stores blue first, so index 2 is red here while the input has red at index 0.
        const uint8_t* bgra = &got[(y * Out + x) * 4];
        if (x >= Tex || y >= Tex) {
          // The OR is zero only if the three colour bytes are all zero.
          EXPECT_EQ(bgra[0] | bgra[1] | bgra[2], 0) << x << "," << y;
        } else {
          const uint8_t* rgba = &input[(y * Tex + x) * 4];
          // Gamma is applied as a power of the 0 to 1 value. With gamma 1 bytes stay as they are;
          // with gamma 2 the byte 240 becomes (240 / 255)^2 * 255, about 226. The tolerance of 1
          // allows for rounding on the GPU.
          auto expect = [gamma](uint8_t v) { return std::lround(std::pow(v / 255.0, double(gamma)) * 255.0); };
          EXPECT_NEAR(bgra[2], expect(rgba[0]), 1) << x << "," << y;
          EXPECT_NEAR(bgra[1], expect(rgba[1]), 1) << x << "," << y;
          EXPECT_NEAR(bgra[0], expect(rgba[2]), 1) << x << "," << y;
        }
        EXPECT_EQ(bgra[3], 255) << x << "," << y;
      }
    }
  }
}

// Anti-aliased pixel scaling at an integer scale samples every output pixel
// at a texel centre, so even the linear sampler gives each texel's own colour;
// plain linear filtering at the same scale blends neighbours.
TEST_F(FixedPrograms, PixelScalingKeepsTexelsHardAtIntegerScales) {
  constexpr uint32_t Tex = 4, Out = 8;
  std::vector<uint8_t> input(Tex * Tex * 4);
  for (uint32_t i = 0; i < Tex * Tex; ++i) {
    // Red alternates between 0 and 255 from column to column, the strongest contrast for detecting
    // any blending across the width.
    input[i * 4 + 0] = uint8_t((i % 2) * 255);
    input[i * 4 + 1] = uint8_t(i * 16);
    input[i * 4 + 2] = uint8_t(255 - (i / 4) * 60);
    input[i * 4 + 3] = 255;
  }
  auto inputTexture = uploadTexture(RenderTextureDimension::TEXTURE_2D, Tex, Tex, RenderFormat::R8G8B8A8_UNORM, input, 4);
  // The video area equals the texture size, so the image fills the 8 by 8 target at a scale of
  // exactly 2.
  const Tessel::VideoInterfaceCB push = {{float(Tex), float(Tex)}, {float(Tex), float(Tex)}, 1.0f};
  // Both pipelines are built from the same layout description, so the set and push block here fit
  // either one and only the pixel program differs. The set, target and framebuffer can go on
  // return because `run` has waited for the GPU.
  auto render = [&](const Tessel::PipelineRecord& record) {
    auto target = renderTarget(Out, Out, RenderFormat::B8G8R8A8_UNORM);
    auto framebuffer = createFramebuffer(target.get());
    Set set(device.get(), {{1, RenderDescriptorRangeType::TEXTURE}}, library->samplerLibrary.linear.borderBorder.get(),
            2);
    set.set->setTexture(0, inputTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    run([&](facet::RenderCommandList* list) {
      drawFullScreen(list, record, target.get(), framebuffer.get(), Out, Out, set.set.get(), &push, sizeof(push));
    });
    return readTexture(target.get(), Out, Out, RenderFormat::B8G8R8A8_UNORM, 4);
  };
  const std::vector<uint8_t> sharp = render(library->videoInterfacePixel);
  const std::vector<uint8_t> soft = render(library->videoInterfaceLinear);
  int blended = 0;
  for (uint32_t y = 0; y < Out; ++y) {
    for (uint32_t x = 0; x < Out; ++x) {
      // Integer division maps each 2 by 2 block to its texel: output (5,2) reads texel (2,1).
      const uint8_t* rgba = &input[((y / 2) * Tex + x / 2) * 4];
      const uint8_t* bgra = &sharp[(y * Out + x) * 4];
      EXPECT_NEAR(bgra[2], rgba[0], 1) << x << "," << y;
      EXPECT_NEAR(bgra[1], rgba[1], 1) << x << "," << y;
      EXPECT_NEAR(bgra[0], rgba[2], 1) << x << "," << y;
      // Plain linear filtering samples a quarter texel away from the centre, so between a 0 column
      // and a 255 column red moves by about 64, far above the threshold of 8.
      if (std::abs(int(soft[(y * Out + x) * 4 + 2]) - int(rgba[0])) > 8) ++blended;
    }
  }
  // Proves that the linear sampler does blend in this setup; without it the sharp result would say
  // nothing about the pixel program.
  EXPECT_GT(blended, 0);
}

// TMEM textures may be narrower than 4096 texels (a raw upload of fewer
// bytes): reads past the end take the last texel instead of leaving the image.
TEST_F(FixedPrograms, TextureDecodeClampsReadsToANarrowTMEM) {
  // The tile needs 4 rows of 16 bytes, 64 in all, but only 24 exist. Row 0 is complete, row 1 has
  // its first 8 bytes, and the rest must come from the clamp.
  constexpr uint32_t Width = 8, Height = 4, Bytes = 24;
  std::vector<uint8_t> narrow(Bytes);
  for (uint32_t i = 0; i < Bytes; ++i) narrow[i] = uint8_t(i * 9 + 5);
  auto tmemTexture = uploadTexture(RenderTextureDimension::TEXTURE_1D, Bytes, 1, RenderFormat::R8_UINT, narrow, 1);
  // The CPU decoder reads from a buffer of full size, so the clamp is imitated by filling it with
  // the last byte, 23 * 9 + 5 = 212, before the real bytes are copied over the front.
  std::vector<uint8_t> clamped(Tessel::TMEMDecoder::TMEMBytes, narrow.back());
  std::copy(narrow.begin(), narrow.end(), clamped.begin());
  auto output = storageTexture(Width, Height, RenderFormat::R8G8B8A8_UNORM);
  Set set(device.get(), {{1, RenderDescriptorRangeType::TEXTURE}, {2, RenderDescriptorRangeType::READ_WRITE_TEXTURE}});
  set.set->setTexture(0, tmemTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
  set.set->setTexture(1, output.get(), RenderTextureLayout::GENERAL, nullptr);
  Tessel::TMEMDecoder::Tile tile;
  tile.fmt = 0;
  tile.siz = 2;  // RGBA16: 16 bytes a row, so rows 2 and 3 lie past the texture
  tile.line = 2;
  // The stride of 16 bytes must agree with the tile's line of 2 words, since the CPU side reads
  // the tile and the GPU side this block. The fields follow the order resolution, format, size,
  // address, stride, palette type, palette.
  Tessel::TextureDecodeCB push = {{Width, Height}, 0, 2, 0, 16, 0, 0};
  run([&](facet::RenderCommandList* list) {
    facet::RenderTextureBarrier toWrite = {output.get(), RenderTextureLayout::GENERAL};
    list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
    list->setPipeline(library->textureDecode.pipeline.get());
    list->setComputePipelineLayout(library->textureDecode.pipelineLayout.get());
    list->setComputePushConstants(0, &push, 0, sizeof(push));
    list->setComputeDescriptorSet(set.set.get(), 0);
    // One 8 by 8 group covers the whole 8 by 4 image.
    list->dispatch(1, 1, 1);
  });
  std::vector<uint32_t> expected;
  Tessel::TMEMDecoder::decodeToRGBA32(clamped.data(), tile, Width, Height, 0, expected);
  const std::vector<uint8_t> bytes = readTexture(output.get(), Width, Height, RenderFormat::R8G8B8A8_UNORM, 4);
  std::vector<uint32_t> decoded(Width * Height);
  std::memcpy(decoded.data(), bytes.data(), bytes.size());
  EXPECT_EQ(decoded, expected);
}
