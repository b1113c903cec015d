// Render-to-RAM, windowless, on the software Vulkan device under the
// validation layer: a display list built with the test builder is walked by
// the interpreter into a workload, rendered synchronously and the displayed
// framebuffer written back into RDRAM; and which frames take that path.
#include "support/render_to_ram_fixture.h"

using namespace Tessel;
using namespace render_to_ram_test;
namespace rdpc = dlist::rdp;

namespace {

TEST_F(RenderToRAMTest, FillRectangleReachesRDRAMExactly) {
  showOnVI(kColor);
  // The game's own bytes around the rectangle; the first frame reads them in.
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++) rdram->writeImage16(kColor + 2 * (y * W + x), 0x003F);  // blue, alpha set
  const uint32_t red = 0xF801F801;
  walkAndRender({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                 rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(red),
                 rdpc::fillRect(8 * 4, 4 * 4, 23 * 4, 11 * 4)});
  ASSERT_EQ(sink.workload.fbPairCount, 1u);
  EXPECT_TRUE(renderToRAM->chooseSynchronous(*state, sink.workload));
  EXPECT_EQ(renderToRAM->writeBacks, 1u);
  // Inside the rectangle: the fill colour; around it the bytes the game left.
  for (uint32_t y = 4; y < 12; y++)
    for (uint32_t x = 8; x < 24; x++) ASSERT_EQ(pixel(kColor, x, y), 0xF801) << x << "," << y;
  EXPECT_EQ(pixel(kColor, 7, 4), 0x003F);
  EXPECT_EQ(pixel(kColor, 24, 11), 0x003F);
  EXPECT_EQ(pixel(kColor, 8, 12), 0x003F);
  EXPECT_EQ(pixel(kColor, 8, 3), 0x003F);
}

// Four neighbouring pixels of four colours, each with two different bytes,
// written back: the game's CPU finds each pixel at its own address, high byte
// first; copied by the CPU elsewhere and loaded as a texture in the next
// frame, each texel reaches its own pixel again.
TEST_F(RenderToRAMTest, WrittenBackPixelsLieInOrderForTheCPUAndForTextureLoads) {
  buildUbershader();
  showOnVI(kColor);
  fillImage(kColor, 0x0001);
  const uint16_t colours[4] = {dlist::rgba16(255, 0, 0), dlist::rgba16(0, 255, 0), dlist::rgba16(0, 0, 255),
                               dlist::rgba16(255, 255, 0)};
  dlist::Commands draw = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                          rdpc::setOtherMode(3u << 20, 0)};
  for (uint32_t x = 0; x < 4; x++)
    dlist::append(draw, {rdpc::pipeSync(), rdpc::setFillColor(uint32_t(colours[x]) << 16 | colours[x]),
                         rdpc::fillRect(x * 4, 0, x * 4, 1 * 4)});
  walkAndRender(draw);
  ASSERT_EQ(renderToRAM->writeBacks, 1u);
  for (uint32_t y = 0; y < 2; y++)
    for (uint32_t x = 0; x < 4; x++) {
      const uint8_t* p = rdram->data() + kColor + 2 * (y * W + x);
      EXPECT_EQ(p[0], colours[x] >> 8) << x << "," << y;
      EXPECT_EQ(p[1], colours[x] & 0xFF) << x << "," << y;
    }
  EXPECT_EQ(pixel(kColor, 4, 0), 0x0001);

  // The CPU copies the 4 x 2 block out as a texture of its own.
  const uint32_t texture = rdram->alloc(4 * 2 * 2);
  for (uint32_t y = 0; y < 2; y++)
    rdram->writeBytes(texture + 8 * y, rdram->data() + kColor + 2 * y * W, 8);
  nextFrame();
  dlist::Commands list = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                          rdpc::setOtherMode(rdpc::kCycleCopy, 0), rdpc::setTextureImage(0, 2, 4, texture),
                          rdpc::setTile(7, 0, 2, 1, 0), rdpc::loadSync(), rdpc::loadTile(7, 0, 0, 3 * 4, 1 * 4),
                          rdpc::setTile(0, 0, 2, 1, 0), rdpc::setTileSize(0, 0, 0, 3 * 4, 1 * 4)};
  dlist::append(list, rdpc::texRect(16 * 4, 8 * 4, 19 * 4, 9 * 4, 0, 0, 0, 4 << 10, 1 << 10));
  walkAndRender(list);
  uint32_t right = 0;
  for (uint32_t y = 0; y < 2; y++)
    for (uint32_t x = 0; x < 4; x++) {
      const uint16_t got = pixel(kColor, 16 + x, 8 + y);
      EXPECT_TRUE(near5551(got, colours[x])) << x << "," << y << ": " << std::hex << got;
      right += near5551(got, colours[x]);
    }
  EXPECT_EQ(right, 8u);
}

