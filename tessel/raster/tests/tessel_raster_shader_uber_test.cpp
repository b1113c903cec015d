// The ubershader on the software device: how its eight pipelines are spread
// over the pipeline threads, that every pipeline exists once the wait
// returns, and draws through its depth and coverage pipelines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/raster_draw_test.h"
#include "tessel_raster_shader_uber.h"

namespace tessel_test {
namespace {

// Builds an ubershader on the fixture's device and shader library, inspects how its work is
// divided, then draws with the finished pipelines and checks the colour and depth that come back.
// Pipelines are created on background threads after construction, so a test calls
// waitForPipelineCreation before it uses them. The per-thread lists have to be read before that
// call, because it empties them. Each test makes its own uber, which is released before the base
// fixture is torn down.
class RasterShaderUberTest : public RasterDrawTest {
 protected:
  void TearDown() override {
    // Released first, because it holds objects made from the fixture's device. Left to the
    // member's own destruction, it would outlive the base TearDown.
    uber.reset();
    RasterDrawTest::TearDown();
  }

  void build(uint32_t threads) {
    // On a repeated call the new ubershader is constructed before the assignment destroys the old
    // one, so both exist for a moment. The thread count is an upper limit: 12 gives eight threads.
    uber = std::make_unique<Tessel::RasterShaderUber>(device.get(), facet::RenderShaderFormat::SPIRV,
                                                      facet::RenderMultisampling(), *library, threads);
  }

  // The state indices of each thread's creations, in order.
  std::vector<std::vector<uint32_t>> spread() const {
    std::vector<std::vector<uint32_t>> lists;
    // Meaningful only before the wait; afterwards the lists are gone and the result is empty.
    for (const auto& list : uber->pipelineThreadCreations) {
      lists.emplace_back();
      for (const Tessel::PipelineCreation& c : list) {
        lists.back().push_back(uber->pipelineStateIndex(c.zCmp, c.zUpd, c.cvgAdd));
        // These settings are the same for all eight creations, so only zCmp, zUpd and cvgAdd tell
        // them apart.
        EXPECT_TRUE(c.alphaBlend);
        EXPECT_TRUE(c.noDepthClip);
        EXPECT_FALSE(c.culling);
        EXPECT_TRUE(c.specializationConstants.empty());
      }
    }
    return lists;
  }

  void expectComplete() {
    // The wait also drops the thread lists and both shaders, which are needed only while pipelines
    // are being created.
    EXPECT_TRUE(uber->pipelinesCreated);
    EXPECT_TRUE(uber->pipelineThreads.empty());
    EXPECT_TRUE(uber->pipelineThreadCreations.empty());
    EXPECT_EQ(uber->vertexShader, nullptr);
    EXPECT_EQ(uber->pixelShader, nullptr);
    for (uint32_t i = 0; i < Tessel::RasterShaderUber::PipelineCount; ++i) {
      EXPECT_NE(uber->pipelines[i], nullptr) << "pipeline " << i;
    }
  }

