// Render targets on the software Vulkan device: growth, clears, the change
// drawing at a resolution scale, the box filter, 4x resolves and the copies
// between colour and depth, all read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "support/gpu_program_test.h"
#include "tessel_framebuffer_changes.h"
#include "tessel_pixel_codec.h"
#include "tessel_render_target.h"

using facet::RenderFormat;
using facet::RenderTextureLayout;
using Tessel::FramebufferChange;
using Tessel::RenderTarget;
namespace RenderBarrierStage = facet::RenderBarrierStage;

namespace {

// The sides differ so that swapped axes or a wrong row stride show up in the comparisons.
constexpr uint32_t W = 8, H = 4;
// Alpha is the high byte of these words, so this is zero colour with full alpha.
constexpr uint32_t Black = 0xFF000000;

facet::RenderMultisampling samples(uint32_t count) {
  facet::RenderMultisampling m;
  m.sampleCount = count;
  return m;
}

class RenderTargets : public tessel_test::GpuProgramTest {
 protected:
  void SetUp() override {
    GpuProgramTest::SetUp();
    worker = std::make_unique<Tessel::RenderWorker>(device.get(), "targets", facet::RenderCommandListType::DIRECT);
  }
  void TearDown() override {
    // The pool's textures were made through the worker, and the worker belongs to the base
    // fixture's device, hence the release in this order.
    pool.reset();
    worker.reset();
    GpuProgramTest::TearDown();
  }

  // Runs the body inside one worker execution, whose destructor closes the batch when this
  // returns. Read textures back only after the call, not from inside the body.
  template <typename Record>
  void record(Record body) {
    Tessel::RenderWorkerExecution execution(worker.get());
    body();
  }

  // Texels as RGBA8 words (red in the low byte).
  std::vector<uint32_t> read(facet::RenderTexture* texture, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bytes = readTexture(texture, width, height, RenderFormat::R8G8B8A8_UNORM, 4);
    std::vector<uint32_t> words(width * height);
    // Copies as many bytes as the read-back returned, so it relies on tightly packed rows of
    // exactly width * height * 4 bytes.
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
  }

  // A colour change of W x H pixels, every one flagged as changed.
  FramebufferChange* colourChange(const std::vector<uint32_t>& texels) {
    FramebufferChange* change = pool->use(worker.get(), FramebufferChange::Type::Color, W, H, false);
    // The pool's textures may be larger than the W x H asked for, so rows are spaced by the
    // change's own width and the texels beyond the image stay 0.
    std::vector<uint32_t> full(change->width * change->height, 0);
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) full[y * change->width + x] = texels[y * W + x];
    }
    // The flags are 1 over the whole texture, padding included, so it is the size passed to
    // copyFromChanges that limits what is drawn.
    std::vector<uint8_t> bytes(full.size() * 4), flags(full.size(), 1);
    std::memcpy(bytes.data(), full.data(), bytes.size());
    fill(change->pixelTexture.get(), RenderFormat::R8G8B8A8_UNORM, change->width, change->height, bytes);
    fill(change->booleanTexture.get(), RenderFormat::R8_UINT, change->width, change->height, flags);
    return change;
  }

  // Uploads tightly packed rows, so the bytes must cover width * height texels of the format. The
  // texture is left in the copy-destination layout.
  void fill(facet::RenderTexture* texture, RenderFormat format, uint32_t width, uint32_t height,
            const std::vector<uint8_t>& bytes) {
    // The buffer is kept by the fixture and not as a local, so it outlives the recorded copy that
    // reads from it.
    keptBuffers.push_back(createBuffer(bytes.size(), facet::RenderHeapType::UPLOAD));
    writeBuffer(keptBuffers.back().get(), bytes.data(), bytes.size());
    run([&](facet::RenderCommandList* list) {
      facet::RenderTextureBarrier toCopy = {texture, RenderTextureLayout::COPY_DEST};
      list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
      list->copyTextureRegion(facet_test::subresourceLocation(texture),
                              facet_test::footprintLocation(keptBuffers.back().get(), format, width, height, width), 0,
                              0, 0, nullptr);
    });
  }

  std::vector<uint32_t> randomTexels(uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so a failure repeats with the
    // same texels. Alpha is random too and is compared like the other channels.
    std::mt19937 random(seed);
    std::vector<uint32_t> texels(W * H);
    for (uint32_t& t : texels) t = random();
    return texels;
  }

  std::unique_ptr<Tessel::RenderWorker> worker;
  // Can be made before SetUp because the pool takes no device or worker here; the worker is passed
  // with each use.
  std::unique_ptr<Tessel::FramebufferChangePool> pool = std::make_unique<Tessel::FramebufferChangePool>();
};

}  // namespace