TEST_F(RenderToRAMTest, ShadedTriangleIsDrawnIntoRDRAM) {
  buildUbershader();
  showOnVI(kColor);
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++) rdram->writeImage16(kColor + 2 * (y * W + x), 0x003F);
  uint32_t viewport = rdram->alloc(16), identity = rdram->alloc(64), vertices = rdram->alloc(48);
  dlist::writeViewport(*rdram, viewport, dlist::screenViewport(W, H));
  dlist::writeFixedMatrix(*rdram, identity, dlist::identityMatrix());
  // Bottom left red, bottom right green, top centre blue.
  dlist::writeVertices(*rdram, vertices, {{-1, -1, 0, 0, 0, 0, 255, 0, 0, 255},
                                          {1, -1, 0, 0, 0, 0, 0, 255, 0, 255},
                                          {0, 1, 0, 0, 0, 0, 0, 0, 255, 255}});
  namespace f3d = dlist::f3dex2;
  const rdpc::CombineCycle shade = {15, 15, 31, 4, 7, 7, 7, 4};
  walkAndRender({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                 f3d::viewport(viewport), f3d::matrix(identity, true, true, false),
                 f3d::matrix(identity, false, true, false), f3d::geometryMode(~0u, f3d::kShadeSmooth),
                 rdpc::setOtherMode(rdpc::kCycle1, 0), rdpc::setCombine(shade, shade),
                 f3d::vertex(vertices, 3, 0), f3d::tri1(0, 1, 2)});
  ASSERT_EQ(renderToRAM->writeBacks, 1u);
  auto channels = [&](uint32_t x, uint32_t y) {
    const uint16_t p = pixel(kColor, x, y);
    return std::array<float, 3>{((p >> 11) & 31) / 31.0f, ((p >> 6) & 31) / 31.0f, ((p >> 1) & 31) / 31.0f};
  };
  struct Point {
    uint32_t x, y;
    int dominant;
  } corners[] = {{6, 45, 0}, {57, 45, 1}, {32, 4, 2}};
  for (const Point& p : corners) {
    const std::array<float, 3> c = channels(p.x, p.y);
    for (int k = 0; k < 3; k++) {
      if (k == p.dominant) EXPECT_GT(c[k], 0.75f) << p.x << "," << p.y << " channel " << k;
      else EXPECT_LT(c[k], 0.25f) << p.x << "," << p.y << " channel " << k;
    }
  }
  // The centre mixes all three; outside the triangle the game's bytes stay.
  const std::array<float, 3> centre = channels(32, 30);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(centre[k], 1.0f / 3.0f, 0.15f) << "channel " << k;
  EXPECT_EQ(pixel(kColor, 2, 3), 0x003F);
  EXPECT_EQ(pixel(kColor, 61, 3), 0x003F);
}

