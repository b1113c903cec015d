// Framebuffer operations on the software Vulkan device: RAM changes written
// into a render target, tile copies of it read back, copies cut at the
// target's edge, untracked sources, and reinterpretation read back against
// how the RDP reads the same bytes, paletted ones through a real palette.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/gpu_program_test.h"
#include "tessel_framebuffer_operations.h"
#include "tessel_pixel_codec.h"
#include "tessel_texture_cache.h"

using facet::RenderFormat;
using facet::RenderTextureLayout;
using Tessel::Framebuffer;
using Tessel::FramebufferChange;
using Tessel::FramebufferOperation;
using Tessel::FramebufferOperations;
using Tessel::FramebufferTile;
using Tessel::float2;
namespace Stage = facet::RenderBarrierStage;

namespace {

constexpr uint32_t Address = 0x100000;
constexpr uint32_t W = 16, H = 8;

class FbOperations : public tessel_test::GpuProgramTest {
 protected:
  void SetUp() override {
    GpuProgramTest::SetUp();
    facet::RenderMultisampling single;
    single.sampleCount = 1;
    library->setupMultisamplingShaders(renderInterface.get(), device.get(), single);
    worker = std::make_unique<Tessel::RenderWorker>(device.get(), "fb operations", facet::RenderCommandListType::DIRECT);
    Framebuffer& fb = manager.get(Address, 2, W, H);
    fb.lastWriteType = Framebuffer::Type::Color;
    operations = std::make_unique<FramebufferOperations>(manager);
  }
  void TearDown() override {
    operations.reset();
    targets.destroyAll();
    pool.reset();
    worker.reset();
    GpuProgramTest::TearDown();
  }

  void perform(const std::vector<FramebufferOperation>& list, float2 scale = {1.0f, 1.0f}) {
    Tessel::RenderWorkerExecution execution(worker.get());
    operations->performOperations(worker.get(), *pool, nullptr, library.get(), nullptr, list, targets, scale, 0, 1,
                                  &resized);
  }

  static FramebufferOperation tileCopy(uint64_t id, uint32_t address, uint32_t left, uint32_t top, uint32_t right,
                                       uint32_t bottom) {
    FramebufferTile tile;
    tile.address = address;
    tile.siz = 2;
    tile.left = left;
    tile.top = top;
    tile.right = right;
    tile.bottom = bottom;
    tile.lineWidth = W;
    return Tessel::makeTileCopyTMEM(id, tile);
  }

  static FramebufferOperation reinterpret(uint64_t srcId, uint8_t srcSiz, uint64_t dstId, uint8_t dstSiz,
                                          uint8_t dstFmt) {
    return Tessel::makeTileReintepretation(srcId, srcSiz, 0, dstId, dstSiz, dstFmt, true, false, {0, 0},
                                           {0xFFFFFFFFu, 0xFFFFFFFFu}, 0, 0);
  }

  // A write of W x H texels (RGBA8, red in the low byte) into the framebuffer.
  FramebufferOperation writeOf(const std::vector<uint32_t>& texels) {
    FramebufferChange* change = pool->use(worker.get(), FramebufferChange::Type::Color, W, H, false);
    std::vector<uint32_t> full(change->width * change->height, 0);
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) full[y * change->width + x] = texels[y * W + x];
    }
    std::vector<uint8_t> bytes(full.size() * 4), flags(full.size(), 1);
    std::memcpy(bytes.data(), full.data(), bytes.size());
    fill(change->pixelTexture.get(), RenderFormat::R8G8B8A8_UNORM, change->width, change->height, bytes);
    fill(change->booleanTexture.get(), RenderFormat::R8_UINT, change->width, change->height, flags);
    FramebufferOperation op;
    op.type = FramebufferOperation::Type::WriteChanges;
    op.address = Address;
    op.changeId = change->id;
    return op;
  }

  void fill(facet::RenderTexture* texture, RenderFormat format, uint32_t width, uint32_t height,
            const std::vector<uint8_t>& bytes) {
    keptBuffers.push_back(createBuffer(bytes.size(), facet::RenderHeapType::UPLOAD));
    writeBuffer(keptBuffers.back().get(), bytes.data(), bytes.size());
    run([&](facet::RenderCommandList* list) {
      facet::RenderTextureBarrier toCopy = {texture, RenderTextureLayout::COPY_DEST};
      list->barriers(Stage::COPY, nullptr, 0, &toCopy, 1);
      list->copyTextureRegion(facet_test::subresourceLocation(texture),
                              facet_test::footprintLocation(keptBuffers.back().get(), format, width, height, width), 0,
                              0, 0, nullptr);
    });
  }

  std::vector<uint32_t> read(facet::RenderTexture* texture, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bytes = readTexture(texture, width, height, RenderFormat::R8G8B8A8_UNORM, 4);
    std::vector<uint32_t> words(width * height);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
  }

  static std::vector<uint32_t> opaqueTexels(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint32_t> texels(W * H);
    for (uint32_t& t : texels) t = random() | 0xFF000000u;
    return texels;
  }

  // Grows the target first, so later recordings keep what is written into it.
  void prepare() { perform({tileCopy(1, Address, 0, 0, W, H)}); }

  std::unique_ptr<Tessel::RenderWorker> worker;
  Tessel::FramebufferManager manager;
  Tessel::RenderTargetManager targets;
  std::unique_ptr<Tessel::FramebufferChangePool> pool = std::make_unique<Tessel::FramebufferChangePool>();
  std::unique_ptr<FramebufferOperations> operations;
  std::set<Tessel::RenderTarget*> resized;
};

}  // namespace