// 320 * 2.3 gives 736 and 240 * 3 gives 720. A zero scale or zero size is raised to 1, and at
// scale 100 the products 32000 and 24000 are both cut to 16384.
TEST(RenderTargetSizes, ScaledSizesAndFixedScales) {
  const struct {
    uint32_t w, h;
    float sx, sy;
    uint32_t scaledWidth, scaledHeight, misalignment;
  } cases[] = {
      {320, 240, 2.0f, 2.0f, 640, 480, 0},
      {320, 240, 2.3f, 3.0f, 736, 720, 2},
      {320, 240, 0.0f, 0.0f, 1, 1, 0},
      {320, 240, 100.0f, 100.0f, 16384, 16384, 0},
      {0, 0, 1.0f, 1.0f, 1, 1, 0},
  };
  for (const auto& c : cases) {
    // The misalignment starts at 99, a value no case expects, so an output that is never written
    // fails the check.
    uint32_t w = 0, h = 0, m = 99;
    RenderTarget::computeScaledSize(c.w, c.h, {c.sx, c.sy}, w, h, m);
    EXPECT_EQ(w, c.scaledWidth) << c.w << " at " << c.sx;
    EXPECT_EQ(h, c.scaledHeight) << c.h << " at " << c.sy;
    EXPECT_EQ(m, c.misalignment) << c.w << " at " << c.sx << "," << c.sy;
  }
  EXPECT_FLOAT_EQ(RenderTarget::computeFixedResolutionScale(320, {1.5f, 1.0f}).x, 1.5f);
  // An odd width is widened to the next even one through the scale: 321 * (322 / 321) = 322. The
  // even width 320 at 1.5 gives 480 and keeps its scale, and the vertical scale passes through
  // unchanged.
  EXPECT_FLOAT_EQ(RenderTarget::computeFixedResolutionScale(321, {1.0f, 1.0f}).x, 322.0f / 321.0f);
  EXPECT_FLOAT_EQ(RenderTarget::computeFixedResolutionScale(321, {1.0f, 2.5f}).y, 2.5f);
}

// A target only grows, per axis, and a recreation drops what was built on
// the old textures.
TEST_F(RenderTargets, ResizeOnlyGrows) {
  RenderTarget target(0x1000, Tessel::Framebuffer::Type::Color, samples(1), false);
  // A request with both sides 0 is ignored and creates no texture, unlike the 100000 x 0 request
  // further down.
  EXPECT_FALSE(target.resize(worker.get(), 0, 0));
  EXPECT_TRUE(target.isEmpty());
  EXPECT_TRUE(target.resize(worker.get(), 8, 4));
  EXPECT_EQ(target.textureRevision, 1u);
  // Gives the target a framebuffer on its first textures, so that the checks below can tell a
  // resize that keeps them from one that replaces them.
  target.setupColorFramebuffer(worker.get());
  EXPECT_FALSE(target.resize(worker.get(), 8, 4));
  EXPECT_FALSE(target.resize(worker.get(), 2, 2));
  EXPECT_NE(target.textureFramebuffer, nullptr);
  // The request is narrower but taller than 8 x 4. Each axis takes the larger value, giving 8 x 6,
  // and growth on one axis is enough to recreate the textures.
  EXPECT_TRUE(target.resize(worker.get(), 4, 6));
  EXPECT_EQ(target.width, 8u);
  EXPECT_EQ(target.height, 6u);
  EXPECT_EQ(target.textureRevision, 2u);
  EXPECT_EQ(target.textureFramebuffer, nullptr);
  // One sample: no resolved copy, and a resolve does nothing.
  EXPECT_FALSE(target.usesResolve());
  EXPECT_EQ(target.getResolvedTexture(), target.texture.get());
  EXPECT_EQ(target.getResolvedTextureView(), target.textureView.get());
  target.markForResolve();
  record([&] { target.resolveTarget(worker.get(), library.get()); });
  // The flag stays set because the resolve returns without work at one sample. It is therefore no
  // sign of pending work unless usesResolve holds.
  EXPECT_TRUE(target.resolvedTextureDirty);

  // Sizes that no texture can have are clamped to the device's limit and to 1.
  RenderTarget huge(0x3000, Tessel::Framebuffer::Type::Color, samples(1), false);
  EXPECT_TRUE(huge.resize(worker.get(), 100000, 0));
  const uint64_t limit = std::min<uint64_t>(RenderTarget::MaxDimension, device->getCapabilities().maxTextureSize);
  EXPECT_EQ(huge.width, limit);
  EXPECT_EQ(huge.height, 1u);
  // The request is clamped before it is compared with the current size; otherwise an oversized
  // request would recreate the textures on every call.
  EXPECT_FALSE(huge.resize(worker.get(), 100000, 1));
  // Clearing shows that a texture at the limit can really be rendered to, not just created.
  record([&] { huge.clearColorTarget(worker.get()); });

  RenderTarget depth(0x2000, Tessel::Framebuffer::Type::Depth, samples(4), false);
  EXPECT_TRUE(depth.resize(worker.get(), 4, 4));
  EXPECT_EQ(depth.format, RenderFormat::D32_FLOAT);
  // Even at four samples a depth target has no resolved copy; that is kept for multisampled
  // colour.
  EXPECT_FALSE(depth.usesResolve());
}

