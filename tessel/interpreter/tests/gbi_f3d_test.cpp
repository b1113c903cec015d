/*
 * Runs small display lists for several F3D-style microcode kinds through the interpreter and
 * checks the triangles, matrix stacks, half-words and jumps that result. A test first selects a
 * kind, which yields the handler table in use, then writes its data to emulated RDRAM and passes
 * commands to walkFlat(). Drawn output gathers in the sink's workload. Control flow is followed by
 * putting record into handler 0x10, so that a mark(n) the walk reaches leaves n in seenW1(), and a
 * command that was skipped or consumed shows as a missing number.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/interp_fixture.h"
#include "tessel_gbi_f3d.h"

using namespace Tessel;
using namespace interp_test;
namespace rdpc = dlist::rdp;
namespace fx2 = dlist::f3dex2;
namespace f3d = dlist::f3d;

namespace {

class F3DFamily : public InterpFixture {
 protected:
  // A screen, identity matrices and a triangle's three vertices at `v`.
  void prepare() {
    vp = rdram.alloc(16);
    dlist::writeViewport(rdram, vp, dlist::screenViewport(320, 240));
    m = rdram.alloc(64);
    dlist::writeFixedMatrix(rdram, m, dlist::identityMatrix());
    // Four vertices of 16 bytes each. Tests that draw vertex 3 must load all four, while a count
    // of 3 leaves that slot unloaded.
    v = rdram.alloc(16 * 4);
    dlist::writeVertices(rdram, v, {{-1, -1, 0, 0, 0, 0, 255, 0, 0, 255},
                                    {1, -1, 0, 0, 32, 0, 0, 255, 0, 255},
                                    {0, 1, 0, 0, 0, 32, 0, 0, 255, 255},
                                    {1, 1, 0, 0, 0, 0, 255, 255, 255, 255}});
  }
  // Counts indices, not triangles: one triangle adds three.
  size_t faces() { return sink.workload.drawData.faceIndices.size(); }
  uint32_t vp = 0, m = 0, v = 0;
};

}  // namespace

TEST_F(F3DFamily, F3DEX2ListWithMatricesTrianglesAndATextureLoad) {
  select(GBIUCode::F3DEX2);
  prepare();
  uint32_t texels = rdram.alloc(32 * 32 * 2);
  // State comes first and drawing last: the target, scissor, viewport and both matrices are in
  // place before the vertices are loaded and used. One tri1 and one tri2 make three triangles,
  // hence the nine indices expected below.
  walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960), fx2::viewport(vp),
            fx2::matrix(m, true, true, false), fx2::matrix(m, false, true, false),
            fx2::texture(0x8000, 0x8000, 0, 0, true), rdpc::setTextureImage(0, 2, 1, texels),
            rdpc::setTile(7, 0, 2, 0, 0), rdpc::loadBlock(7, 0, 0, 1023, 0x100), fx2::vertex(v, 4, 0),
            fx2::tri1(0, 1, 2), fx2::tri2(0, 1, 3, 1, 3, 2), fx2::endDl()});
  EXPECT_EQ(faces(), 9u);
  EXPECT_EQ(state.rsp().texture.on, 1);
  EXPECT_EQ(state.rdp().texture.address, texels);
  EXPECT_EQ(sink.workload.drawData.loadOperations.size(), 1u);
  EXPECT_EQ(state.rsp().projMatrixStack[0][0][0], 1.0f);
}

TEST_F(F3DFamily, F3DCallsReturnAndNestingIsBounded) {
  GBI* gbi = select(GBIUCode::F3D);
  gbi->handlers[0x10] = record;
  uint32_t sub = dlist::placeCommands(rdram, {mark(2), f3d::endDl()});
  // A call keeps a return address, so the sub-list's end leads back to mark(3). A branch keeps
  // none, so the same end command then finishes the whole walk and mark(4) is not reached.
  walkFlat({mark(1), f3d::call(sub), mark(3), f3d::branch(sub), mark(4)});
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1, 2, 3, 2}));

  // A list that calls itself runs until the return stack is full.
  seen().clear();
  // The address has to exist before the commands are written, because the second of the two 8-byte
  // commands refers to it. The list has no end command, so only the full return stack stops it.
  uint32_t self = rdram.alloc(16);
  dlist::placeCommands(rdram, self, {mark(7), f3d::call(self)});
  testing::internal::CaptureStderr();
  interp.processDisplayLists(self, at(self), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  // The first pass records one mark without using the stack, and each call that still finds room
  // adds another. The call that finds the stack full ends the list, which gives the depth plus
  // one.
  EXPECT_EQ(seen().size(), State::kReturnStackDepth + 1);
  EXPECT_NE(err.find("[f3d] display-list calls nested past 1024: list ended"), std::string::npos) << err;
}

TEST_F(F3DFamily, F3DFieldLayouts) {
  GBI* gbi = select(GBIUCode::F3D);
  gbi->handlers[0x10] = record;
  prepare();
  // F3D triangle corners are vertex indices times ten, one per byte: 0x00, 0x0A and 0x14 are 0, 10
  // and 20, so vertices 0, 1 and 2. Marks 90 to 92 stand where the forced matrix expects its
  // remaining parts; were they run as commands, they would show up in seenW1().
  walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960), f3d::viewport(vp),
            f3d::matrix(m, true, true, false), f3d::matrix(m, false, true, true), f3d::vertex(v, 3, 0),
            {0xBF000000, 0x00000A14}, f3d::popMatrix(), {0xBD000000, 1},
            {0x03000000 | 0x9E << 16, m}, mark(90), mark(91), mark(92), mark(1), f3d::endDl()});
  EXPECT_EQ(faces(), 3u);                   // vertices 0, 1, 2
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));  // the forced matrix took three more commands
  EXPECT_EQ(state.rsp().modelMatrixStackSize, 1);   // one pop; w1 = 1 popped nothing
}

TEST_F(F3DFamily, F3DEX2VertexPopAndOtherModeFields) {
  select(GBIUCode::F3DEX2);
  prepare();
  // count 4 ending at 12 loads slots 8..11.
  uint32_t vs = rdram.alloc(16 * 4);
  dlist::writeVertices(rdram, vs, {{7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                   {9, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  // The raw vertex command holds the count from bit 12 and the end slot from bit 1: 12 - 4 = 8 is
  // the first slot written. The pop amount is in bytes of 64-byte matrices, so 128 removes two;
  // the stack goes from 1 to 4 with the pushes and back to 2.
  walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), fx2::viewport(vp), fx2::matrix(m, true, true, false),
            fx2::matrix(m, false, true, true), fx2::matrix(m, false, true, true), fx2::matrix(m, false, true, true),
            {0x01000000 | 4 << 12 | 12 << 1, vs}, {0xD8380002, 128}, fx2::setOtherModeH(20, 2, 0x100000),
            fx2::endDl()});
  EXPECT_EQ(int16_t(state.rsp().vertices[8][0] | state.rsp().vertices[8][1] << 8), 7);  // x, in host order at 0
  EXPECT_EQ(state.rsp().modelMatrixStackSize, 2);  // three pushes, two popped
  // Shift 20 and length 2 cover bits 20 and 21, which is the mask 0x300000 used here.
  EXPECT_EQ(state.rsp().otherMode().H & 0x300000, 0x100000u);
}

TEST_F(F3DFamily, GoldenAndWaveVariants) {
  select(GBIUCode::F3DGOLDEN);
  prepare();
  dlist::Commands setup = {rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960),
                           f3d::viewport(vp), f3d::matrix(m, true, true, false), f3d::matrix(m, false, true, false),
                           f3d::vertex(v, 4, 0)};
  dlist::Commands list = setup;
  list.push_back({0xB1000003, 0x00000010});  // one triangle (0, 1, 3)
  // Corners are packed as nibbles: two per triangle in the second word, the third in the first
  // word. 0x210 with 3 reads as (0, 1, 3) and then (2, 0, 0), so this command repeats the first
  // triangle and adds one. The all-zero triples after them draw nothing, which leaves three
  // triangles over both commands.
  list.push_back({0xB1000003, 0x00000210});  // and a second (2, 0, 0)
  list.push_back(f3d::endDl());
  walkFlat(list);
  EXPECT_EQ(faces(), 9u);

  GBI* wave = select(GBIUCode::F3DWAVE);
  wave->handlers[0x10] = record;
  // An opcode with a null handler is stepped over rather than ending the list, as the mark after
  // it shows.
  EXPECT_EQ(wave->handlers[0xB4], nullptr);
  walkFlat({{0xB4000000, 0x12345678}, mark(1), f3d::endDl()});
  EXPECT_EQ(seenW1(), (std::vector<uint32_t>{1}));
}

TEST_F(F3DFamily, ConstantsAndResetsPerFamily) {
  GBI* f3dRecord = select(GBIUCode::F3D);
  EXPECT_EQ(f3dRecord->constant(F3DENUM::G_CULL_BOTH), 0x3000u);
  EXPECT_EQ(f3dRecord->resetFromLoad, nullptr);
  GBI* ex2 = select(GBIUCode::F3DEX2);
  EXPECT_EQ(ex2->constant(F3DENUM::G_SHADING_SMOOTH), 0x200000u);
  EXPECT_EQ(ex2->resetFromLoad, GBI_F3DEX2::reset);
  GBI* zex2 = select(GBIUCode::F3DZEX2);
  EXPECT_EQ(zex2->handlers[0x04], GBI_F3DZEX2::branchW);
  GBI* ostra = select(GBIUCode::KQOSTRA);
  // This kind has cull bits of its own, yet shares the GBI_F3D decoder for 0xB3, so constants and
  // handlers have to be checked separately.
  EXPECT_EQ(ostra->constant(F3DENUM::G_CULL_BOTH), 0x80002000u);
  EXPECT_EQ(ostra->constant(F3DENUM::G_MTX_PROJECTION), 1u);
  EXPECT_EQ(ostra->handlers[0xB3], GBI_F3D::rdpHalf2);
}

TEST_F(F3DFamily, HalfWordsStayInTheStateForBranchesAndMicrocodeLoads) {
  GBI* gbi = select(GBIUCode::F3DEX2);
  gbi->handlers[0x10] = record;
  prepare();
  const uint32_t target = dlist::placeCommands(rdram, {mark(2), fx2::endDl()});
  struct Case {
    const char* name;
    uint32_t z;
    std::vector<uint32_t> seen;
  } cases[] = {
      {"beyond the vertex: to the half-word's list", 0xFFFFFFFFu, {2}},
      {"in front of it: on", 0, {1}},
  };
  for (const Case& c : cases) {
    seen().clear();
    // The depth test compares vertex 0 with the given z. With 0xFFFFFFFF the walk moves to the
    // list named by the first half-word and ends there, giving only 2; with 0 it carries on to
    // mark(1).
    walkFlat({rdpc::setColorImage(0, 2, 320, 0x200000), rdpc::setScissor(0, 0, 0, 1280, 960), fx2::viewport(vp),
              fx2::matrix(m, true, true, false), fx2::matrix(m, false, true, false), fx2::vertex(v, 4, 0),
              fx2::rdpHalf1(target), fx2::rdpHalf2(0xCAFEF00Du), fx2::branchZ(0, c.z), mark(1), fx2::endDl()});
    EXPECT_EQ(seenW1(), c.seen) << c.name;
    // Both half-words must outlive the branch whether or not it is taken, since a later command
    // may read them.
    EXPECT_EQ(state.drawCall.firstWord, target) << c.name;
    EXPECT_EQ(state.drawCall.lastWord, 0xCAFEF00Du) << c.name;
  }

  // A microcode load inside a list takes its data address from the half-word.
  testing::internal::CaptureStderr();
  walkFlat({fx2::rdpHalf1(0x00123458), fx2::loadUCode(0x00200000), fx2::endDl()});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(interp.lastDataAddress, 0x00123458u);
  EXPECT_EQ(interp.lastTextAddress, 0x00200000u);

  // A state reset forgets them.
  state.reset();
  EXPECT_EQ(state.drawCall.firstWord, 0u);
  EXPECT_EQ(state.drawCall.lastWord, 0u);
}
