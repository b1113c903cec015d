/*
 * Builds display-list and RDP commands as pairs of 32-bit words and writes them to emulated
 * memory. Each builder packs its arguments into bit fields and keeps no state, so order is wholly
 * up to the caller, who collects the pairs in a list and places it. Out-of-range arguments are
 * generally masked to their field without a report. The namespaces hold separate encodings: rdp
 * for commands to the rasteriser, the others for one microcode each, where the same operation may
 * have another opcode, index scale or bit meaning, so builders of different microcodes must not be
 * mixed in a list.
 */
#include "dlist_commands.h"

namespace dlist {

// Writes 8 bytes a command from address on; the memory there must already be set aside for all of
// them.
void placeCommands(Rdram& rdram, uint32_t address, const Commands& commands) {
  for (const Command& c : commands) {
    rdram.write32(address, c.w0);
    rdram.write32(address + 4, c.w1);
    address += 8;
  }
}

// Returns the start of the new block, the address to pass to call or branch.
uint32_t placeCommands(Rdram& rdram, const Commands& commands) {
  uint32_t address = rdram.alloc(uint32_t(commands.size() * 8), 8);
  placeCommands(rdram, address, commands);
  return address;
}

// a and b must be different lists: insert may not be given iterators into the container it grows.
void append(Commands& a, const Commands& b) { a.insert(a.end(), b.begin(), b.end()); }

static uint32_t op(uint32_t opcode) { return opcode << 24; }

namespace rdp {

// Width is stored less one: format 0, size 2 and width 320 under opcode 0xFF give 0xFF10013F. A
// width of 0 would wrap to 0xFFF.
static uint32_t image(uint32_t opcode, uint8_t fmt, uint8_t siz, uint32_t width) {
  return op(opcode) | uint32_t(fmt & 7) << 21 | uint32_t(siz & 3) << 19 | ((width - 1) & 0xFFF);
}

Command setColorImage(uint8_t fmt, uint8_t siz, uint32_t width, uint32_t address) {
  return {image(0xFF, fmt, siz, width), address};
}
// Carries no format or width, since the RDP uses the colour image's width for the depth image too.
Command setDepthImage(uint32_t address) { return {op(0xFE), address}; }
Command setTextureImage(uint8_t fmt, uint8_t siz, uint32_t width, uint32_t address) {
  return {image(0xFD, fmt, siz, width), address};
}

// The two cycles' selectors are interleaved over both words, not laid one after the other. Field
// widths differ: a and b take 4 bits, c takes 5 and the rest 3, so a selector too large for its
// field is cut and names another input.
Command setCombine(const CombineCycle& c0, const CombineCycle& c1) {
  uint32_t w0 = (c0.a & 0xF) << 20 | (c0.c & 0x1F) << 15 | (c0.aa & 7) << 12 | (c0.ac & 7) << 9 | (c1.a & 0xF) << 5 |
                (c1.c & 0x1F);
  uint32_t w1 = (c0.b & 0xF) << 28 | (c1.b & 0xF) << 24 | (c1.aa & 7) << 21 | (c1.ac & 7) << 18 | (c0.d & 7) << 15 |
                (c0.ab & 7) << 12 | (c0.ad & 7) << 9 | (c1.d & 7) << 6 | (c1.ab & 7) << 3 | (c1.ad & 7);
  return {op(0xFC) | w0, w1};
}
Command setCombineWords(uint32_t low24, uint32_t high) { return {op(0xFC) | (low24 & 0xFFFFFF), high}; }
Command setOtherMode(uint32_t high24, uint32_t low) { return {op(0xEF) | (high24 & 0xFFFFFF), low}; }

// Coordinates are in quarter pixels: 320 is passed as 1280 (0x500). The upper-left corner goes in
// w0, the reverse of fillRect.
Command setScissor(uint8_t mode, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
  return {op(0xED) | (ulx & 0xFFF) << 12 | (uly & 0xFFF), uint32_t(mode & 3) << 24 | (lrx & 0xFFF) << 12 | (lry & 0xFFF)};
}

Command fillRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
  return {op(0xF6) | (lrx & 0xFFF) << 12 | (lry & 0xFFF), (ulx & 0xFFF) << 12 | (uly & 0xFFF)};
}

// Gives three commands that must stay together and in order, as the later two only carry the
// texture start and steps. half1 and half2 are their opcodes, which depend on the microcode. The
// casts through uint16_t stop a negative t or dtdy from spreading ones over the upper half.
Commands texRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry, uint8_t tile, int16_t s, int16_t t,
                 int16_t dsdx, int16_t dtdy, bool flip, uint8_t half1, uint8_t half2) {
  return {{op(flip ? 0xE5 : 0xE4) | (lrx & 0xFFF) << 12 | (lry & 0xFFF),
           uint32_t(tile & 7) << 24 | (ulx & 0xFFF) << 12 | (uly & 0xFFF)},
          {op(half1), uint32_t(uint16_t(s)) << 16 | uint16_t(t)},
          {op(half2), uint32_t(uint16_t(dsdx)) << 16 | uint16_t(dtdy)}};
}