TEST_F(RenderToRAMTest, TextureRectangleCopiesItsTexels) {
  buildUbershader();
  showOnVI(kColor);
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++) rdram->writeImage16(kColor + 2 * (y * W + x), 0x0001);
  // An 8 x 8 RGBA16 texture in quadrants of four colours whose two bytes
  // differ, laid out as the game's texel upload leaves them.
  const uint16_t quadrant[4] = {0xF801, 0x07C1, 0x003F, 0xFFC1};
  std::vector<uint16_t> image(64);
  for (uint32_t y = 0; y < 8; y++)
    for (uint32_t x = 0; x < 8; x++) image[y * 8 + x] = quadrant[(y / 4) * 2 + x / 4];
  uint32_t texels = rdram->alloc(8 * 8 * 2);
  dlist::writeRGBA16Image(*rdram, texels, image);
  dlist::Commands list = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                          rdpc::setOtherMode(rdpc::kCycleCopy, 0), rdpc::setTextureImage(0, 2, 8, texels),
                          rdpc::setTile(7, 0, 2, 2, 0), rdpc::loadSync(), rdpc::loadTile(7, 0, 0, 7 * 4, 7 * 4),
                          rdpc::setTile(0, 0, 2, 2, 0), rdpc::setTileSize(0, 0, 0, 7 * 4, 7 * 4)};
  // Copy mode: one texel per pixel (a step of 4.0 across, 1.0 down).
  dlist::append(list, rdpc::texRect(16 * 4, 8 * 4, 23 * 4, 15 * 4, 0, 0, 0, 4 << 10, 1 << 10));
  walkAndRender(list);
  ASSERT_EQ(renderToRAM->writeBacks, 1u);
  struct Point {
    uint32_t x, y;
    uint16_t want;
  } points[] = {{17, 9, quadrant[0]}, {22, 9, quadrant[1]}, {17, 14, quadrant[2]}, {22, 14, quadrant[3]},
                {19, 11, quadrant[0]}, {20, 12, quadrant[3]}};
  for (const Point& p : points)
    EXPECT_TRUE(near5551(pixel(kColor, p.x, p.y), p.want))
        << p.x << "," << p.y << ": " << std::hex << pixel(kColor, p.x, p.y);
  EXPECT_EQ(pixel(kColor, 15, 9), 0x0001) << "left of the rectangle";
  EXPECT_EQ(pixel(kColor, 24, 14), 0x0001) << "right of the rectangle";
}

// 16-bit and 8-bit textures whose texels differ in every byte, from column to
// column and from row to row, laid out as the game's texel upload leaves them,
// loaded by one display list into their own TMEM ranges and drawn one texel
// per pixel side by side: every texel reaches its pixel with its own value.
TEST_F(RenderToRAMTest, TexelsOfEveryWidthReachTheirPixels) {
  buildUbershader();
  showOnVI(kColor);
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++) rdram->writeImage16(kColor + 2 * (y * W + x), 0x0001);
  constexpr uint32_t kSide = 8, kTop = 8;
  // Eight grey levels and eight colours; texel (x, y) takes entry (x + 3y) % 8.
  const uint8_t grey[8] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0};
  std::array<uint16_t, 8> colour;
  for (uint32_t k = 0; k < 8; k++) {
    colour[k] = dlist::rgba16(uint8_t(0x18 + 0x1C * k), uint8_t(0xF0 - 0x1C * k), uint8_t(0x40 + 0x58 * (k % 3)));
    ASSERT_NE(colour[k] >> 8, colour[k] & 0xFF) << "a colour whose bytes hide a swap";
  }
  auto entry = [](uint32_t x, uint32_t y) { return (x + 3 * y) % 8; };
  enum class Kind { RGBA16, IA16, I8, CI8 };
  const struct {
    const char* name;
    Kind kind;
    uint8_t fmt, siz;
    uint32_t left, tmem;  // screen column; TMEM word address, apart from the others
  } cases[] = {{"RGBA5551", Kind::RGBA16, 0, 2, 4, 0}, {"IA16", Kind::IA16, 3, 2, 20, 16},
               {"I8", Kind::I8, 4, 1, 36, 32}, {"CI8", Kind::CI8, 2, 1, 52, 48}};
  const rdpc::CombineCycle texel0 = {15, 15, 31, 1, 7, 7, 7, 1};
  dlist::Commands list = {rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                          rdpc::setCombine(texel0, texel0)};
  for (const auto& c : cases) {
    const uint32_t texels = rdram->alloc(kSide * kSide * 2), palette = rdram->alloc(16 * 2);
    std::vector<uint16_t> wide(kSide * kSide);
    std::vector<uint8_t> narrow(kSide * kSide);
    for (uint32_t y = 0; y < kSide; y++)
      for (uint32_t x = 0; x < kSide; x++) {
        const uint32_t k = entry(x, y);
        wide[y * kSide + x] = c.kind == Kind::RGBA16 ? colour[k] : uint16_t(grey[k] << 8 | 0xFF);
        narrow[y * kSide + x] = c.kind == Kind::CI8 ? uint8_t(3 + k) : grey[k];  // palette entries 3 to 10
      }
    if (c.siz == 2) dlist::writeRGBA16Image(*rdram, texels, wide);
    else dlist::write8BitImage(*rdram, texels, narrow);
    const uint32_t line = (kSide << c.siz >> 1) / 8, tlutMode = c.kind == Kind::CI8 ? 0x8000 : 0;
    dlist::append(list, {rdpc::pipeSync(), rdpc::setOtherMode(rdpc::kCycle1 | tlutMode, 0)});
    if (c.kind == Kind::CI8) {
      std::vector<uint16_t> tlut(16, 0);
      for (uint32_t k = 0; k < 8; k++) tlut[3 + k] = colour[k];
      dlist::writeTLUT(*rdram, palette, tlut);
      dlist::append(list, {rdpc::setTextureImage(0, 2, 1, palette), rdpc::setTile(7, 0, 2, 0, 256),
                           rdpc::loadSync(), rdpc::loadTLUT(7, 0, 0, 15 * 4, 0)});
    }
    dlist::append(list, {rdpc::setTextureImage(c.fmt, c.siz, kSide, texels),
                         rdpc::setTile(7, c.fmt, c.siz, line, c.tmem), rdpc::loadSync(),
                         rdpc::loadTile(7, 0, 0, (kSide - 1) * 4, (kSide - 1) * 4),
                         rdpc::setTile(0, c.fmt, c.siz, line, c.tmem),
                         rdpc::setTileSize(0, 0, 0, (kSide - 1) * 4, (kSide - 1) * 4)});
    dlist::append(list, rdpc::texRect(c.left * 4, kTop * 4, (c.left + kSide) * 4, (kTop + kSide) * 4, 0, 0, 0,
                                      1 << 10, 1 << 10));
  }
  walkAndRender(list);
  ASSERT_EQ(renderToRAM->writeBacks, 1u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t y = 0; y < kSide; y++)
      for (uint32_t x = 0; x < kSide; x++) {
        const uint32_t k = entry(x, y);
        const uint16_t want = c.kind == Kind::RGBA16 || c.kind == Kind::CI8 ? colour[k]
                                                                             : dlist::rgba16(grey[k], grey[k], grey[k]);
        const uint16_t got = pixel(kColor, c.left + x, kTop + y);
        EXPECT_TRUE(near5551(got, want)) << "texel " << x << "," << y << ": " << std::hex << got << " want " << want;
      }
    EXPECT_EQ(pixel(kColor, c.left - 1, kTop + 2), 0x0001) << "left of the rectangle";
  }
}

