// The video-interface pass: where the picture goes in the output, and the
// pass itself on the software Vulkan device under the validation layer,
// drawing a synthetic framebuffer with nearest filtering.
#include <gtest/gtest.h>

#include <cmath>

#include "dlist_records.h"
#include "support/gpu_program_test.h"
#include "tessel_render_hooks.h"
#include "tessel_vi_renderer.h"

using namespace Tessel;

namespace {

// The registers come from dlist::visibleFrame and are copied one by one into the VI the renderer
// reads. For 320 x 240 they give ranges of 640 x 474, a ratio of 1.350 and not 4:3; the expected
// positions in the tests rest on that ratio.
VI visibleVI(uint32_t width, uint32_t height) {
  dlist::ViRegisters r = dlist::visibleFrame(0x100000, width, height, 2);
  VI vi;
  vi.status = r.status, vi.origin = r.origin, vi.width = r.width, vi.hStart = r.hStart, vi.vStart = r.vStart;
  vi.xScale = r.xScale, vi.yScale = r.yScale;
  return vi;
}

struct Placement {
  facet::RenderViewport viewport;
  facet::RenderRect scissor;
};

Placement place(uint32_t sw, uint32_t sh, const VI& vi, float2 scale, uint32_t d, bool useVI) {
  Placement p;
  VIRenderer::getViewportAndScissor(sw, sh, vi, scale, d, useVI, p.viewport, p.scissor);
  return p;
}

TEST(VIPlacement, PictureIsCentredAndKeepsItsAspect) {
  const VI vi = visibleVI(320, 240);  // ranges 640 x 474
  // A 16:9 window: pillarboxed, full height, centred.
  Placement wide = place(1280, 720, vi, {1, 1}, 1, true);
  // Height limits the fit: 720 x 640 / 474 gives a width of about 972.2, which leaves (1280 -
  // 972.2) / 2 = 153.9 on either side. The scissor is those edges rounded, 154 and 1126.
  EXPECT_NEAR(wide.viewport.height, 720.0f, 1e-3f);
  EXPECT_NEAR(wide.viewport.width / wide.viewport.height, 640.0f / 474.0f, 1e-4f);
  EXPECT_NEAR(wide.viewport.x + wide.viewport.width / 2, 640.0f, 1e-3f);
  EXPECT_EQ(wide.viewport.y, 0.0f);
  EXPECT_EQ(wide.scissor.left, std::lround(wide.viewport.x));
  EXPECT_EQ(wide.scissor.right, std::lround(wide.viewport.x + wide.viewport.width));
  EXPECT_EQ(wide.scissor.bottom, 720);
  // A tall window: letterboxed, full width.
  Placement tall = place(400, 800, vi, {1, 1}, 1, true);
  // Width limits here: the height is 400 x 474 / 640 = 296.25, with 251.875 above and below.
  EXPECT_NEAR(tall.viewport.width, 400.0f, 1e-3f);
  EXPECT_NEAR(tall.viewport.y + tall.viewport.height / 2, 400.0f, 1e-3f);

  // A downsampled source gives the same placement.
  Placement halved = place(1280, 720, vi, {2, 2}, 2, true);
  // The scale of 2 and the downsampling of 2 cancel out; the placement depends on their ratio.
  EXPECT_NEAR(halved.viewport.x, wide.viewport.x, 1e-3f);
  EXPECT_NEAR(halved.viewport.width, wide.viewport.width, 1e-3f);

  // Without the VI's dimensions the picture is 4:3 times the scale ratio.
  Placement fixed = place(1280, 720, vi, {2, 1}, 1, false);
  // 640 by 240 is 2.67:1, wider than the 16:9 window, so the picture fills the width and is 1280 x
  // 480.
  EXPECT_NEAR(fixed.viewport.width / fixed.viewport.height, 320.0f * 2 / 240.0f, 1e-4f);

  // Empty ranges fall back to the displayed framebuffer size.
  VI empty = vi;
  // The start in the high half lies past the end in the low half, so the horizontal range is
  // negative. One such range is enough to drop both.
  empty.hStart = 748u << 16 | 108u;
  EXPECT_EQ(VIRenderer::pictureSize(empty, true), (uint2{320, 240}));
  empty.width = 0;  // and a width of 0 shows nothing
  EXPECT_EQ(VIRenderer::pictureSize(empty, true), (uint2{0, 0}));
}

class VIPass : public tessel_test::GpuProgramTest {
 protected:
  // At a height of 240 the picture is 240 x 640 / 474, about 324 wide, so a 400-pixel output
  // leaves black bars of about 38 on both sides.
  static constexpr uint32_t W = 400, H = 240;
  void SetUp() override {
    GpuProgramTest::SetUp();
    // A fatal failure in the base set-up returns only from that function; without this check the
    // code below would go on with a device that may not exist.
    if (HasFatalFailure()) return;
    // Quadrants of the 320 x 240 source: red, green / blue, white.
    std::vector<uint8_t> pixels(320 * 240 * 4);
    for (uint32_t y = 0; y < 240; y++) {
      for (uint32_t x = 0; x < 320; x++) {
        uint8_t* p = &pixels[(y * 320 + x) * 4];
        const bool right = x >= 160, bottom = y >= 120;
        const uint8_t c[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
        // The two flags form the index, row first: x 200, y 150 gives 1 * 2 + 1 = 3, white.
        std::copy(c[bottom * 2 + right], c[bottom * 2 + right] + 4, p);
      }
    }
    source = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, 320, 240, facet::RenderFormat::R8G8B8A8_UNORM,
                           pixels, 4);
    output = device->createTexture(facet_test::texture2D(W, H, facet::RenderFormat::B8G8R8A8_UNORM,
                                                         facet::RenderTextureFlag::RENDER_TARGET));
    framebuffer = createFramebuffer(output.get());
  }
  // Left alone, the members would live until the fixture's destructor, which runs after the base
  // TearDown. They are released here first, and the framebuffer goes before the output texture it
  // was made from.
  void TearDown() override {
    renderer.reset();
    framebuffer.reset();
    output.reset();
    source.reset();
    GpuProgramTest::TearDown();
  }