TEST_F(FbOperations, TileCopyHoldsTheRenderedTexels) {
  prepare();
  ASSERT_EQ(resized.size(), 1u);
  const std::vector<uint32_t> texels = opaqueTexels(7);
  // Copy 2 is new: its texture is discarded before the copy fills it.
  perform({writeOf(texels), tileCopy(2, Address, 4, 2, 12, 6)});
  const FramebufferOperations::TileCopy* copy = operations->findTileCopy(2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->textureWidth, 32u);
  EXPECT_EQ(copy->textureHeight, 32u);
  EXPECT_EQ(copy->usedWidth, 8u);
  EXPECT_EQ(copy->usedHeight, 4u);
  EXPECT_FALSE(copy->colorTargetResized);
  const std::vector<uint32_t> got = read(copy->texture.get(), 32, 32);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(got[y * 32 + x], texels[(y + 2) * W + x + 4]) << x << "," << y;
  }
}

TEST_F(FbOperations, ARegionIsCutAtTheTargetsWidth) {
  prepare();
  const std::vector<uint32_t> texels = opaqueTexels(11);
  // The tile runs 4 texels past the image's right edge.
  perform({writeOf(texels), tileCopy(2, Address, 12, 0, 20, 2)});
  const FramebufferOperations::TileCopy* copy = operations->findTileCopy(2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->usedWidth, 8u);
  const std::vector<uint32_t> got = read(copy->texture.get(), 32, 32);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(got[y * 32 + x], texels[y * W + x + 12]) << x << "," << y;
  }
  // A tile wholly outside the image records no copy at all.
  perform({tileCopy(3, Address, W + 4, 0, W + 8, 2)});
}

TEST_F(FbOperations, AnUntrackedAddressRecordsNothing) {
  perform({tileCopy(5, 0x200000, 0, 0, 8, 8), reinterpret(5, 2, 6, 1, 4)});
  const FramebufferOperations::TileCopy* copy = operations->findTileCopy(5);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->ignored);
  EXPECT_EQ(copy->texture, nullptr);
  const FramebufferOperations::TileCopy* reinterpreted = operations->findTileCopy(6);
  EXPECT_TRUE(reinterpreted == nullptr || reinterpreted->texture == nullptr);
  EXPECT_TRUE(resized.empty());
  EXPECT_TRUE(targets.targets.empty());
}

TEST_F(FbOperations, ReinterpretationSizesFollowThePixelSize) {
  const struct {
    uint8_t srcSiz, dstSiz;
    float scale;
    uint32_t width, height;
    float reinterpretScale;
  } cases[] = {
      // 16 x 8 pixels at half scale: 8 x 4 texels of 16 bits.
      {2, 1, 0.5f, 16, 4, 0.5f},  // as 8 bits: twice as wide
      {2, 3, 0.5f, 4, 4, 2.0f},   // as 32 bits: half as wide
      {2, 2, 0.5f, 8, 4, 1.0f},
      {2, 0, 1.0f, 64, 8, 0.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.srcSiz) << "->" << int(c.dstSiz));
    perform({tileCopy(1, Address, 0, 0, W, H), reinterpret(1, c.srcSiz, 2, c.dstSiz, 4)}, {c.scale, c.scale});
    const FramebufferOperations::TileCopy* dst = operations->findTileCopy(2);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(dst->usedWidth, c.width);
    EXPECT_EQ(dst->usedHeight, c.height);
    EXPECT_FLOAT_EQ(dst->reinterpretScale, c.reinterpretScale);
    EXPECT_GE(dst->textureWidth, c.width);
    EXPECT_EQ(dst->textureWidth % 32, 0u);
  }
}

TEST_F(FbOperations, ReinterpretedTexelsMatchTheRDPsReading) {
  prepare();
  const std::vector<uint32_t> texels = opaqueTexels(3);
  // An 8-bit image read as I8 and as IA8.
  for (uint8_t dstFmt : {uint8_t(4), uint8_t(3)}) {
    SCOPED_TRACE(int(dstFmt));
    perform({writeOf(texels), tileCopy(1, Address, 0, 0, W, H), reinterpret(1, 1, 2, 1, dstFmt)});
    const FramebufferOperations::TileCopy* dst = operations->findTileCopy(2);
    ASSERT_NE(dst, nullptr);
    ASSERT_EQ(dst->usedWidth, W);
    const std::vector<uint32_t> got = read(dst->texture.get(), dst->textureWidth, dst->textureHeight);
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        // The byte an 8-bit image holds there: red in even columns, green in odd.
        const uint32_t texel = texels[y * W + x];
        const uint32_t v = (x & 1) != 0 ? (texel >> 8) & 0xFF : texel & 0xFF;
        uint32_t expected;
        if (dstFmt == 4) {
          expected = v * 0x01010101u;
        } else {
          const uint32_t i = (v >> 4) * 17, a = (v & 15) * 17;
          expected = i | (i << 8) | (i << 16) | (a << 24);
        }
        ASSERT_EQ(got[y * dst->textureWidth + x], expected) << x << "," << y;
      }
    }
  }
}