// Colour clears to opaque black; depth clears to 1.0, seen through the copy
// of depth into colour (depth 1.0 is the depth word 0xFFFC).
TEST_F(RenderTargets, ClearsReadBack) {
  // The copy from depth to colour draws with shaders made per sample count, so they are set up for
  // the count of the targets before anything is recorded.
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  RenderTarget colour(0x1000, Tessel::Framebuffer::Type::Color, samples(1), false);
  RenderTarget depth(0x2000, Tessel::Framebuffer::Type::Depth, samples(1), false);
  record([&] {
    colour.resize(worker.get(), W, H);
    depth.resize(worker.get(), W, H);
    colour.clearColorTarget(worker.get());
    depth.clearDepthTarget(worker.get());
  });
  EXPECT_EQ(read(colour.texture.get(), W, H), std::vector<uint32_t>(W * H, Black));
  // A clear counts as a write: it marks the resolved copy as out of date.
  EXPECT_TRUE(depth.resolvedTextureDirty);
  record([&] { colour.copyFromTarget(worker.get(), &depth, 0, 0, W, H, library.get()); });
  // The expected colour comes from the codec, not from a literal: the depth word is decoded as a
  // 16-bit colour, and each channel is then packed as 8 bits with red lowest.
  const Tessel::float4 far = Tessel::PixelCodec::rgba16ToFloat4(0xFFFC);
  uint32_t expected = 0;
  for (int ch = 0; ch < 4; ++ch) expected |= Tessel::PixelCodec::floatToUINT8(far[ch]) << (8 * ch);
  EXPECT_EQ(read(colour.texture.get(), W, H), std::vector<uint32_t>(W * H, expected));
}

// A change drawn at scale 2 covers 2 x 2 target pixels per N64 pixel, below
// its first row; the box filter by 2 gives the pixels back.
TEST_F(RenderTargets, ChangesAtScaleAndBoxFilter) {
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  const std::vector<uint32_t> texels = randomTexels(1);
  FramebufferChange* change = colourChange(texels);
  RenderTarget target(0x1000, Tessel::Framebuffer::Type::Color, samples(1), false);
  target.resolutionScale = {2.0f, 2.0f};
  target.downsampleMultiplier = 2;
  // Leaves one native row above the change, which is two target rows at scale 2. The target is
  // thus 16 x 10, with the image in rows 2 to 9.
  const uint32_t rowStart = 1;
  record([&] {
    target.resize(worker.get(), 2 * W, 2 * (H + rowStart));
    target.clearColorTarget(worker.get());
    target.copyFromChanges(worker.get(), change, W, H, rowStart, library.get());
  });
  // Drawing a change marks the resolved copy as out of date, just as a clear does.
  EXPECT_TRUE(target.resolvedTextureDirty);
  const std::vector<uint32_t> got = read(target.texture.get(), 2 * W, 2 * (H + rowStart));
  for (uint32_t y = 0; y < 2 * (H + rowStart); ++y) {
    for (uint32_t x = 0; x < 2 * W; ++x) {
      // Target pixel (5, 6) maps to native column 5 / 2 = 2 and row 6 / 2 - 1 = 2, which is texel
      // 2 * 8 + 2 = 18. The test for the rows above comes first, because the unsigned subtraction
      // would wrap there.
      const uint32_t want = y < 2 * rowStart ? Black : texels[(y / 2 - rowStart) * W + x / 2];
      ASSERT_EQ(got[y * 2 * W + x], want) << x << "," << y;
    }
  }
  record([&] { target.downsampleTarget(worker.get(), library.get()); });
  ASSERT_NE(target.downsampledTexture, nullptr);
  EXPECT_EQ(target.downsampledTextureMultiplier, 2u);
  // Filtering by 2 turns 16 x 10 into 8 x 5. Each 2 x 2 block holds one repeated texel, so its
  // average is that texel exactly and the comparison needs no tolerance.
  const std::vector<uint32_t> filtered = read(target.downsampledTexture.get(), W, H + rowStart);
  for (uint32_t x = 0; x < W; ++x) EXPECT_EQ(filtered[x], Black);
  EXPECT_EQ(std::vector<uint32_t>(filtered.begin() + W, filtered.end()), texels);

  // Another multiplier makes a new downsampled texture of its own size.
  target.downsampleMultiplier = 4;
  // The stored multiplier tells which setting the existing downsampled texture was made for, so a
  // changed setting is noticed although the target itself kept its size.
  record([&] { target.downsampleTarget(worker.get(), library.get()); });
  EXPECT_EQ(target.downsampledTextureMultiplier, 4u);
}