// A decal rectangle between two depth-writing ones: the depth target is
// switched to reading for the decal and back to writing for the next draw,
// in the middle of one framebuffer's scene.
TEST_F(RenderToRAMTest, DecalDrawsSwitchTheDepthTargetAndBack) {
  buildUbershader();
  showOnVI(kColor);
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++) {
      rdram->writeImage16(kColor + 2 * (y * W + x), 0x0001);
      rdram->writeImage16(kDepth + 2 * (y * W + x), 0xFFFC);  // the farthest depth
    }
  const rdpc::CombineCycle prim = {8, 8, 16, 3, 7, 7, 7, 3};
  const uint32_t zBuffered = 0x30, decal = 0xC00 | 0x10;  // depth compares and writes, and a decal
  walkAndRender({rdpc::setColorImage(0, 2, W, kColor), rdpc::setDepthImage(kDepth),
                 rdpc::setScissor(0, 0, 0, W * 4, H * 4), rdpc::setCombine(prim, prim),
                 rdpc::setOtherMode(rdpc::kCycle1, zBuffered), rdpc::setPrimColor(0, 0, 0xFF0000FF),
                 rdpc::fillRect(0, 0, 20 * 4, 20 * 4),
                 rdpc::setOtherMode(rdpc::kCycle1, decal), rdpc::setPrimColor(0, 0, 0x00FF00FF),
                 rdpc::fillRect(10 * 4, 10 * 4, 30 * 4, 30 * 4),
                 rdpc::setOtherMode(rdpc::kCycle1, zBuffered), rdpc::setPrimColor(0, 0, 0x0000FFFF),
                 rdpc::fillRect(40 * 4, 30 * 4, 60 * 4, 44 * 4)});
  ASSERT_EQ(sink.workload.fbPairCount, 1u);
  EXPECT_TRUE(sink.workload.fbPairs[0].depthRead && sink.workload.fbPairs[0].depthWrite);
  ASSERT_EQ(renderToRAM->framebufferRenderer.instances.size(), 3u);
  // The depth image read in from RDRAM is the farthest: the draws pass the test.
  EXPECT_EQ(pixel(kColor, 5, 5), dlist::rgba16(255, 0, 0));
  EXPECT_EQ(pixel(kColor, 50, 35), dlist::rgba16(0, 0, 255)) << "the draw after the decal writes again";
  EXPECT_EQ(pixel(kColor, 35, 5), 0x0001) << "nothing drawn there";
}