  std::unique_ptr<Tessel::RasterShaderUber> uber;
};

TEST_F(RasterShaderUberTest, PipelinesAreSpreadOverTheThreadsAndAllExistAfterTheWait) {
  struct Case {
    uint32_t threads;
    std::vector<std::vector<uint32_t>> lists;
  };
  // Creation i goes to list i modulo the thread count: with 3 threads, 0, 3 and 6 share the first
  // list. No list is made for a thread that would have nothing to do.
  const Case cases[] = {
      {1, {{0, 1, 2, 3, 4, 5, 6, 7}}},
      {3, {{0, 3, 6}, {1, 4, 7}, {2, 5}}},
      {12, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
  };
  for (const Case& c : cases) {
    build(c.threads);
    EXPECT_EQ(uber->pipelineThreads.size(), c.lists.size()) << c.threads << " threads";
    EXPECT_EQ(spread(), c.lists) << c.threads << " threads";
    // Checked before the wait, as the layout and the post-blend pipelines are ready when the
    // constructor returns.
    EXPECT_NE(uber->pipelineLayout, nullptr);
    EXPECT_NE(uber->postBlendAddPipeline, nullptr);
    EXPECT_NE(uber->postBlendSubPipeline, nullptr);
    EXPECT_NE(uber->postBlendSubNegativePipeline, nullptr);
    uber->waitForPipelineCreation();
    expectComplete();
    // A second wait returns at once and changes nothing.
    uber->waitForPipelineCreation();
    expectComplete();
    // The index adds 1 for zCmp, 2 for zUpd and 4 for cvgAdd, so this state is 1 + 4 = 5 and the
    // next one 2 + 4 = 6.
    EXPECT_EQ(uber->getPipeline(true, false, true), uber->pipelines[5].get());
    EXPECT_EQ(uber->pipelineStateIndex(false, true, true), 6u);
  }
  // Destroyed while its threads still build: the destructor waits for them.
  build(2);
  uber.reset();
}

TEST_F(RasterShaderUberTest, MultisampledTargetsTakeTheMultisampledPixelProgram) {
  facet::RenderMultisampling fourSamples;
  // Only the sample count differs from what build() passes; the limit of 8 threads gives each
  // pipeline its own.
  fourSamples.sampleCount = 4;
  uber = std::make_unique<Tessel::RasterShaderUber>(device.get(), facet::RenderShaderFormat::SPIRV, fourSamples,
                                                    *library, 8);
  uber->waitForPipelineCreation();
  expectComplete();
}

TEST_F(RasterShaderUberTest, UnsupportedShaderFormatLeavesItEmpty) {
  uber = std::make_unique<Tessel::RasterShaderUber>(device.get(), facet::RenderShaderFormat::UNKNOWN,
                                                    facet::RenderMultisampling(), *library, 4);
  // With this format the constructor makes no layout and starts no threads. The wait must still
  // return, and getPipeline then gives null.
  EXPECT_EQ(uber->pipelineLayout, nullptr);
  EXPECT_TRUE(uber->pipelineThreads.empty());
  uber->waitForPipelineCreation();
  EXPECT_EQ(uber->getPipeline(false, false, false), nullptr);
}

TEST_F(RasterShaderUberTest, DrawsThroughTheDepthAndCoveragePipelines) {
  build(4);
  uber->waitForPipelineCreation();
  // The tests' own sets and shaders are made against the ubershader's layout.
  createShaders("RasterPSDynamic");
  const float red[4] = {1, 0, 0, 1};
  RasterDrawInput in;
  // One cycle, shade straight through; coverage wraps (8/255).
  in.params = {0, (4u << 6), 1u << 8, 0, 1u << 3};
  // Lies between the two quad depths, so LESS passes 0.3 and rejects 0.7. The starting alpha of 2
  // keeps three outcomes apart: 2 when untouched, 8 when replaced, 10 when added.
  in.clearDepth = 0.5f;
  in.clearColor[3] = 2.0f / 255.0f;

  struct Case {
    bool zCmp, zUpd, cvgAdd;
    float z;
    bool drawn;
    float depth;  // the depth target afterwards
    float alpha;  // in 1/255
  };
  // The third case is rejected, so depth and alpha keep their clear values. The fifth has no
  // comparison and writes 0.7 over the nearer 0.5.
  const Case cases[] = {
      {false, false, false, 0.7f, true, 0.5f, 8},
      {true, false, false, 0.3f, true, 0.5f, 8},
      {true, false, false, 0.7f, false, 0.5f, 2},
      {true, true, false, 0.3f, true, 0.3f, 8},
      {false, true, false, 0.7f, true, 0.7f, 8},
      {false, false, true, 0.7f, true, 0.5f, 10},
  };
  for (const Case& c : cases) {
    in.vertices = screenQuad(c.z, red);
    const RasterDrawOutput out = draw(uber->getPipeline(c.zCmp, c.zUpd, c.cvgAdd), in);
    const std::string what = "zCmp " + std::to_string(c.zCmp) + " zUpd " + std::to_string(c.zUpd) + " cvgAdd " +
                             std::to_string(c.cvgAdd) + " at " + std::to_string(c.z);
    EXPECT_NEAR(out.color(4, 4)[0], c.drawn ? 1.0f : in.clearColor[0], 1.5f / 255.0f) << what;
    EXPECT_NEAR(out.depth(4, 4), c.depth, 1e-6f) << what;
    // Half a step of tolerance, so an alpha one step off fails.
    EXPECT_NEAR(out.color(4, 4)[3], c.alpha / 255.0f, 0.5f / 255.0f) << what;
  }
}

// The post-blend pipelines add or take away a little noise and keep the
// target's alpha.
TEST_F(RasterShaderUberTest, PostBlendPipelinesAddOrSubtractNoise) {
  build(2);
  uber->waitForPipelineCreation();
  createShaders("RasterPSDynamic");
  const float white[4] = {1, 1, 1, 1};
  RasterDrawInput in;
  in.vertices = screenQuad(0.5f, white);
  // Mid grey leaves room both ways, so neither adding nor subtracting noise is cut off at 0 or
  // 255.
  in.clearColor[0] = in.clearColor[1] = in.clearColor[2] = 0.5f;
  in.clearColor[3] = 0.2f;
  in.ditherNoiseStrength = 1.0f;
  in.frameCount = 3;
  const uint8_t base = 128;  // 0.5 in the 8-bit target
  struct Case {
    const char* name;
    facet::RenderPipeline* pipeline;
    int low, high;  // the change of a channel in 1/255
  };
  // Zero is within each range because a single pixel may get no noise; the sign of the rest shows
  // the direction of the blend.
  const Case cases[] = {{"add", uber->postBlendAddPipeline.get(), 0, 4},
                        {"subtract", uber->postBlendSubPipeline.get(), -4, 0},
                        {"subtract negative", uber->postBlendSubNegativePipeline.get(), -7, 0}};
  for (const Case& c : cases) {
    const RasterDrawOutput out = draw(c.pipeline, in);
    bool changed = false;
    for (const auto& px : out.colors) {
      for (int ch = 0; ch < 3; ++ch) {
        const int delta = int(std::lround(px[ch] * 255.0f)) - base;
        EXPECT_GE(delta, c.low) << c.name;
        EXPECT_LE(delta, c.high) << c.name;
        // Needed because a pipeline that drew nothing would give a delta of 0 everywhere and pass
        // the range checks.
        changed = changed || delta != 0;
      }
      // The quad's own alpha is 1, so a result still at 0.2 shows that the blend kept the target's
      // alpha.
      EXPECT_NEAR(px[3], 0.2f, 0.5f / 255.0f) << c.name;
    }
    EXPECT_TRUE(changed) << c.name;
  }
}

}  // namespace
}  // namespace tessel_test