// A four-sample target resolves to the pixels drawn into it, by the raster
// resolve and by the interface's resolve, into its own resolved copy and into
// another single-sample target.
TEST_F(RenderTargets, FourSampleResolves) {
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
  const std::vector<uint32_t> texels = randomTexels(2);
  // One change serves both passes, since drawing it only reads its textures.
  FramebufferChange* change = colourChange(texels);
  for (bool hardware : {false, true}) {
    // The flag on the shared library selects the resolve path, so it must be set before the
    // resolves are recorded.
    library->usesHardwareResolve = hardware;
    RenderTarget target(0x1000, Tessel::Framebuffer::Type::Color, samples(4), false);
    target.resolutionScale = {1.0f, 1.0f};
    // Set by hand to a value that a one-scale target would not need, so that the last check can
    // see resolveFromTarget carry it over to the destination.
    target.misalignmentX = 1;
    RenderTarget single(0x1000, Tessel::Framebuffer::Type::Color, samples(1), false);
    record([&] {
      target.resize(worker.get(), W, H);
      // Two columns wider than the source, to show that the resolve writes only the source's area:
      // columns 8 and 9 must keep the black of the clear.
      single.resize(worker.get(), W + 2, H);
      target.clearColorTarget(worker.get());
      target.copyFromChanges(worker.get(), change, W, H, 0, library.get());
      target.resolveTarget(worker.get(), library.get());
      single.clearColorTarget(worker.get());
      single.resolveFromTarget(worker.get(), &target, library.get());
    });
    ASSERT_TRUE(target.usesResolve());
    // The resolve clears the flag that the clear and the drawn change had set.
    EXPECT_FALSE(target.resolvedTextureDirty);
    // Every pixel is covered whole, so its four samples are equal and averaging them gives the
    // texel back without rounding.
    EXPECT_EQ(read(target.getResolvedTexture(), W, H), texels) << "hardware " << hardware;
    const std::vector<uint32_t> got = read(single.texture.get(), W + 2, H);
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W + 2; ++x) {
        ASSERT_EQ(got[y * (W + 2) + x], x < W ? texels[y * W + x] : Black) << x << "," << y << " hardware " << hardware;
      }
    }
    EXPECT_EQ(single.misalignmentX, 1u);
  }
}

// Colours that are depth words survive colour -> depth -> colour at one and
// four samples.
TEST_F(RenderTargets, ColourDepthColourRoundTrip) {
  std::mt19937 random(4);
  std::vector<uint32_t> texels(W * H);
  for (uint32_t i = 0; i < W * H; ++i) {
    // The mask clears the low two bits, which a depth word does not carry through the trip. Texel
    // 0 is fixed to 0xFFFC so that the far end, depth 1.0, is tested whatever the random words
    // are.
    const Tessel::float4 c = Tessel::PixelCodec::rgba16ToFloat4(i == 0 ? 0xFFFC : random() & 0xFFFC);
    texels[i] = 0;
    for (int ch = 0; ch < 4; ++ch) texels[i] |= Tessel::PixelCodec::floatToUINT8(c[ch]) << (8 * ch);
  }
  FramebufferChange* change = colourChange(texels);
  for (uint32_t count : {1u, 4u}) {
    // Set up again for each count, before any target of that count is drawn to.
    library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(count));
    RenderTarget colour(0x1000, Tessel::Framebuffer::Type::Color, samples(count), false);
    RenderTarget depth(0x2000, Tessel::Framebuffer::Type::Depth, samples(count), false);
    RenderTarget back(0x3000, Tessel::Framebuffer::Type::Color, samples(count), false);
    record([&] {
      colour.resize(worker.get(), W, H);
      depth.resize(worker.get(), W, H);
      back.resize(worker.get(), W, H);
      // The colour target needs no clear, because the change covers all its W x H pixels.
      colour.copyFromChanges(worker.get(), change, W, H, 0, library.get());
      depth.clearDepthTarget(worker.get());
      depth.copyFromTarget(worker.get(), &colour, 0, 0, W, H, library.get());
      back.copyFromTarget(worker.get(), &depth, 0, 0, W, H, library.get());
      // At one sample this does nothing and getResolvedTexture returns the drawn texture itself,
      // so the same two steps serve both counts.
      back.resolveTarget(worker.get(), library.get());
    });
    EXPECT_EQ(read(back.getResolvedTexture(), W, H), texels) << count << " samples";
  }
}

