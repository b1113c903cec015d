/*
 * Pins down the bytes and words that the display-list encoders produce, comparing them with values
 * worked out by hand or decoding them back. The Rdram tests come first because the others read
 * their results through its accessors, and which accessor a check uses states the byte order it
 * expects. The rest cover matrices and other records, command words, the chunked ostra chain, raw
 * triangles and the VI registers. Each test builds its own image, so none depends on another
 * having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dlist_commands.h"
#include "dlist_ostra_chain.h"
#include "dlist_records.h"
#include "dlist_triangle.h"

using namespace dlist;

// Plain accessors are little-endian by address: the low byte 0x44 of the word comes first, and the
// half-word at 0x12 is the upper half.
TEST(Rdram, ValuesLieInHostOrderAtTheirAddressAndWordDataKeepsItsLayout) {
  Rdram r(0x1000, 0x100);
  r.write32(0x10, 0x11223344);
  EXPECT_EQ(r.read8(0x10), 0x44);
  EXPECT_EQ(r.read16(0x10), 0x3344);
  EXPECT_EQ(r.read16(0x12), 0x1122);
  r.write16(0x22, 0xBEEF);
  EXPECT_EQ(r.read32(0x20), 0xBEEF0000u);
  EXPECT_EQ(r.data()[0x22], 0xEF);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  // Starting at 0x31 leaves byte 0 of the word untouched, so the word reads 0x03020100 with 1 in
  // its second-lowest byte.
  r.writeBytes(0x31, bytes, 5);
  EXPECT_EQ(r.read32(0x30), 0x03020100u);
  EXPECT_EQ(r.read8(0x35), 5);
  // Word data: console byte 0 is the word's top byte, the half-word at 0
  // its upper half.
  EXPECT_EQ(r.readInWord16(0x10), 0x1122);
  EXPECT_EQ(r.readInWord16(0x12), 0x3344);
  r.writeInWord16(0x40, 0xBEEF);
  EXPECT_EQ(r.read32(0x40), 0xBEEF0000u);
  // Image data: each 16-bit value at its own address, high byte first.
  r.writeImage16(0x60, 0x1234);
  EXPECT_EQ(r.data()[0x60], 0x12);
  EXPECT_EQ(r.data()[0x61], 0x34);
  EXPECT_EQ(r.readImage16(0x60), 0x1234);
  // The same unaligned run in word order: console bytes 1 to 3 of the first word, then the top two
  // bytes of the next.
  r.writeInWordBytes(0x51, bytes, 5);
  EXPECT_EQ(r.read32(0x50), 0x00010203u);
  EXPECT_EQ(r.read32(0x54), 0x04050000u);
}

// The second constructor argument is where allocation starts. 0x101 rounds up to 0x108; three
// bytes end at 0x10B, which rounds to 0x140 for 64-byte alignment; sixteen more end at 0x150.
TEST(Rdram, AllocatorAlignsAndAdvances) {
  Rdram r(0x1000, 0x101);
  EXPECT_EQ(r.alloc(3, 8), 0x108u);
  EXPECT_EQ(r.alloc(16, 64), 0x140u);
  EXPECT_EQ(r.alloc(1, 1), 0x150u);
}

TEST(RdramDeath, AccessOutsideTheImageAborts) {
  Rdram r(0x100, 0);
  // Address 0x100 is the first one past an image of 0x100 bytes, so this checks the boundary
  // itself.
  EXPECT_DEATH(r.write32(0x100, 1), "outside the RDRAM image");
  EXPECT_DEATH(r.alloc(0x200), "full");
}

// Decodes element e of the fixed-point image the way the microcode lays it out.
static float fixedElement(const Rdram& r, uint32_t a, int e) {
  // The fraction half lies 32 bytes after the integer half. Joining both before the signed cast
  // keeps negatives right: 0xFFFF and 0x8000 give -0.5.
  uint16_t integer = r.readInWord16(a + 2 * e), fraction = r.readInWord16(a + 32 + 2 * e);
  return float(int32_t(uint32_t(integer) << 16 | fraction)) / 65536.0f;
}

TEST(Records, FixedMatrixHalvesAndRounding) {
  Rdram r(0x1000, 0x100);
  Matrix m = identityMatrix();
  m[1] = -0.5f;
  m[12] = 100.25f;
  m[14] = 1e9f;  // clamps to the largest 16.16 value
  writeFixedMatrix(r, 0x200, m);
  EXPECT_EQ(fixedElement(r, 0x200, 0), 1.0f);
  EXPECT_EQ(fixedElement(r, 0x200, 1), -0.5f);
  EXPECT_EQ(fixedElement(r, 0x200, 12), 100.25f);
  // The clamped 0x7FFFFFFF has more bits than a float holds, so the decoder's conversion rounds it
  // up to 32768.
  EXPECT_NEAR(fixedElement(r, 0x200, 14), 32768.0f, 0.001f);
  // -0.5 is 0xFFFF8000: integer half 0xFFFF in the low half of word 0.
  EXPECT_EQ(r.read32(0x200) & 0xFFFF, 0xFFFFu);
  // Word 8, at offset 0x20, is the first of the fraction words.
  EXPECT_EQ(r.read32(0x220) & 0xFFFF, 0x8000u);
}

TEST(Records, VertexViewportAndLightBytes) {
  Rdram r(0x1000, 0x100);
  writeVertices(r, 0x100, {{-1, 2, 3, 0, 32, 64, 10, 20, 30, 40}});
  EXPECT_EQ(int16_t(r.read16(0x100)), -1);
  EXPECT_EQ(r.read16(0x108), 32);
  EXPECT_EQ(r.read8(0x10C), 10);
  EXPECT_EQ(r.read8(0x10F), 40);
  writeViewport(r, 0x200, screenViewport(320, 240));
  // Quarter pixels around the centre: half of 320 times 4 is 640, and half of 240 times 4 is 480.
  // Offset 0xA is the y of translate, after the three scale values and translate's x.
  EXPECT_EQ(r.read16(0x200), 640);
  EXPECT_EQ(r.read16(0x20A), 480);
  // The attenuation bytes are scattered: kc at 3, kl at 7 and kq at 14, around the position that
  // starts at 8.
  writeLight(r, 0x300, pointLight(1, 2, 3, -5, 6, 7, 9, 8, 4));
  EXPECT_EQ(r.read8(0x303), 9);
  EXPECT_EQ(r.read8(0x306), 3);
  EXPECT_EQ(r.read8(0x307), 8);
  EXPECT_EQ(int16_t(r.read16(0x308)), -5);
  EXPECT_EQ(r.read8(0x30E), 4);
}

TEST(Records, TextureImages) {
  Rdram r(0x1000, 0x100);
  // Full red is 31 in the top five bits, and the default opaque flag sets the lowest bit.
  EXPECT_EQ(rgba16(255, 0, 0), 0xF801);
  // An odd number of indexes leaves the last low nibble zero.
  writeCI4Image(r, 0x100, {1, 2, 3});
  EXPECT_EQ(r.read8(0x100), 0x12);
  EXPECT_EQ(r.read8(0x101), 0x30);
  // 16-bit texels most significant byte first, as the RDP reads them.
  writeRGBA16Image(r, 0x200, {0xF801, 0x07C0});
  const uint8_t expected[] = {0xF8, 0x01, 0x07, 0xC0};
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(r.read8(0x200 + i), expected[i]) << i;
}

// Each expected pair is written out as literals so an error in a shift can't cancel itself.
// Coordinates are in quarter pixels: 1276 is 319 * 4, or 0x4FC. The colour image stores its width
// minus one, 0x13F for 320. F3DEX2 doubles vertex indexes, while F3D multiplies them by ten, so 1,
// 2, 3 become 0x0A, 0x14, 0x1E. The raw form of a fill clears the top two opcode bits, turning
// 0xF6 into 0x36.
TEST(Commands, FieldLayouts) {
  struct Case {
    const char* name;
    Command got, want;
  } cases[] = {
      {"colour image", rdp::setColorImage(0, 2, 320, 0x100000), {0xFF10013F, 0x100000}},
      {"fill rect", rdp::fillRect(0, 0, 1276, 956), {0xF64FC3BC, 0}},
      {"scissor", rdp::setScissor(0, 0, 0, 1280, 960), {0xED000000, 0x005003C0}},
      {"set tile", rdp::setTile(7, 0, 2, 8, 0x100, 0, 0, 5, 0, 0, 5, 0), {0xF5101100, 0x07014050}},
      {"prim colour", rdp::setPrimColor(16, 128, 0x11223344), {0xFA001080, 0x11223344}},
      {"f3dex2 vertex", f3dex2::vertex(0x06000000, 3, 0), {0x01003006, 0x06000000}},
      {"f3dex2 tri1", f3dex2::tri1(0, 1, 2), {0x05000204, 0}},
      {"f3dex2 projection load", f3dex2::matrix(0x100, true, true, false), {0xDA380007, 0x100}},
      {"f3dex2 segment", f3dex2::segment(6, 0x200000), {0xDB060018, 0x200000}},
      {"f3dex2 light 1", f3dex2::light(1, 0x200), {0xDC08090A, 0x200}},
      {"f3dex2 branchZ on slot 5", f3dex2::branchZ(5, 0x12345678), {0x0400000A, 0x12345678}},
      {"f3d vertex", f3d::vertex(0x100, 4, 2), {0x04320040, 0x100}},
      {"f3d light 2", f3d::light(2, 0x200), {0x038A0010, 0x200}},
      {"f3d segment", f3d::segment(6, 0x1000), {0xBC001806, 0x1000}},
      {"f3d tri1", f3d::tri1(1, 2, 3), {0xBF000000, 0x000A141E}},
      {"ostra viewport", ostra::viewport(0x80123456), {0x0101300F, 0x123456}},
      {"ostra vertices", ostra::loadVertices(0x600, 3, 0x1000), {0x01160017, 0x03001000}},
      {"raw fill rect", rdp::raw(rdp::fillRect(0, 0, 4, 4)), {0x36004004, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.w0, c.want.w0) << c.name;
    EXPECT_EQ(c.got.w1, c.want.w1) << c.name;
  }
  // The same inputs serve both cycles; the two 4s are found again in bits 15 to 17 and bits 0 to 2
  // of w1.
  rdp::CombineCycle shade{15, 15, 31, 4, 7, 7, 7, 4};
  Command comb = rdp::setCombine(shade, shade);
  EXPECT_EQ((comb.w0 >> 20) & 0xF, 15u);
  EXPECT_EQ((comb.w1 >> 15) & 7, 4u);
  EXPECT_EQ(comb.w1 & 7, 4u);
}

// A chunk starts with the address of the next chunk and that of the previous one, then holds 32
// eight-byte slots from offset 8. The 33rd command therefore opens a second chunk and links both
// ways.
TEST(OstraChain, FullChunksLinkAndGroupsStayWhole) {
  Rdram r(0x100000, 0x1000);
  OstraChain chain(r);
  for (int i = 0; i < 33; i++) chain.add(rdp::pipeSync());
  ASSERT_EQ(chain.chunks().size(), 2u);
  EXPECT_EQ(r.read32(chain.chunks()[0]), chain.chunks()[1]);
  EXPECT_EQ(r.read32(chain.chunks()[1] + 4), chain.chunks()[0]);
  EXPECT_EQ(r.read32(chain.chunks()[1] + 8) >> 24, 0xE7u);
  // 31 slots left: a four-slot group does not fit after 28 more commands.
  for (int i = 0; i < 28; i++) chain.add(rdp::pipeSync());
  uint32_t st[3] = {0, 0, 0};
  chain.addGroup(ostra::tri1(0x600, 0x628, 0x650, 0, 4, 8, st));
  ASSERT_EQ(chain.chunks().size(), 3u);
  // With 29 slots used, three remain. The chain puts a 0xB5 command in slot 29 and starts the
  // whole group in a new chunk.
  EXPECT_EQ(r.read32(chain.chunks()[1] + 8 + 29 * 8) >> 24, 0xB5u);
  EXPECT_EQ(r.read32(chain.chunks()[2] + 8) >> 24, 0xBFu);
}

// A chunk carries 32 * 8 = 256 stream bytes, so 300 bytes spill 44 into the second, the last at
// offset 43.
TEST(OstraChain, StreamFillsChunkSlots) {
  Rdram r(0x100000, 0x1000);
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i);
  uint32_t head = writeOstraStream(r, bytes);
  uint32_t second = r.read32(head);
  EXPECT_NE(second, 0u);
  EXPECT_EQ(r.read8(head + 8), 0);
  EXPECT_EQ(r.read8(head + 8 + 255), 255);
  EXPECT_EQ(r.read8(second + 8), 0);  // byte 256
  EXPECT_EQ(r.read8(second + 8 + 43), 299 & 0xFF);
}

// Evaluates the encoded triangle the way the raw-triangle decoder does.
TEST(RawTriangle, EdgeAndShadeCoefficientsReproduceTheCorners) {
  // The corners are already in y order and the middle one lies right of the major edge, so the x
  // distance is positive.
  RawVertex v[3] = {{10, 5, 255, 0, 0, 255, 0, 0, 0, 0},
                    {30, 20, 0, 255, 0, 255, 0, 0, 0, 0},
                    {5, 40, 0, 0, 255, 255, 0, 0, 0, 0}};
  RawTriangleOptions o;
  o.shade = true;
  std::vector<uint32_t> w = rawTriangle(v, o);
  ASSERT_EQ(w.size(), rawTriangleRecords(true, false, false) * 2);
  EXPECT_EQ(w[0] >> 24, 0x0Cu);
  float yl = int16_t(w[0] & 0xFFFF) * 0.25f, ym = int16_t(w[1] >> 16) * 0.25f, yh = int16_t(w[1] & 0xFFFF) * 0.25f;
  auto s1616 = [](uint32_t x) { return double(int32_t(x)) / 65536.0; };
  double xl = s1616(w[2]), xh = s1616(w[4]), dxhdy = s1616(w[5]), y0 = std::floor(yh);
  auto xH = [&](double y) { return xh + dxhdy * (y - y0); };
  EXPECT_NEAR(xH(yh), 10, 1e-3);
  EXPECT_NEAR(yl, 40, 0);
  EXPECT_NEAR(xH(yl), 5, 1e-3);
  EXPECT_NEAR(xl, 30, 1e-3);
  EXPECT_EQ(ym, 20);
  // Red: integer half of word 8 high, fraction in word 12 high.
  auto attr = [&](int intWord, int fracWord, bool high) {
    uint32_t i = high ? w[intWord] >> 16 : w[intWord] & 0xFFFF, f = high ? w[fracWord] >> 16 : w[fracWord] & 0xFFFF;
    return double(int32_t(i << 16 | f)) / 65536.0;
  };
  double r = attr(8, 12, true), drdx = attr(10, 14, true), drde = attr(16, 20, true);
  double d = xl - xH(ym);
  // Red must be 255 at the top corner and 0 at the bottom one along the edge alone; the middle
  // corner also needs the x step over d, about 22.14 pixels.
  EXPECT_NEAR(r + drde * (yh - y0), 255, 0.01);
  EXPECT_NEAR(r + drde * (yl - y0), 0, 0.01);
  EXPECT_NEAR(r + drde * (ym - y0) + drdx * d, 0, 0.01);
  double g = attr(8, 12, false), dgdx = attr(10, 14, false), dgde = attr(16, 20, false);
  EXPECT_NEAR(g + dgde * (ym - y0) + dgdx * d, 255, 0.01);
}

// The origin is one line on, 320 * 2 = 640 bytes. A 320-pixel width gives an x scale of 0x200,
// half the 0x400 that 240 lines give in y.
TEST(Vi, VisibleFrameRegisters) {
  ViRegisters vi = visibleFrame(0x100000, 320, 240, 2);
  EXPECT_EQ(vi.status & 3, 2u);
  EXPECT_EQ(vi.origin, 0x100000u + 640);
  EXPECT_EQ(vi.xScale, 0x200u);
  EXPECT_EQ(vi.yScale, 0x400u);
  Rdram r(kRdramWithViSize, 0x100000);
  writeViRegisters(r, vi);
  EXPECT_EQ(r.read32(kViRegisterOffset + 4), vi.origin);
  // yScale is the last of the fourteen registers, hence index 13.
  EXPECT_EQ(r.read32(kViRegisterOffset + 13 * 4), vi.yScale);
}