TEST_F(RenderToRAMTest, WithEveryImageWrittenBackTheDepthImageComesBackToo) {
  setenv("QAVO_FBWRITE_MODE", "a", 1);
  buildUbershader();
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++) rdram->writeImage16(kDepth + 2 * (y * W + x), 0xFFFC);
  const rdpc::CombineCycle prim = {8, 8, 16, 3, 7, 7, 7, 3};
  walkAndRender({rdpc::setColorImage(0, 2, W, kColor), rdpc::setDepthImage(kDepth),
                 rdpc::setScissor(0, 0, 0, W * 4, H * 4), rdpc::setCombine(prim, prim),
                 rdpc::setOtherMode(rdpc::kCycle1, 0x30), rdpc::setPrimColor(0, 0, 0xFF0000FF),
                 rdpc::fillRect(0, 0, 20 * 4, 20 * 4)});
  EXPECT_EQ(pixel(kColor, 5, 5), dlist::rgba16(255, 0, 0));
  // The rectangle lies at the nearest depth; the rest of the rows keep the
  // game's farthest depth through the round trip.
  EXPECT_LT(pixel(kDepth, 5, 5), 0x0100);
  EXPECT_EQ(pixel(kDepth, 30, 5), 0xFFFC);
  EXPECT_EQ(pixel(kDepth, 5, 30), 0xFFFC) << "below the drawn rows";
}