// With the trace switch on, every resize says whether it recreated the textures.
TEST_F(RenderTargets, ResizeTrace) {
  // The last argument overwrites an existing value. The variable stays set in the process after
  // this test.
  setenv("QAVO_FBRESIZE_TRACE", "1", 1);
  RenderTarget target(0x1234, Tessel::Framebuffer::Type::Color, samples(1), false);
  // Capture starts just before the two resizes and ends before the checks, so it holds their
  // output and the checks' own messages reach the real stderr.
  testing::internal::CaptureStderr();
  target.resize(worker.get(), 8, 4);
  target.resize(worker.get(), 8, 2);
  const std::string trace = testing::internal::GetCapturedStderr();
  // The old size 0x0 and the null texture show a first creation. The text (nil) is how glibc
  // prints a null pointer, so this expectation is tied to that library.
  EXPECT_NE(trace.find("addrForName=0x1234 type=1 old=0x0 req=8x4 tex=(nil) -> RESIZE\n"), std::string::npos) << trace;
  // The second line contains the address of a live texture, which differs from run to run, so the
  // parts on either side of it are matched separately. The request 8x2 fits in 8x4 and hence
  // changes nothing.
  EXPECT_NE(trace.find("old=8x4 req=8x2"), std::string::npos) << trace;
  EXPECT_NE(trace.find("-> noop\n"), std::string::npos) << trace;
}

// With unequal axis scales the change keeps square pixels at the smaller
// scale and is centred along the other axis.
TEST_F(RenderTargets, ChangesAreCentredAtUnequalScales) {
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  const std::vector<uint32_t> texels = randomTexels(5);
  FramebufferChange* change = colourChange(texels);
  // The smaller scale is 1 in both cases, so the change keeps its 8 x 4 size. At 2 x 1 the target
  // is 16 x 4 and the image covers columns 4 to 11; at 1 x 2 the target is 8 x 8 and it covers
  // rows 2 to 5.
  const struct {
    float sx, sy;
    uint32_t targetWidth, targetHeight, left, top;
  } cases[] = {
      {2.0f, 1.0f, 2 * W, H, W / 2, 0},  // x = (2 - 1) * W / 2
      {1.0f, 2.0f, W, 2 * H, 0, H / 2},  // y = (2 - 1) * H / 2
  };
  for (const auto& c : cases) {
    RenderTarget target(0x1000, Tessel::Framebuffer::Type::Color, samples(1), false);
    target.resolutionScale = {c.sx, c.sy};
    record([&] {
      target.resize(worker.get(), c.targetWidth, c.targetHeight);
      // The clear gives the margins beside the centred image a known colour, so that stray drawing
      // outside it is caught.
      target.clearColorTarget(worker.get());
      target.copyFromChanges(worker.get(), change, W, H, 0, library.get());
    });
    const std::vector<uint32_t> got = read(target.texture.get(), c.targetWidth, c.targetHeight);
    for (uint32_t y = 0; y < c.targetHeight; ++y) {
      for (uint32_t x = 0; x < c.targetWidth; ++x) {
        const bool inside = x >= c.left && x < c.left + W && y >= c.top && y < c.top + H;
        // The texel is looked up only for pixels inside the image; outside it the unsigned
        // differences could wrap and index past the end.
        const uint32_t want = inside ? texels[(y - c.top) * W + (x - c.left)] : Black;
        ASSERT_EQ(got[y * c.targetWidth + x], want) << x << "," << y << " at " << c.sx << "x" << c.sy;
      }
    }
  }
}
