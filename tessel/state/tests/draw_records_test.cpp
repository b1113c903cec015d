/*
 * Checks the per-draw records and the light estimate on the CPU. Hand-built framebuffer pairs
 * always get a changeProjection before addGameCall, because calls land in the pair's last
 * projection. The light tests write lights into emulated memory, bind them to slots with setLight
 * and let LightManager read them back through the state by slot number. The last test captures the
 * trace lines that RDP calls write to standard error.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/state_fixture.h"
#include "tessel_draw_records.h"

using namespace Tessel;

TEST(DrawRecords, AttributeNamesAndRectScale) {
  EXPECT_EQ(DrawCall::attributeName(DrawAttribute::Scissor), "Scissor");
  EXPECT_EQ(DrawCall::attributeName(DrawAttribute::Extended), "Extended");
  for (uint32_t v : {3u, 4u, 6u, 10u, 17u, 19u, 22u, 25u, 27u, 31u})
    EXPECT_EQ(DrawCall::attributeName(DrawAttribute(v)), "Unknown") << v;
  DrawCall c;
  // 1024 is one texel per pixel. The sign is ignored, so a flipped rectangle at -1024 still counts
  // as unscaled, while a step of 0 does not.
  c.rectDsdx = 1024, c.rectDtdy = -1024;
  EXPECT_TRUE(c.identityRectScale());
  c.rectDtdy = 0;
  EXPECT_FALSE(c.identityRectScale());
  EXPECT_STREQ(FramebufferPair::flushReasonText(FramebufferPair::FlushReason(9)), "No valid reason provided.");
}

TEST(DrawRecords, EarlyPresentCandidates) {
  auto pairWith = [](uint32_t L, uint32_t H, int calls) {
    FramebufferPair p;
    p.reset();
    p.changeProjection(0, Projection::Type::Rectangle);
    GameCall g;
    g.callDesc.otherModeL = L, g.callDesc.otherModeH = H;
    for (int i = 0; i < calls; i++) p.addGameCall(g);
    return p;
  };
  // The three fields sit at bits 26, 22 and 18. The last pairWith check moves them two bits down
  // and adds 0x100000, the two-cycle mode, so the second cycle's blend is covered too.
  const uint32_t blend = 3u << 26 | 2u << 22 | 1u << 18, forceBlend = 1u << 14;
  EXPECT_TRUE(pairWith(0, 0, 1).earlyPresentCandidate());
  EXPECT_FALSE(pairWith(blend | forceBlend, 0, 1).earlyPresentCandidate());
  // Two calls with the very mode that ruled out a single call do qualify, so the call count
  // matters as well as the blend.
  EXPECT_TRUE(pairWith(blend | forceBlend, 0, 2).earlyPresentCandidate());
  EXPECT_FALSE(pairWith(3u << 24 | 2u << 20 | 1u << 16 | forceBlend, 0x100000, 1).earlyPresentCandidate());
  FramebufferPair empty;
  EXPECT_FALSE(empty.inProjection(0, Projection::Type::Rectangle));
  EXPECT_TRUE(empty.isEmpty());
}

using LightManagerTest = tessel_test::StateFixture;

TEST_F(LightManagerTest, DirectionsMergeAndPointLightsAreSkippedOnRequest) {
  uint32_t red = rdram.alloc(16), blue = rdram.alloc(16), point = rdram.alloc(16);
  dlist::writeLight(rdram, red, dlist::directionalLight(255, 0, 0, 1, 2, 3));
  dlist::writeLight(rdram, blue, dlist::directionalLight(0, 0, 255, 1, 2, 3));
  dlist::writeLight(rdram, point, dlist::pointLight(255, 255, 255, 0, 0, 0, 1, 0, 0));
  rsp().setLight(0, red);
  rsp().setLight(1, blue);
  rsp().setLight(2, point);
  LightManager m;
  m.processLight(&state, 0, false);
  m.processLight(&state, 1, false);
  m.processLight(&state, 2, true);  // a point light while point lighting is on
  // Red and blue share the direction (1, 2, 3) and become one entry: intensity 1 + 1 = 2, colour
  // (1, 0, 1).
  ASSERT_EQ(m.directionalLights().size(), 1u);
  EXPECT_EQ(m.directionalLights()[0].intensitySum, 2.0f);
  EXPECT_EQ(m.directionalLights()[0].colorSum.x, 1.0f);
  EXPECT_EQ(m.directionalLights()[0].colorSum.z, 1.0f);
  m.processLight(&state, 2, false);
  EXPECT_EQ(m.directionalLights().size(), 2u);
  m.processAmbientLight(&state, 1);
  EXPECT_EQ(m.ambientCount(), 1);
  EXPECT_EQ(m.ambientSum().z, 1.0f);
}

TEST_F(LightManagerTest, SunIsTheStrongestDirectionOrTheDefault) {
  LightManager m;
  m.reset();
  // With no lights the direction is (0.5, 1, 0), left at that length, but the position uses it
  // normalised: 25000 x 0.5 / 1.118 = 11180.34. Colours scale with the first argument (1.5 x 0.8 =
  // 1.2), specular is half of diffuse, and the point radius is 1% of the distance.
  interop::PointLight sun = m.estimatedSunLight(1.5f, 25000.0f);
  EXPECT_NEAR(sun.position.x, 11180.34f, 0.05f);
  EXPECT_NEAR(sun.position.y, 22360.68f, 0.05f);
  EXPECT_EQ(sun.position.z, 0.0f);
  EXPECT_EQ(sun.direction.x, 0.5f);
  EXPECT_EQ(sun.direction.y, 1.0f);
  EXPECT_NEAR(sun.diffuseColor.x, 1.2f, 1e-6f);
  EXPECT_NEAR(sun.diffuseColor.y, 1.05f, 1e-6f);
  EXPECT_NEAR(sun.diffuseColor.z, 0.9f, 1e-6f);
  EXPECT_NEAR(sun.specularColor.y, 0.525f, 1e-6f);
  EXPECT_EQ(sun.pointRadius, 250.0f);
  EXPECT_EQ(sun.attenuationRadius, 99999997952.0f);
  EXPECT_EQ(sun.groupBits, 1u);

  // A black light has no intensity and never becomes the sun; of two lit
  // directions the brighter one wins.
  uint32_t black = rdram.alloc(16), dim = rdram.alloc(16), bright = rdram.alloc(16);
  dlist::writeLight(rdram, black, dlist::directionalLight(0, 0, 0, 127, 0, 0));
  dlist::writeLight(rdram, dim, dlist::directionalLight(0, 51, 0, 0, 0, 127));
  dlist::writeLight(rdram, bright, dlist::directionalLight(255, 255, 0, 0, -127, 0));
  rsp().setLight(0, black);
  rsp().setLight(1, dim);
  rsp().setLight(2, bright);
  m.processDirLight(&state, 0);
  sun = m.estimatedSunLight(1.0f, 100.0f);
  EXPECT_EQ(sun.direction.x, 0.5f) << "a black light is never picked";
  m.processDirLight(&state, 1);
  m.processDirLight(&state, 2);
  // The black light still takes an entry; only the choice of the sun passes it over.
  ASSERT_EQ(m.directionalLights().size(), 3u);
  sun = m.estimatedSunLight(1.0f, 100.0f);
  EXPECT_EQ(sun.direction.y, -1.0f);
  EXPECT_NEAR(sun.position.y, -100.0f, 1e-4f);
  EXPECT_NEAR(sun.diffuseColor.x, 1.0f, 1e-6f);
  EXPECT_NEAR(sun.diffuseColor.y, 1.0f, 1e-6f);
  EXPECT_EQ(sun.diffuseColor.z, 0.0f);

  m.processAmbientLight(&state, 1);
  m.processAmbientLight(&state, 2);
  // The sum is averaged before it is scaled: green gives (0.2 + 1) / 2 x 2.0 = 1.2 and red 1 / 2 x
  // 2.0 = 1.
  float4 ambient = m.estimatedAmbientLight(2.0f);
  EXPECT_NEAR(ambient.x, 1.0f, 1e-6f);
  EXPECT_NEAR(ambient.y, 1.2f, 1e-6f);
  EXPECT_EQ(ambient.w, 0.0f);
}

TEST(DrawRecords, PoolsKeepStorageAcrossResets) {
  Projection p;
  p.reset();
  for (int i = 0; i < 1000; i++) {
    interop::PointLight l{};
    l.groupBits = uint32_t(i);
    p.addPointLight(l);
  }
  EXPECT_EQ(p.pointLightCount, 1000u);
  EXPECT_EQ(p.pointLights[999].groupBits, 999u);
  FramebufferPair pair;
  pair.reset();
  pair.changeProjection(3, Projection::Type::Perspective);
  GameCall call;
  call.callDesc.scissorRect = FixedRect(0, 0, 40, 40);
  pair.addGameCall(call);
  EXPECT_FALSE(pair.isEmpty());
  EXPECT_FALSE(pair.fillOnly);
  EXPECT_TRUE(pair.inProjection(3, Projection::Type::Perspective));
  pair.reset();
  EXPECT_TRUE(pair.isEmpty());
  EXPECT_EQ(pair.projections.size(), 1u) << "the projection pool keeps its entries";
  // Index 0 again: the pooled entry is reused, so the call count of 1 and the scissor left by the
  // earlier call must be gone from it.
  EXPECT_EQ(pair.changeProjection(4, Projection::Type::Rectangle), 0u);
  EXPECT_EQ(pair.lastProjection().gameCallCount, 0u);
  EXPECT_TRUE(pair.lastProjection().scissorRect.isNull());
}

using Traces = tessel_test::StateFixture;

TEST_F(Traces, SwitchedLinesGoToStandardError) {
  setenv("QAVO_FBTRACE", "1", 1);
  setenv("QAVO_FBRESIZE_TRACE", "", 1);
  testing::internal::CaptureStderr();
  rdp().setColorImage(0, 2, 320, 0x200000);
  LoadTile tile;
  // In quarter units the row count is 0 - 2 + 1 = -1, an impossible load, which makes
  // loadTileOperation write its line.
  tile.ult = 8, tile.lrt = 0;
  rdp().loadTileOperation(tile, rdp().texture, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[fbtrace-sci] seq=1 addr=0x200000 fmt=0 siz=2 w=320"), std::string::npos);
  EXPECT_NE(err.find("[fbz-bogusload] loadTileOp deferred=1"), std::string::npos);
}