// A pair that samples, as a texture, a framebuffer an earlier pair of the
// frame rendered: the state turns the load into a tile copy of the rendered
// image, queued as the pair's start operation. RDRAM of the source keeps the
// game's own blue (it is not displayed, so it is never written back): the
// drawn texels can only come from the copy. The first copy is made in a
// segment of its own (the new framebuffers need synchronisation), the second
// in a segment the pair cap forced, whose source pair draws in it too.
TEST_F(RenderToRAMTest, APairSamplesTheTileCopyOfAnEarlierPairsImage) {
  buildUbershader();
  showOnVI(kColor);
  constexpr uint32_t kSource = 0x240000, kFillers[2] = {0x2C0000, 0x300000};
  constexpr uint32_t kFillerPairs = 36;
  fillImage(kColor, 0x0001);
  fillImage(kSource, 0x003F);
  const uint16_t red = dlist::rgba16(255, 0, 0), green = dlist::rgba16(0, 255, 0);
  dlist::Commands list = {rdpc::setScissor(0, 0, 0, W * 4, H * 4)};
  auto fill = [&](uint32_t address, uint16_t colour, uint32_t side) {
    dlist::append(list, {rdpc::pipeSync(), rdpc::setColorImage(0, 2, W, address), rdpc::setOtherMode(3u << 20, 0),
                         rdpc::setFillColor(uint32_t(colour) << 16 | colour),
                         rdpc::fillRect(0, 0, (side - 1) * 4, (side - 1) * 4)});
  };
  // An 8 x 8 tile of the source drawn one texel per pixel at (x, y) of the displayed image.
  auto sample = [&](uint32_t x, uint32_t y) {
    dlist::append(list, {rdpc::pipeSync(), rdpc::setColorImage(0, 2, W, kColor), rdpc::setOtherMode(rdpc::kCycleCopy, 0),
                         rdpc::setTextureImage(0, 2, W, kSource), rdpc::setTile(7, 0, 2, 2, 0), rdpc::loadSync(),
                         rdpc::loadTile(7, 0, 0, 7 * 4, 7 * 4), rdpc::setTile(0, 0, 2, 2, 0),
                         rdpc::setTileSize(0, 0, 0, 7 * 4, 7 * 4)});
    dlist::append(list, rdpc::texRect(x * 4, y * 4, (x + 7) * 4, (y + 7) * 4, 0, 0, 0, 4 << 10, 1 << 10));
  };
  fill(kSource, red, 16);
  sample(8, 8);
  for (uint32_t k = 0; k < kFillerPairs; k++) fill(kFillers[k % 2], 0x0001, 2);
  fill(kSource, green, 16);
  sample(32, 24);
  walkAndRender(list);

  const Workload& w = sink.workload;
  ASSERT_EQ(w.fbPairCount, 4 + kFillerPairs);
  const uint32_t second = w.fbPairCount - 1;
  ASSERT_EQ(w.fbPairs[1].startFbOperations.size(), 1u);
  ASSERT_EQ(w.fbPairs[second].startFbOperations.size(), 1u);
  EXPECT_EQ(w.fbPairs[1].startFbOperations[0].type, FramebufferOperation::Type::CreateTileCopy);
  // The last segment began where the cap of 32 pairs ended the one before.
  ASSERT_GE(renderToRAM->lastSegments.size(), 2u);
  const auto& last = renderToRAM->lastSegments.back();
  const auto& beforeLast = renderToRAM->lastSegments[renderToRAM->lastSegments.size() - 2];
  EXPECT_EQ(last.first - beforeLast.first, RenderToRAM::segmentCap(w.fbPairCount));
  EXPECT_LE(last.first, second - 1) << "the second source pair draws in the cap's segment";

  for (uint32_t y = 0; y < 8; y++)
    for (uint32_t x = 0; x < 8; x++) {
      EXPECT_TRUE(near5551(pixel(kColor, 8 + x, 8 + y), red)) << "first " << x << "," << y << ": " << std::hex
                                                                << pixel(kColor, 8 + x, 8 + y);
      EXPECT_TRUE(near5551(pixel(kColor, 32 + x, 24 + y), green)) << "second " << x << "," << y << ": " << std::hex
                                                                    << pixel(kColor, 32 + x, 24 + y);
    }
  EXPECT_EQ(pixel(kColor, 7, 8), 0x0001) << "left of the first copy";
  EXPECT_EQ(pixel(kSource, 0, 0), 0x003F) << "the source is not displayed: RDRAM keeps the game's bytes";
}

// A RAM-write operation carries what the game's CPU wrote into a framebuffer
// the renderer holds: it reaches the target before the pair draws, so the
// write-back returns the CPU's pixels around the pair's own draw instead of
// the image of the frame before.
TEST_F(RenderToRAMTest, ARAMWriteReachesTheTargetBeforeThePairDraws) {
  showOnVI(kColor);
  fillImage(kColor, 0x0001);
  const uint16_t red = dlist::rgba16(255, 0, 0), green = dlist::rgba16(0, 255, 0), blue = dlist::rgba16(0, 0, 255);
  auto frameFilling = [&](uint16_t colour, uint32_t left, uint32_t right) {
    return dlist::Commands{rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                           rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(uint32_t(colour) << 16 | colour),
                           rdpc::fillRect(left * 4, 0, right * 4, 7 * 4)};
  };
  walkAndRender(frameFilling(red, 0, W - 1));
  ASSERT_EQ(pixel(kColor, 20, 3), red);

  // The CPU paints the image green; the RAM upload turns that into a change.
  fillImage(kColor, green);
  nextFrame();
  Framebuffer* fb = state->framebufferManager.find(kColor);
  ASSERT_NE(fb, nullptr);
  FramebufferChange* change = nullptr;
  FramebufferCopies copies;  // its upload buffers outlive the execution
  {
    RenderWorkerExecution execution(worker.get());
    change = copies.readChangeFromBytes(worker.get(), *fb, renderToRAM->changePool(), FramebufferChange::Type::Color,
                                        0, rdram->data() + kColor, 2 * W * fb->height, 0, fb->height, library.get());
  }
  ASSERT_NE(change, nullptr);

  walk(frameFilling(blue, 40, 47));
  Workload& w = sink.workload;
  ASSERT_EQ(w.fbPairCount, 1u);
  FramebufferOperation write;
  write.type = FramebufferOperation::Type::WriteChanges;
  write.address = kColor;
  write.changeId = change->id;
  w.fbPairs[0].startFbOperations.push_back(write);
  render();

  ASSERT_EQ(renderToRAM->writeBacks, 2u);
  EXPECT_EQ(pixel(kColor, 44, 3), blue) << "the pair's own draw";
  for (uint32_t y = 0; y < 8; y++)
    for (uint32_t x : {0u, 20u, 39u, 48u, W - 1}) EXPECT_EQ(pixel(kColor, x, y), green) << x << "," << y;
}

