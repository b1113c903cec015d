// Display-list command helpers: one 8-byte command as two words (w0, w1) per
// call, for the RDP command set and the F3DEX2, F3D and ostra microcodes.
// Coordinates are in the units the commands carry (quarter pixels for the
// RDP's rectangles and scissor, 10.5 for s and t, 5.10 for their steps).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "dlist_rdram.h"

namespace dlist {

struct Command {
  uint32_t w0, w1;
};
using Commands = std::vector<Command>;

// Writes commands at address (8-byte aligned), or at a new allocation.
void placeCommands(Rdram& rdram, uint32_t address, const Commands& commands);
uint32_t placeCommands(Rdram& rdram, const Commands& commands);
// Appends b to a.
void append(Commands& a, const Commands& b);

namespace rdp {

// One colour-combiner cycle: colour inputs a, b, c, d and alpha inputs.
struct CombineCycle {
  uint32_t a, b, c, d, aa, ab, ac, ad;
};

Command setColorImage(uint8_t fmt, uint8_t siz, uint32_t width, uint32_t address);
Command setDepthImage(uint32_t address);
Command setTextureImage(uint8_t fmt, uint8_t siz, uint32_t width, uint32_t address);
Command setCombine(const CombineCycle& cycle0, const CombineCycle& cycle1);
Command setCombineWords(uint32_t low24, uint32_t high);
Command setOtherMode(uint32_t high24, uint32_t low);
Command setScissor(uint8_t mode, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry);
Command fillRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry);
// Three commands: the rectangle, then s and t, then the steps; the opcodes of
// the second and third are the microcode's half-word commands.
Commands texRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry, uint8_t tile, int16_t s, int16_t t,
                 int16_t dsdx, int16_t dtdy, bool flip = false, uint8_t half1 = 0xE1, uint8_t half2 = 0xF1);
Command setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint32_t line, uint32_t tmem, uint8_t palette = 0,
                uint8_t cmt = 0, uint8_t maskt = 0, uint8_t shiftt = 0, uint8_t cms = 0, uint8_t masks = 0,
                uint8_t shifts = 0);
Command setTileSize(uint8_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt);
Command loadTile(uint8_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt);
Command loadBlock(uint8_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t dxt);
Command loadTLUT(uint8_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt);
Command setFillColor(uint32_t colour);
Command setFogColor(uint32_t rgba);
Command setBlendColor(uint32_t rgba);
Command setPrimColor(uint8_t minLevel, uint8_t lodFrac, uint32_t rgba);
Command setEnvColor(uint32_t rgba);
Command setPrimDepth(uint16_t z, uint16_t dz);
Command setConvert(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4, uint32_t k5);
Command setKeyR(uint8_t centre, uint8_t scale, uint32_t width);
Command setKeyGB(uint8_t centreG, uint8_t scaleG, uint32_t widthG, uint8_t centreB, uint8_t scaleB, uint32_t widthB);
Command loadSync();
Command pipeSync();
Command tileSync();
Command fullSync();
// The raw-buffer form of a display-list RDP command (6-bit opcode).
Command raw(const Command& command);
// Raw texture rectangle: 16 bytes (two records).
Commands rawTexRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry, uint8_t tile, int16_t s, int16_t t,
                    int16_t dsdx, int16_t dtdy, bool flip = false);

// Other-mode high-word cycle types.
constexpr uint32_t kCycle1 = 0x000000, kCycle2 = 0x100000, kCycleCopy = 0x200000, kCycleFill = 0x300000;

}  // namespace rdp

namespace f3dex2 {

Command vertex(uint32_t address, uint32_t count, uint32_t first);
Command tri1(uint32_t a, uint32_t b, uint32_t c);
Command tri2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f);
Command matrix(uint32_t address, bool projection, bool load, bool push);
Command popMatrix(uint32_t count);
Command moveMem(uint8_t index, uint32_t offset, uint32_t size, uint32_t address);
Command viewport(uint32_t address);
// Light slot n (0-based) and look-at record i (0 X, 1 Y).
Command light(uint32_t slot, uint32_t address);
Command lookAt(uint32_t index, uint32_t address);
Command moveWord(uint8_t index, uint32_t offset, uint32_t value);
Command segment(uint32_t segment, uint32_t base);
Command lightCount(uint32_t count);
Command fog(int16_t multiplier, int16_t offset);
Command geometryMode(uint32_t clearBits, uint32_t setBits);
Command texture(uint16_t sc, uint16_t tc, uint8_t levels, uint8_t tile, bool on);
Command setOtherModeL(uint32_t shift, uint32_t length, uint32_t data);
Command setOtherModeH(uint32_t shift, uint32_t length, uint32_t data);
Command modifyVertex(uint32_t slot, uint32_t what, uint32_t value);
Command call(uint32_t address);
Command branch(uint32_t address);
Command endDl();
// The half-word commands: w1 as given.
Command rdpHalf1(uint32_t word);
Command rdpHalf2(uint32_t word);
// Branches to the address of the last rdpHalf1 when the depth z (16.16) lies
// beyond vertex slot `slot`.
Command branchZ(uint32_t slot, uint32_t z);
// Loads the microcode whose text is at `text`; its data address is the last
// rdpHalf1's word.
Command loadUCode(uint32_t text);

