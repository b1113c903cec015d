/*
 * Feeds RDP commands to the interpreter in both their forms, inside display lists and as raw RDP
 * lists, and checks the register state and triangles that come out. Display-list tests go through
 * walkFlat() and read state.rdp(); the triangle test builds coefficient words, copies them to
 * RDRAM and calls processRDPLists() with an end pointer. The last test fills bare tables with
 * GBI_RDP::setup() to compare the opcodes of the two forms.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dlist_triangle.h"
#include "support/interp_fixture.h"
#include "tessel_gbi_rdp.h"

using namespace Tessel;
using namespace interp_test;
namespace rdpc = dlist::rdp;

using RDPDecoders = InterpFixture;

TEST_F(RDPDecoders, DisplayListCommandsReachTheRDP) {
  select(GBIUCode::Unknown);
  rdpc::CombineCycle c0{1, 2, 3, 4, 1, 2, 3, 4}, c1{5, 6, 7, 1, 5, 6, 7, 1};
  walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setTextureImage(2, 1, 4096, 0x300000),
            rdpc::setCombine(c0, c1), rdpc::setScissor(0, 8, 12, 1280, 960),
            rdpc::setTile(3, 2, 1, 16, 0x100, 5, 1, 4, 2, 2, 5, 3), rdpc::setPrimColor(4, 0x80, 0x11223344),
            rdpc::setOtherMode(0x0FFFFF, 0xABCD), {0xB8000000, 0}});
  const RDP& r = state.rdp();
  EXPECT_EQ(r.colorImage.width, 320);
  EXPECT_EQ(r.colorImage.address, 0x200000u);
  // The command's field is twelve bits wide and stores the width less one, so 4095 is sent and
  // 4096, the largest width, comes back.
  EXPECT_EQ(r.texture.width, 4096);
  const dlist::Command combine = rdpc::setCombine(c0, c1);
  // The depth counts entries, so the top is one below it. The second word goes in the upper half
  // and the first, opcode byte included, in the lower.
  EXPECT_EQ(r.combineStack[r.combineDepth - 1], uint64_t(combine.w1) << 32 | combine.w0);
  EXPECT_EQ(r.scissor().ulx, 8);
  EXPECT_EQ(r.scissor().lry, 960);
  EXPECT_EQ(r.tiles[3].fmt, 2);
  EXPECT_EQ(r.tiles[3].line, 16);
  EXPECT_EQ(r.tiles[3].tmem, 0x100);
  EXPECT_EQ(r.tiles[3].palette, 5);
  EXPECT_EQ(r.otherMode.H, 0x0FFFFFu);
  EXPECT_EQ(r.otherMode.L, 0xABCDu);
}

TEST_F(RDPDecoders, DisplayListTextureRectangleConsumesThreeCommands) {
  GBI* gbi = select(GBIUCode::Unknown);
  gbi->handlers[0x10] = record;
  dlist::Commands list = {rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960)};
  dlist::append(list, rdpc::texRect(40, 40, 80, 80, 0, 0, 0, 1024, 1024, false, 0x10, 0x10));
  list.push_back(mark(1));
  // The flipped form must consume its two half-word commands as well; a leftover one would reach
  // record and add an entry between the marks.
  dlist::append(list, rdpc::texRect(40, 40, 80, 80, 0, 0, 0, 1024, 1024, true, 0x10, 0x10));
  list.push_back(mark(2));
  walkFlat(list);
  // The half-word commands carry the marker opcode but are consumed.
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(RDPDecoders, RawTrianglesOfEveryKindDrawTheirCorners) {
  GBI* rdpGBI = interp.manager.getGBIForRDP();
  ASSERT_EQ(rdpGBI->handlers[0x0F], GBI_RDP::tri);
  const dlist::RawVertex v[3] = {{10, 5, 255, 0, 0, 255, 0, 0, 1, 0},
                                 {30, 20, 0, 255, 0, 255, 0, 0, 1, 0.5f},
                                 {5, 40, 0, 0, 255, 255, 0, 0, 1, -0.5f}};
  for (uint32_t kind = 0; kind < 8; kind++) {
    dlist::RawTriangleOptions o;
    // The low three opcode bits choose the extra coefficients: 4 for shade, 2 for texture, 1 for
    // depth.
    o.shade = kind & 4, o.texture = kind & 2, o.depth = kind & 1;
    std::vector<uint32_t> words = dlist::rawTriangle(v, o);
    EXPECT_EQ(words.size(), GBI_RDP::triangleRecords(0x08 | kind) * 2) << kind;
    // A colour image is set ahead of the triangle so that it has a target to draw to.
    std::vector<uint32_t> buffer = {rdpc::raw(rdpc::setColorImage(0, 2, 320, 0x200000)).w0, 0x200000};
    buffer.insert(buffer.end(), words.begin(), words.end());
    uint32_t a = rdram.alloc(uint32_t(buffer.size() * 4));
    rdram.writeWords(a, buffer.data(), buffer.size());
    DrawData& d = sink.workload.drawData;
    size_t before = d.triPositions.size();
    // The end pointer counts two-word commands, hence half the number of words.
    interp.processRDPLists(a, at(a), at(a) + buffer.size() / 2);
    // The sink keeps the output of earlier kinds, so only the growth is checked: three corners of
    // four floats each.
    ASSERT_EQ(d.triPositions.size() - before, 12u) << kind;
    // Vertices in y order: top (10, 5), bottom (5, 40), then the middle one.
    const float expected[3][2] = {{10, 5}, {5, 40}, {30, 20}};
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(d.triPositions[before + 4 * k], expected[k][0], 0.01) << kind;
      EXPECT_NEAR(d.triPositions[before + 4 * k + 1], expected[k][1], 0.01) << kind;
    }
    if (o.shade) {
      const float* colours = d.triColors.data() + d.triColors.size() - 12;
      EXPECT_NEAR(colours[0], 1.0f, 0.01) << kind;      // top: red
      EXPECT_NEAR(colours[4 + 2], 1.0f, 0.01) << kind;  // bottom: blue
      EXPECT_NEAR(colours[8 + 1], 1.0f, 0.01) << kind;  // middle: green
    }
    if (o.depth) {
      // Component 2 of a corner is its depth: the bottom corner has -0.5 and the middle one 0.5,
      // following the sorted order and not the order in v.
      EXPECT_NEAR(d.triPositions[before + 4 * 1 + 2], -0.5f, 0.01) << kind;
      EXPECT_NEAR(d.triPositions[before + 4 * 2 + 2], 0.5f, 0.01) << kind;
    }
  }
}

TEST(RDPDecoderTable, FormsAndTriangleLengths) {
  GBI dl, raw;
  GBI_RDP::setup(&dl, true);
  GBI_RDP::setup(&raw, false);
  EXPECT_EQ(dl.handlers[0xE4], GBI_RDP::texrect);
  // Raw lists use the low six bits of the display-list opcode: 0xE4 becomes 0x24.
  EXPECT_EQ(raw.handlers[0x24], GBI_RDP::texrectLLE);
  EXPECT_EQ(dl.handlers[0xC8], nullptr);
  EXPECT_EQ(dl.handlers[0x00], GBI_RDP::noOp);
  EXPECT_EQ(raw.handlers[0x31], nullptr);
  // Lengths are in 64-bit records: 4 for the edges, 8 for shade, 8 for texture and 2 for depth
  // make 22. An opcode that is no triangle gives 0.
  EXPECT_EQ(GBI_RDP::triangleRecords(0x0F), 22u);
  EXPECT_EQ(GBI_RDP::triangleRecords(0x08), 4u);
  EXPECT_EQ(GBI_RDP::triangleRecords(0x36), 0u);
}