// A tile copy queued at the end of a pair copies the image that pair drew:
// not the game's bytes it started from, nor what a later pair draws over it.
TEST_F(RenderToRAMTest, ATileCopyQueuedAtAPairsEndHoldsThatPairsImage) {
  showOnVI(kColor);
  constexpr uint32_t kSource = 0x240000, kSide = 16;
  fillImage(kSource, 0x003F);
  auto fill = [](uint32_t address, uint16_t colour) {
    return dlist::Commands{rdpc::pipeSync(), rdpc::setColorImage(0, 2, W, address),
                           rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(uint32_t(colour) << 16 | colour),
                           rdpc::fillRect(0, 0, (kSide - 1) * 4, (kSide - 1) * 4)};
  };
  dlist::Commands list = {rdpc::setScissor(0, 0, 0, W * 4, H * 4)};
  dlist::append(list, fill(kSource, dlist::rgba16(255, 0, 0)));
  dlist::append(list, fill(kColor, dlist::rgba16(0, 0, 255)));
  dlist::append(list, fill(kSource, dlist::rgba16(0, 255, 0)));
  walk(list);
  Workload& w = sink.workload;
  ASSERT_EQ(w.fbPairCount, 3u);
  FramebufferTile tile;
  tile.address = kSource;
  tile.siz = 2;
  tile.right = kSide;
  tile.bottom = kSide;
  tile.lineWidth = W;
  const uint64_t id = state->framebufferManager.findTileCopyId(kSide, kSide);
  w.fbPairs[0].endFbOperations.push_back(makeTileCopyTMEM(id, tile));
  render();

  const FramebufferOperations::TileCopy* copy = operations->findTileCopy(id);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->texture, nullptr);
  const uint32_t width = copy->textureWidth, height = copy->textureHeight;
  std::unique_ptr<facet::RenderBuffer> readback = createBuffer(uint64_t(width) * height * 4, facet::RenderHeapType::READBACK);
  {
    RenderWorkerExecution execution(worker.get());
    const facet::RenderTextureBarrier toCopy = {copy->texture.get(), facet::RenderTextureLayout::COPY_SOURCE};
    worker->commandList->barriers(facet::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    worker->commandList->copyTextureRegion(
        facet_test::footprintLocation(readback.get(), facet::RenderFormat::R8G8B8A8_UNORM, width, height, width),
        facet_test::subresourceLocation(copy->texture.get()), 0, 0, 0, nullptr);
  }
  const std::vector<uint8_t> bytes = readBuffer(readback.get(), size_t(width) * height * 4);
  for (uint32_t y = 0; y < kSide; y++)
    for (uint32_t x = 0; x < kSide; x++) {
      const uint8_t* texel = &bytes[4 * (y * width + x)];
      // Red; the alpha channel holds the target's coverage, not the pixel's bit.
      ASSERT_EQ((std::array<uint8_t, 3>{texel[0], texel[1], texel[2]}), (std::array<uint8_t, 3>{0xFF, 0, 0}))
          << x << "," << y;
    }
}

TEST_F(RenderToRAMTest, FramebuffersTheVIDoesNotShowAreNeitherChosenNorWrittenBack) {
  showOnVI(kColor + 0x10000);  // another framebuffer is on screen
  walkAndRender({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                 rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801),
                 rdpc::fillRect(0, 0, 15 * 4, 15 * 4)});
  EXPECT_FALSE(renderToRAM->chooseSynchronous(*state, sink.workload));
  EXPECT_EQ(renderToRAM->writeBacks, 0u);
  EXPECT_EQ(renderToRAM->refusedWriteBacks, 1u);
  EXPECT_EQ(pixel(kColor, 0, 0), 0u) << "RDRAM stays as the game's CPU left it";
}

