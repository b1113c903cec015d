// The whole path on the CPU side: display lists interpreted into real
// workloads, consecutive game frames matched, and the presented frames of a
// 60-frame game shown at 120 put the moving object in between.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "tessel_frame_processor.h"
#include "tessel_game_frame.h"
#include "tessel_interpreter.h"
#include "tessel_rsp.h"
#include "tessel_state.h"
#include "tessel_walk_settings.h"
#include "tessel_workload_sink.h"

using namespace Tessel;
namespace rdpc = dlist::rdp;
namespace fx2 = dlist::f3dex2;

namespace {

// The state writes into whichever queue slot the frame uses.
class QueueSink : public WorkloadSink {
 public:
  Workload* target = nullptr;
  Workload& currentWorkload() override { return *target; }
};

class GameLoop {
 public:
  GameLoop() : rdram(0x800000, 0x100000) {
    resetWalkSettingsForTests();
    vp = rdram.alloc(16);
    dlist::writeViewport(rdram, vp, dlist::screenViewport(320, 240));
    proj = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, proj, dlist::identityMatrix());
    vertices = rdram.alloc(16 * 3);
    dlist::writeVertices(rdram, vertices, {{-10, -10, 0, 0, 0, 0, 255, 0, 0, 255},
                                           {10, -10, 0, 0, 32, 0, 0, 255, 0, 255},
                                           {0, 10, 0, 0, 0, 32, 0, 0, 255, 255}});
  }

  // Draws one game frame with the triangle moved to x and matches it
  // against the frame before, as the workload thread does.
  void gameFrame(uint32_t n, float x) {
    const uint32_t slot = n % 4;
    Workload& w = queue[slot];
    w.begin(n + 1);
    QueueSink sink;
    sink.target = &w;
    uint32_t mi = 0;
    State state(RDRAMView(rdram.data(), rdram.size()), &mi, nullptr);
    state.setWorkloadSink(&sink);
    Interpreter interp;
    interp.setup(&state);
    GBI* gbi = interp.manager.setupGBI(GBIUCode::F3DEX2);
    interp.currentGBI = gbi;
    state.setGBI(gbi);
    state.rsp().setGBI(gbi);
    const uint32_t model = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, model, dlist::translationMatrix(x, 0, 0));
    const dlist::Commands list = {rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960),
                                  fx2::viewport(vp), fx2::matrix(proj, true, true, false),
                                  fx2::matrix(model, false, true, false), fx2::vertex(vertices, 3, 0),
                                  fx2::tri1(0, 1, 2),
                                  rdpc::fullSync(), fx2::endDl()};
    const uint32_t a = dlist::placeCommands(rdram, list);
    const DisplayList* first = reinterpret_cast<const DisplayList*>(rdram.data() + a);
    interp.processDisplayLists(a, first, first + list.size());

    GameFrame& current = frames[n % 2];
    current.set(queue, &slot, 1);
    if (n > 0) {
      bool uploaded, tiles, lookAts;
      current.match(nullptr, queue, frames[(n + 1) % 2], nullptr, uploaded, tiles, lookAts);
    }
    currentFrame = &current;
    previousFrame = n > 0 ? &frames[(n + 1) % 2] : nullptr;
    currentSlot = slot;
  }

  // The x of the triangle's world transform in the frame presented at
  // weight, with the vertex's world index naming the transform.
  float presentedX(float weight, float previousWeight) {
    FrameProcessParams p;
    p.workloads = queue;
    p.currentFrame = currentFrame;
    p.previousFrame = previousFrame;
    p.weight = weight;
    p.previousWeight = previousWeight;
    processor.process(p);
    const DrawData& d = queue[currentSlot].drawData;
    EXPECT_FALSE(d.worldIndices.empty());
    if (d.worldIndices.empty()) return -1.0f;
    return d.drawnWorldTransforms.at(d.worldIndices[0])[3][0];
  }

  dlist::Rdram rdram;
  uint32_t vp = 0, proj = 0, vertices = 0;
  std::array<Workload, 4> queue;
  GameFrame frames[2];
  const GameFrame* currentFrame = nullptr;
  const GameFrame* previousFrame = nullptr;
  uint32_t currentSlot = 0;
  TransformProcessor processor;
};

TEST(FrameInterpolation, ADrawnObjectMovingAtSixtyIsShownInBetweenAtOneTwenty) {
  GameLoop loop;
  std::vector<float> shown;
  for (uint32_t n = 0; n < 5; ++n) {
    loop.gameFrame(n, 0.25f * float(n));
    shown.push_back(loop.presentedX(0.5f, 0.0f));
    shown.push_back(loop.presentedX(1.0f, 0.5f));
  }
  // Matched automatically through its draw; the first move from rest is a
  // jump, after which each in-between frame lies halfway.
  const std::vector<float> expected = {0, 0, 0.25f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f};
  ASSERT_EQ(shown.size(), expected.size());
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i], expected[i], 1e-4f) << "presented frame " << i;
}

}  // namespace
