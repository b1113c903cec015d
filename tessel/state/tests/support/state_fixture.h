// A renderer state over a synthetic 8 MiB RDRAM image, with one workload as
// its sink and the F3DEX2 constants selected.
#pragma once

#include <gtest/gtest.h>

#include "dlist_commands.h"
#include "dlist_records.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

namespace tessel_test {

class StateFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kRdramSize = 0x800000;
  StateFixture()
      : rdram(kRdramSize, 0x100000),
        state(Tessel::RDRAMView(rdram.data(), rdram.size()), &miInterrupt, nullptr),
        gbi(Tessel::GBI::f3dex2()) {
    state.setWorkloadSink(&sink);
    state.setGBI(&gbi);
  }

  Tessel::RSP& rsp() { return state.rsp(); }
  Tessel::RDP& rdp() { return state.rdp(); }
  Tessel::Workload& workload() { return sink.workload; }
  Tessel::DrawData& data() { return sink.workload.drawData; }

  // An identity projection and model view and a 320x240 viewport.
  void setupScreen() {
    uint32_t vp = rdram.alloc(16);
    dlist::writeViewport(rdram, vp, dlist::screenViewport(320, 240));
    uint32_t m = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, m, dlist::identityMatrix());
    rsp().setViewport(vp);
    rsp().matrix(m, uint8_t(rsp().projectionMask | rsp().loadMask));
    rsp().matrix(m, uint8_t(rsp().loadMask));
    rdp().setColorImage(0, 2, 320, 0x200000);
    rdp().setDepthImage(0x300000);
    rdp().setScissor(0, 0, 0, 320 * 4, 240 * 4);
  }

  // Loads three vertices in clip space [-1, 1] (x, y) into slots first...
  uint32_t loadTriangle(uint32_t first = 0, int16_t z = 0) {
    uint32_t a = rdram.alloc(48);
    dlist::writeVertices(rdram, a, {{-1, -1, z, 0, 0, 0, 255, 0, 0, 255},
                                    {1, -1, z, 0, 32, 0, 0, 255, 0, 255},
                                    {0, 1, z, 0, 0, 32, 0, 0, 255, 255}});
    rsp().setVertex(a, 3, first);
    return a;
  }

  dlist::Rdram rdram;
  uint32_t miInterrupt = 0;
  Tessel::SingleWorkloadSink sink;
  Tessel::State state;
  Tessel::GBI gbi;
};

}  // namespace tessel_test