TEST_F(RenderToRAMTest, TracesTellEachPairAndEachDecision) {
  setenv("QAVO_FBTRACE", "1", 1);
  setenv("QAVO_PAIR_TRACE", "1", 1);
  showOnVI(kColor);
  testing::internal::CaptureStderr();
  walkAndRender({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                 rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801), rdpc::fillRect(0, 0, 15 * 4, 3 * 4)});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[statecopy] pair=0 color=0x200000"), std::string::npos) << err;
  EXPECT_NE(err.find("[fbtrace-flush] addr=0x200000 w=64"), std::string::npos) << err;
  EXPECT_NE(err.find("decision=write"), std::string::npos) << err;
}

TEST_F(RenderToRAMTest, FramesWithoutDrawsRenderNothing) {
  showOnVI(kColor);
  walkAndRender({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4)});
  EXPECT_FALSE(renderToRAM->chooseSynchronous(*state, sink.workload));
  EXPECT_EQ(renderToRAM->writeBacks + renderToRAM->refusedWriteBacks, 0u);
  ASSERT_EQ(renderToRAM->lastSegments.size(), 1u);
}

TEST(RenderToRAMDecision, TheLiveVIFramebuffer) {
  dlist::Rdram rdram(dlist::kRdramWithViSize, 0x100000);
  RDRAMView view(rdram.data(), rdram.size());
  dlist::writeViRegisters(rdram, dlist::visibleFrame(0x100000, 320, 240, 2));
  EXPECT_TRUE(RenderToRAM::isLiveVIFramebuffer(view, 0x100000, 320));
  EXPECT_FALSE(RenderToRAM::isLiveVIFramebuffer(view, 0x100000 + 640, 320));
  EXPECT_FALSE(RenderToRAM::isLiveVIFramebuffer(view, 0x100000, 640));
  // A VI of width 0 shows nothing.
  dlist::ViRegisters blank = dlist::visibleFrame(0, 320, 240, 2);
  blank.width = 0;
  dlist::writeViRegisters(rdram, blank);
  EXPECT_FALSE(RenderToRAM::isLiveVIFramebuffer(view, 0, 0));
  // Registers past the end of the mapping read as zeros: no framebuffer shows.
  dlist::Rdram small(0x800000, 0x100000);
  RDRAMView smallView(small.data(), small.size());
  EXPECT_FALSE(RenderToRAM::isLiveVIFramebuffer(smallView, 0, 0));
  EXPECT_EQ(RenderToRAM::segmentCap(3000), 1u);
  EXPECT_EQ(RenderToRAM::segmentCap(32), 32u);
}

TEST(RenderToRAMSegments, CapsAndSynchronisationEndSegments) {
  auto plan = [](uint32_t pairs, uint32_t cap, bool copyWithGPU, bool firstNeedsSync) {
    Workload w;
    w.begin(0);
    adjustVector(w.fbPairs, pairs);
    w.fbPairCount = pairs;
    for (FramebufferPair& p : w.fbPairs) p.syncRequired = false;
    w.fbPairs[0].syncRequired = firstNeedsSync;
    return RenderToRAM::planSegments(w, cap, copyWithGPU);
  };
  using Segments = std::vector<std::pair<uint32_t, uint32_t>>;
  // Thousands of pairs with the default cap for such frames: one pair each.
  Segments many = plan(3000, RenderToRAM::segmentCap(3000), true, false);
  ASSERT_EQ(many.size(), 3000u);
  EXPECT_EQ(many.front(), (std::pair<uint32_t, uint32_t>{0, 1}));
  EXPECT_EQ(many.back(), (std::pair<uint32_t, uint32_t>{2999, 3000}));
  EXPECT_EQ(plan(3000, 0, true, false), (Segments{{0, 3000}}));
  EXPECT_EQ(plan(70, 32, true, false), (Segments{{0, 32}, {32, 64}, {64, 70}}));
  EXPECT_EQ(plan(3, 32, false, false), (Segments{{0, 1}, {1, 2}, {2, 3}}));
  // A first pair that needs synchronisation leaves an empty first segment,
  // which still records the frame's set-up.
  EXPECT_EQ(plan(2, 32, true, true), (Segments{{0, 0}, {0, 2}}));
}

}  // namespace