// The RDP's own form is 16 bytes without carrier opcodes, so the w1 of both halves are joined into
// one pair. The opcode becomes 0x24 or 0x25.
Commands rawTexRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry, uint8_t tile, int16_t s, int16_t t,
                    int16_t dsdx, int16_t dtdy, bool flip) {
  Commands c = texRect(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip);
  return {{(c[0].w0 & 0x00FFFFFF) | op(flip ? 0x25 : 0x24), c[0].w1}, {c[1].w1, c[2].w1}};
}

// line and tmem count 64-bit words: a row of 32 texels at 16 bits is 64 bytes, so line is 8. In w1
// the T settings sit above the S settings.
Command setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint32_t line, uint32_t tmem, uint8_t palette, uint8_t cmt,
                uint8_t maskt, uint8_t shiftt, uint8_t cms, uint8_t masks, uint8_t shifts) {
  return {op(0xF5) | uint32_t(fmt & 7) << 21 | uint32_t(siz & 3) << 19 | (line & 0x1FF) << 9 | (tmem & 0x1FF),
          uint32_t(tile & 7) << 24 | uint32_t(palette & 0xF) << 20 | uint32_t(cmt & 3) << 18 |
              uint32_t(maskt & 0xF) << 14 | uint32_t(shiftt & 0xF) << 10 | uint32_t(cms & 3) << 8 |
              uint32_t(masks & 0xF) << 4 | uint32_t(shifts & 0xF)};
}

static Command tileCommand(uint32_t opcode, uint8_t tile, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return {op(opcode) | (a & 0xFFF) << 12 | (b & 0xFFF), uint32_t(tile & 7) << 24 | (c & 0xFFF) << 12 | (d & 0xFFF)};
}

// Corners are in quarter texels and inclusive: a 32-texel side ends at 31 * 4 = 124.
Command setTileSize(uint8_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
  return tileCommand(0xF2, tile, uls, ult, lrs, lrt);
}
Command loadTile(uint8_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
  return tileCommand(0xF4, tile, uls, ult, lrs, lrt);
}
// The last field holds dxt, not a lower edge. It is 2048 divided by the 64-bit words in a row: 8
// words give 256.
Command loadBlock(uint8_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t dxt) {
  return tileCommand(0xF3, tile, uls, ult, lrs, dxt);
}
// Palette indices are also scaled by four: the last of 256 entries is 255 * 4 = 1020.
Command loadTLUT(uint8_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
  return tileCommand(0xF0, tile, uls, ult, lrs, lrt);
}

Command setFillColor(uint32_t colour) { return {op(0xF7), colour}; }
Command setFogColor(uint32_t rgba) { return {op(0xF8), rgba}; }
Command setBlendColor(uint32_t rgba) { return {op(0xF9), rgba}; }
Command setPrimColor(uint8_t minLevel, uint8_t lodFrac, uint32_t rgba) {
  return {op(0xFA) | uint32_t(minLevel & 0x1F) << 8 | lodFrac, rgba};
}
Command setEnvColor(uint32_t rgba) { return {op(0xFB), rgba}; }
Command setPrimDepth(uint16_t z, uint16_t dz) { return {op(0xEE), uint32_t(z) << 16 | dz}; }

// k2 straddles the words: its upper 4 bits end w0 and its lower 5 start w1, so 0x1F3 splits into
// 0xF and 0x13. Masking to 9 bits also turns a negative coefficient into its two's complement
// form.
Command setConvert(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4, uint32_t k5) {
  return {op(0xEC) | (k0 & 0x1FF) << 13 | (k1 & 0x1FF) << 4 | ((k2 & 0x1FF) >> 5),
          (k2 & 0x1F) << 27 | (k3 & 0x1FF) << 18 | (k4 & 0x1FF) << 9 | (k5 & 0x1FF)};
}