// An RGBA16 image read back as a CI8 texture: every byte of its words is a
// palette index, looked up in the palette the draw loaded into TMEM (the
// texture cache holds that TMEM image under the palette's hash). Without a
// palette the reinterpretation binds the manager's dummy one and passes the
// image's colours through.
TEST_F(FbOperations, PalettedReinterpretationLooksTheIndicesUp) {
  prepare();
  auto copyWorker = std::make_unique<Tessel::RenderWorker>(device.get(), "copy", facet::RenderCommandListType::COPY);
  auto directWorker =
      std::make_unique<Tessel::RenderWorker>(device.get(), "direct", facet::RenderCommandListType::DIRECT);
  auto cache = std::make_unique<Tessel::TextureCache>(directWorker.get(), copyWorker.get(), 1, library.get());

  // Opaque texels whose channels are exact 5-bit values, so the words the
  // pass forms from them (undithered) are known: (r5, g5, b5, 1).
  std::mt19937 random(5);
  std::vector<uint32_t> texels(W * H);
  std::vector<uint16_t> words(W * H);
  for (uint32_t k = 0; k < W * H; ++k) {
    const uint32_t r = random() & 31, g = random() & 31, b = random() & 31;
    texels[k] = (r << 3) | (g << 11) | (b << 19) | 0xFF000000u;
    words[k] = uint16_t(r << 11 | g << 6 | b << 1 | 1);
  }
  // 256 palette entries, each stored four times in the upper half of TMEM as
  // the RDP's TLUT load leaves them, high byte first.
  std::vector<uint16_t> palette(256);
  std::vector<uint8_t> tmem(4096, 0);
  for (uint32_t i = 0; i < 256; ++i) {
    palette[i] = uint16_t(random());
    for (uint32_t copy = 0; copy < 4; ++copy) {
      tmem[2048 + 8 * i + 2 * copy] = uint8_t(palette[i] >> 8);
      tmem[2048 + 8 * i + 2 * copy + 1] = uint8_t(palette[i]);
    }
  }
  constexpr uint64_t PaletteHash = 0x5A1E77E;
  cache->queueGPUUploadTMEM(PaletteHash, 1, tmem.data(), int32_t(tmem.size()), 16, 16, 0, Tessel::LoadTile(), false);
  cache->waitForGPUUploads();

  auto expand5 = [](uint32_t v) { return (v << 3) | (v >> 2); };
  const struct {
    const char* name;
    uint64_t tlutHash;
    uint32_t tlutFormat;
  } cases[] = {{"RGBA16 palette", PaletteHash, 0x8000}, {"IA16 palette", PaletteHash, 0xC000}, {"no palette", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FramebufferOperation copy = tileCopy(1, Address, 0, 0, W, H);
    copy.tile.ditherPattern = 3;  // no dither: the words are the texels' own
    const FramebufferOperation paletted = Tessel::makeTileReintepretation(
        1, 2, 0, 2, 1, 2, true, false, {0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, c.tlutHash, c.tlutFormat);
    {
      Tessel::RenderWorkerExecution execution(worker.get());
      operations->performOperations(worker.get(), *pool, nullptr, library.get(), cache.get(),
                                    {writeOf(texels), copy, paletted}, targets, {1.0f, 1.0f}, 0, 1, &resized);
    }
    const FramebufferOperations::TileCopy* dst = operations->findTileCopy(2);
    ASSERT_NE(dst, nullptr);
    ASSERT_EQ(dst->usedWidth, 2 * W) << "each 16-bit texel holds two indices";
    const std::vector<uint32_t> got = read(dst->texture.get(), dst->textureWidth, dst->textureHeight);
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < 2 * W; ++x) {
        const uint32_t source = y * W + x / 2;
        const uint32_t index = (x & 1) == 0 ? words[source] >> 8 : words[source] & 0xFF;
        const uint16_t entry = palette[index];
        uint32_t expected;
        if (c.tlutFormat == 0x8000) {
          expected = expand5(entry >> 11 & 31) | expand5(entry >> 6 & 31) << 8 | expand5(entry >> 1 & 31) << 16 |
                     ((entry & 1) != 0 ? 0xFF000000u : 0);
        } else if (c.tlutFormat == 0xC000) {
          expected = (entry >> 8) * 0x010101u | uint32_t(entry & 0xFF) << 24;
        } else {
          expected = texels[source];
        }
        ASSERT_EQ(got[y * dst->textureWidth + x], expected) << std::hex << x << "," << y << " index " << index;
      }
    }
  }
  cache.reset();
}