  // Clears the output to opaque black, runs the pass and reads the output
  // back (B, G, R, A per pixel).
  std::vector<uint8_t> present(const VI& vi, UserConfiguration::Filtering filtering, bool withFramebuffer = false) {
    // With no swap chain, the size comes from outputWidth and outputHeight. The clear must precede
    // the pass, because an empty picture is recognised by the black that remains.
    run([&](facet::RenderCommandList* list) {
      facet::RenderTextureBarrier toDraw = {output.get(), facet::RenderTextureLayout::COLOR_WRITE};
      list->barriers(facet::RenderBarrierStage::GRAPHICS, nullptr, 0, &toDraw, 1);
      list->setFramebuffer(framebuffer.get());
      list->clearColor(0, {0, 0, 0, 1}, nullptr, 0);
      VIRenderer::RenderParams p;
      p.device = device.get();
      p.commandList = list;
      p.texture = source.get();
      p.outputWidth = W, p.outputHeight = H;
      p.shaderLibrary = library.get();
      p.textureWidth = 320, p.textureHeight = 240;
      p.filtering = filtering;
      p.vi = &vi;
      if (withFramebuffer) p.framebuffer = framebuffer.get();
      renderer->render(p);
    });
    return readTexture(output.get(), W, H, facet::RenderFormat::B8G8R8A8_UNORM, 4);
  }
  static uint32_t rgb(const std::vector<uint8_t>& image, uint32_t x, uint32_t y) {
    const uint8_t* p = &image[(y * W + x) * 4];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }

  std::unique_ptr<facet::RenderTexture> source, output;
  std::unique_ptr<facet::RenderFramebuffer> framebuffer;
  std::unique_ptr<VIRenderer> renderer = std::make_unique<VIRenderer>();
};

TEST_F(VIPass, SyntheticFramebufferIsShownPillarboxed) {
  const VI vi = visibleVI(320, 240);
  std::vector<uint8_t> image = present(vi, UserConfiguration::Filtering::Nearest);
  // The picture spans about x 38..362 at full height.
  struct Point {
    uint32_t x, y, rgb;
  } points[] = {{100, 60, 0xFF0000}, {300, 60, 0x00FF00}, {100, 180, 0x0000FF}, {300, 180, 0xFFFFFF},
                {45, 5, 0xFF0000},   {355, 235, 0xFFFFFF}, {10, 120, 0x000000}, {390, 120, 0x000000}};
  // Four points lie well inside the quadrants, two near opposite corners of the picture and two in
  // the bars. Output x 100 falls on source x (100 - 38) x 320 / 324, about 61, in the left half.
  for (const Point& p : points) EXPECT_EQ(rgb(image, p.x, p.y), p.rgb) << p.x << "," << p.y;
}

TEST_F(VIPass, FilteringChoosesTheSetAndEmptyPicturesLeaveTheClear) {
  VI vi = visibleVI(320, 240);
  present(vi, UserConfiguration::Filtering::Nearest);
  const facet::RenderDescriptorSet* nearestSet = renderer->descriptorSet.get();
  present(vi, UserConfiguration::Filtering::Linear);
  const facet::RenderDescriptorSet* linearSet = renderer->descriptorSet.get();
  EXPECT_NE(linearSet, nearestSet) << "another sampler: a new set";
  // Anti-aliased pixel scaling is expected to share the linear sampler. The pixel checked is deep
  // inside the red quadrant, where blending with neighbours cannot change the colour.
  std::vector<uint8_t> image = present(vi, UserConfiguration::Filtering::AntiAliasedPixelScaling);
  EXPECT_EQ(renderer->descriptorSet.get(), linearSet) << "the same sampler keeps the set";
  EXPECT_EQ(rgb(image, 100, 60), 0xFF0000u);

  // A VI of width 0 shows no picture: the output keeps its clear.
  vi.width = 0;
  // Width 0 alone would not do: while both ranges are positive the size comes from them. An empty
  // horizontal range forces the fall-back to the framebuffer size, whose width is now 0.
  vi.hStart = 0;
  image = present(vi, UserConfiguration::Filtering::Nearest);
  EXPECT_EQ(rgb(image, 100, 60), 0u);
  EXPECT_EQ(rgb(image, 200, 120), 0u);
}

// The hook is a plain function without a context argument, so it reports through this global. Null
// means it has not run yet.
facet::RenderFramebuffer* hookFramebuffer = nullptr;

// The host's draw hook: paints a small yellow square over the picture.
void yellowSquare(facet::RenderCommandList* list, facet::RenderFramebuffer* framebuffer) {
  hookFramebuffer = framebuffer;
  // The rectangle surrounds (100, 60), red in the source, and limits the clear, so the rest of the
  // picture stays.
  const facet::RenderRect square = {90, 50, 110, 70};
  list->clearColor(0, {1, 1, 0, 1}, &square, 1);
}

TEST_F(VIPass, TheDrawHookRunsOnTheBoundFramebufferAfterThePicture) {
  const VI vi = visibleVI(320, 240);
  std::vector<uint8_t> image = present(vi, UserConfiguration::Filtering::Nearest, true);
  EXPECT_EQ(hookFramebuffer, nullptr) << "no hook set: nothing runs";
  SetRenderHooks(nullptr, yellowSquare, nullptr);
  image = present(vi, UserConfiguration::Filtering::Nearest, false);
  EXPECT_EQ(hookFramebuffer, nullptr) << "without the output framebuffer the hook is not called";
  image = present(vi, UserConfiguration::Filtering::Nearest, true);
  // The hooks are not tied to the renderer, so they are taken off before another test presents.
  SetRenderHooks(nullptr, nullptr, nullptr);
  EXPECT_EQ(hookFramebuffer, framebuffer.get());
  EXPECT_EQ(rgb(image, 100, 60), 0xFFFF00u) << "the hook drew over the picture";
  EXPECT_EQ(rgb(image, 300, 60), 0x00FF00u) << "the picture around it is there";
}

}  // namespace