Command setKeyR(uint8_t centre, uint8_t scale, uint32_t width) {
  return {op(0xEB), (width & 0xFFF) << 16 | uint32_t(centre) << 8 | scale};
}

// Green and blue share one command, so both widths go in w0; setKeyR has room for its width in w1.
Command setKeyGB(uint8_t centreG, uint8_t scaleG, uint32_t widthG, uint8_t centreB, uint8_t scaleB, uint32_t widthB) {
  return {op(0xEA) | (widthG & 0xFFF) << 12 | (widthB & 0xFFF),
          uint32_t(centreG) << 24 | uint32_t(scaleG) << 16 | uint32_t(centreB) << 8 | scaleB};
}

Command loadSync() { return {op(0xE6), 0}; }
Command pipeSync() { return {op(0xE7), 0}; }
Command tileSync() { return {op(0xE8), 0}; }
Command fullSync() { return {op(0xE9), 0}; }

// Turns a display-list opcode into the RDP's own number: 0xED becomes 0x2D. It needs an opcode of
// 0xC0 or more, and texture rectangles go through rawTexRect because their length changes too.
Command raw(const Command& c) { return {(c.w0 & 0x00FFFFFF) | ((c.w0 >> 24) - 0xC0) << 24, c.w1}; }

}  // namespace rdp

namespace f3dex2 {

// Stores the end index, not the first: 32 vertices from 0 give 0x01020040.
Command vertex(uint32_t address, uint32_t count, uint32_t first) {
  return {op(0x01) | (count & 0xFF) << 12 | ((first + count) & 0x7F) << 1, address};
}
// Indices are stored doubled, so 0, 1, 2 become 0x05000204.
Command tri1(uint32_t a, uint32_t b, uint32_t c) {
  return {op(0x05) | (a * 2 & 0xFF) << 16 | (b * 2 & 0xFF) << 8 | (c * 2 & 0xFF), 0};
}
Command tri2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  return {op(0x06) | (a * 2 & 0xFF) << 16 | (b * 2 & 0xFF) << 8 | (c * 2 & 0xFF),
          (d * 2 & 0xFF) << 16 | (e * 2 & 0xFF) << 8 | (f * 2 & 0xFF)};
}
// The push bit is stored inverted here: a modelview load with push gives 0xDA380002, a projection
// load without it 0xDA380007.
Command matrix(uint32_t address, bool projection, bool load, bool push) {
  uint32_t params = (projection ? 4u : 0u) | (load ? 2u : 0u) | (push ? 1u : 0u);
  return {op(0xDA) | 0x380000 | ((params ^ 1u) & 0xFF), address};
}
// The amount is in bytes, 64 for each matrix.
Command popMatrix(uint32_t count) { return {op(0xD8) | 0x380002, 64 * count}; }
// Size and offset are stored in units of 8 bytes, the size less one: 16 bytes give 15 / 8 = 1.
// Offsets should be multiples of 8, as the division drops the rest.
Command moveMem(uint8_t index, uint32_t offset, uint32_t size, uint32_t address) {
  return {op(0xDC) | (((size - 1) / 8) & 0x1F) << 19 | ((offset / 8) & 0xFF) << 8 | index, address};
}
Command viewport(uint32_t address) { return moveMem(0x08, 0, 16, address); }
// The first two 24-byte places belong to lookAt, so light slot 0 starts at offset 48.
Command light(uint32_t slot, uint32_t address) { return moveMem(0x0A, (slot + 2) * 24, 16, address); }
Command lookAt(uint32_t index, uint32_t address) { return moveMem(0x0A, index * 24, 16, address); }
Command moveWord(uint8_t index, uint32_t offset, uint32_t value) {
  return {op(0xDB) | uint32_t(index) << 16 | (offset & 0xFFFF), value};
}
Command segment(uint32_t segment, uint32_t base) { return moveWord(0x06, segment * 4, base); }
Command lightCount(uint32_t count) { return moveWord(0x02, 0, count * 24); }
Command fog(int16_t multiplier, int16_t offset) {
  return moveWord(0x08, 0, uint32_t(uint16_t(multiplier)) << 16 | uint16_t(offset));
}
// w0 holds the bits to keep, hence the inversion: clearing nothing gives 0xD9FFFFFF.
Command geometryMode(uint32_t clearBits, uint32_t setBits) { return {op(0xD9) | (~clearBits & 0xFFFFFF), setBits}; }
Command texture(uint16_t sc, uint16_t tc, uint8_t levels, uint8_t tile, bool on) {
  return {op(0xD7) | uint32_t(levels & 7) << 11 | uint32_t(tile & 7) << 8 | (on ? 2u : 0u), uint32_t(sc) << 16 | tc};
}
// Shift 3 and length 29 encode as 0xE200001C: 32 - 3 - 29 = 0, then 29 - 1 = 28. data is not
// shifted here and must already sit at its final bits.
Command setOtherModeL(uint32_t shift, uint32_t length, uint32_t data) {
  return {op(0xE2) | ((32 - shift - length) & 0xFF) << 8 | ((length - 1) & 0xFF), data};
}
Command setOtherModeH(uint32_t shift, uint32_t length, uint32_t data) {
  return {op(0xE3) | ((32 - shift - length) & 0xFF) << 8 | ((length - 1) & 0xFF), data};
}
Command modifyVertex(uint32_t slot, uint32_t what, uint32_t value) {
  return {op(0x02) | (what & 0xFF) << 16 | ((slot * 2) & 0xFFFF), value};
}
Command call(uint32_t address) { return {op(0xDE), address}; }
// Same opcode as call; the 0x010000 bit says that no return address is pushed.
Command branch(uint32_t address) { return {op(0xDE) | 0x010000, address}; }
Command endDl() { return {op(0xDF), 0}; }
Command rdpHalf1(uint32_t word) { return {op(0xE1), word}; }
Command rdpHalf2(uint32_t word) { return {op(0xF1), word}; }
// The pair has no room for the target, which F3DEX2 takes from an rdpHalf1 sent before it.
Command branchZ(uint32_t slot, uint32_t z) { return {op(0x04) | (slot & 0x7FF) << 1, z}; }
Command loadUCode(uint32_t text) { return {op(0xDD), text}; }

}  // namespace f3dex2