// Geometry-mode bits of this microcode.
constexpr uint32_t kCullFront = 0x200, kCullBack = 0x400, kShadeSmooth = 0x200000, kLighting = 0x20000,
                   kFog = 0x10000, kTextureGen = 0x40000;

}  // namespace f3dex2

namespace f3d {

Command vertex(uint32_t address, uint32_t count, uint32_t first);
Command tri1(uint32_t a, uint32_t b, uint32_t c);
Command matrix(uint32_t address, bool projection, bool load, bool push);
Command popMatrix();
Command moveMem(uint8_t index, uint32_t size, uint32_t address);
Command viewport(uint32_t address);
Command light(uint32_t slot, uint32_t address);
Command lookAt(uint32_t index, uint32_t address);
Command moveWord(uint8_t index, uint32_t offset, uint32_t value);
Command segment(uint32_t segment, uint32_t base);
Command setGeometryMode(uint32_t bits);
Command clearGeometryMode(uint32_t bits);
Command texture(uint16_t sc, uint16_t tc, uint8_t levels, uint8_t tile, bool on);
Command setOtherModeL(uint32_t shift, uint32_t length, uint32_t data);
Command setOtherModeH(uint32_t shift, uint32_t length, uint32_t data);
Command call(uint32_t address);
Command branch(uint32_t address);
Command endDl();

constexpr uint32_t kCullFront = 0x1000, kCullBack = 0x2000, kShadeSmooth = 0x200;

}  // namespace f3d

namespace ostra {

// DMEM address of vertex slot i of the microcode's vertex buffer.
constexpr uint32_t vertexAddress(uint32_t i) { return 0x600 + 40 * i; }

// DMEM load (0x01). src 0 reads from the data stream of command 0x02.
Command moveMem(uint32_t mode, uint32_t dst, uint32_t length, uint32_t src, uint32_t count = 0,
                bool indexed = false, bool wide = false);
Command viewport(uint32_t address);          // 16 bytes to DMEM 0x130
Command baseMatrix(uint32_t address);        // fixed-point matrix to DMEM 0x5C0
Command vertexGenMatrix(uint32_t address);   // fixed-point matrix to DMEM 0xE40
// Mode 1: transforms count positions (s16 x, y, z, pad) into slots from dst.
Command loadVertices(uint32_t dst, uint32_t count, uint32_t src);
// Mode 2: count colour words into the colour buffer from dst.
Command loadColours(uint32_t dst, uint32_t count, uint32_t src);
// Mode 3: the light count and pre-lit byte.
Command lightByte(uint8_t value);
Command moveWord(uint32_t offset, uint32_t value);
// Starts the data stream at the chunk chain head with bytesLeft in its chunk.
Command streamStart(uint32_t head, uint32_t bytesLeft = 256);
// Triangle (0xBF) on DMEM vertex addresses with colour-buffer offsets; with
// st words the command spans four slots, else two.
Commands tri1(uint32_t a0, uint32_t a1, uint32_t a2, uint8_t c0, uint8_t c1, uint8_t c2,
              const uint32_t* st = nullptr);
Command texture(uint16_t sc, uint16_t tc, uint8_t levels, uint8_t tile, uint8_t on);
Command setGeometryMode(uint32_t bits);
Command call(uint32_t address);
Command branch(uint32_t address);
Command nextChunk();
Command endDl();
// Writes s16 positions as the 8-byte records a mode-1 load reads.
void writePositions(Rdram& rdram, uint32_t address, const std::vector<std::array<int16_t, 3>>& positions);

}  // namespace ostra

}  // namespace dlist