namespace f3d {

// The count is stored less one in 4 bits, so 1 to 16 vertices fit, and the byte length follows at
// 16 a vertex: 16 from 0 give 0x04F00100.
Command vertex(uint32_t address, uint32_t count, uint32_t first) {
  return {op(0x04) | ((count - 1) & 0xF) << 20 | (first & 0xF) << 16 | ((count * 16) & 0xFFFF), address};
}
// Indices are scaled by 10 here, not by 2: 0, 1, 2 become 0x00000A14.
Command tri1(uint32_t a, uint32_t b, uint32_t c) {
  return {op(0xBF), (a * 10 & 0xFF) << 16 | (b * 10 & 0xFF) << 8 | (c * 10 & 0xFF)};
}
// Projection and push trade bits compared with f3dex2, and push is not inverted: a modelview load
// with push gives 0x01060040.
Command matrix(uint32_t address, bool projection, bool load, bool push) {
  uint32_t params = (projection ? 1u : 0u) | (load ? 2u : 0u) | (push ? 4u : 0u);
  return {op(0x01) | params << 16 | 64, address};
}
Command popMatrix() { return {op(0xBD), 0}; }
Command moveMem(uint8_t index, uint32_t size, uint32_t address) {
  return {op(0x03) | uint32_t(index) << 16 | (size & 0xFFFF), address};
}
Command viewport(uint32_t address) { return moveMem(0x80, 16, address); }
// Each light has its own index two above the last: slot 1 is 0x88.
Command light(uint32_t slot, uint32_t address) { return moveMem(uint8_t(0x86 + 2 * slot), 16, address); }
Command lookAt(uint32_t index, uint32_t address) { return moveMem(index == 1 ? 0x82 : 0x84, 16, address); }
// Offset and index swap places against f3dex2: segment 6 gives 0xBC001806.
Command moveWord(uint8_t index, uint32_t offset, uint32_t value) {
  return {op(0xBC) | (offset & 0xFFFF) << 8 | index, value};
}
Command segment(uint32_t segment, uint32_t base) { return moveWord(0x06, segment * 4, base); }
Command setGeometryMode(uint32_t bits) { return {op(0xB7), bits}; }
Command clearGeometryMode(uint32_t bits) { return {op(0xB6), bits}; }
Command texture(uint16_t sc, uint16_t tc, uint8_t levels, uint8_t tile, bool on) {
  return {op(0xBB) | uint32_t(levels & 7) << 11 | uint32_t(tile & 7) << 8 | (on ? 1u : 0u), uint32_t(sc) << 16 | tc};
}
// Shift and length are stored as they are, without f3dex2's conversion.
Command setOtherModeL(uint32_t shift, uint32_t length, uint32_t data) {
  return {op(0xB9) | (shift & 0xFF) << 8 | (length & 0xFF), data};
}
Command setOtherModeH(uint32_t shift, uint32_t length, uint32_t data) {
  return {op(0xBA) | (shift & 0xFF) << 8 | (length & 0xFF), data};
}
Command call(uint32_t address) { return {op(0x06), address}; }
Command branch(uint32_t address) { return {op(0x06) | 0x010000, address}; }
Command endDl() { return {op(0xB8), 0}; }

}  // namespace f3d

namespace ostra {

// The length is stored less one in a byte, so a load moves 1 to 256 bytes. Four vertices from
// 0x1000 to 0x600 give 0x0116001F and 0x04001000. Only the low 24 bits of src are kept.
Command moveMem(uint32_t mode, uint32_t dst, uint32_t length, uint32_t src, uint32_t count, bool indexed, bool wide) {
  return {op(0x01) | (wide ? 1u << 23 : 0u) | (indexed ? 1u << 22 : 0u) | (mode & 3) << 20 | (dst & 0xFFF) << 8 |
              ((length - 1) & 0xFF),
          (count & 0x7F) << 24 | (src & 0xFFFFFF)};
}
Command viewport(uint32_t address) { return {0x0101300F, address & 0xFFFFFF}; }
Command baseMatrix(uint32_t address) { return {0x0105C03F, address & 0xFFFFFF}; }
Command vertexGenMatrix(uint32_t address) { return {0x010E403F, address & 0xFFFFFF}; }
// At 8 bytes a vertex, the 256-byte limit allows 32 in one load; loadColours, at 4 bytes each,
// allows 64.
Command loadVertices(uint32_t dst, uint32_t count, uint32_t src) { return moveMem(1, dst, count * 8, src, count); }
Command loadColours(uint32_t dst, uint32_t count, uint32_t src) { return moveMem(2, dst, count * 4, src, count); }
// Mode 3 carries its value in the command itself, in the top byte of w1, rather than a source
// address.
Command lightByte(uint8_t value) { return {op(0x01) | 3u << 20, uint32_t(value) << 24}; }
Command moveWord(uint32_t offset, uint32_t value) { return {op(0xBC) | (offset & 0xFFF), value}; }
Command streamStart(uint32_t head, uint32_t bytesLeft) { return {op(0x02) | (bytesLeft & 0x1FF), head & 0xFFFFFF}; }

// Takes vertex addresses, not indices. Without st the command is 16 bytes; with it, bit 9 is set
// and three words plus a zero word make it 32. Flag and length have to agree, or a reader would
// take the extra words for commands. st must point to at least three words.
Commands tri1(uint32_t a0, uint32_t a1, uint32_t a2, uint8_t c0, uint8_t c1, uint8_t c2, const uint32_t* st) {
  Commands c{{op(0xBF) | (st ? 1u << 9 : 0u), (a0 & 0xFFF) << 16 | (a1 & 0xFFF)},
             {uint32_t(c0) << 16 | uint32_t(c1) << 8 | c2, (a2 & 0xFFF) << 16}};
  if (st) {
    c.push_back({st[0], st[1]});
    c.push_back({st[2], 0});
  }
  return c;
}

// on goes into the low bits whole, not as a fixed bit as in the other microcodes' builders.
Command texture(uint16_t sc, uint16_t tc, uint8_t levels, uint8_t tile, uint8_t on) {
  return {op(0xBB) | uint32_t(levels & 7) << 11 | uint32_t(tile & 7) << 8 | on, uint32_t(sc) << 16 | tc};
}
Command setGeometryMode(uint32_t bits) { return {op(0xB7), bits}; }
Command call(uint32_t address) { return {op(0x06), address}; }
// Has an opcode of its own, unlike the flag bit the other two microcodes use.
Command branch(uint32_t address) { return {op(0x07), address}; }
// Carries no address: the target comes from the link at the start of the current chunk.
Command nextChunk() { return {op(0xB5), 0}; }
Command endDl() { return {op(0xB8), 0}; }

// Each position takes 8 bytes, three coordinates and a zero halfword, which matches the count * 8
// that loadVertices moves.
void writePositions(Rdram& rdram, uint32_t address, const std::vector<std::array<int16_t, 3>>& positions) {
  for (const auto& p : positions) {
    for (int i = 0; i < 3; i++) rdram.write16(address + 2 * i, uint16_t(p[i]));
    rdram.write16(address + 6, 0);
    address += 8;
  }
}

}  // namespace ostra

}  // namespace dlist
