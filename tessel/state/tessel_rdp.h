// The renderer's model of the RDP: images, tile descriptors, colour
// registers, combiner, other modes, scissor, convert and key, the emulated
// TMEM and the extended switches; and the drawing and loading operations that
// turn rectangles, raw triangles and TMEM loads into draw data of the current
// workload. Every setter marks its draw attribute on the state.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tessel_draw_records.h"
#include "tessel_framebuffer_manager.h"
#include "tessel_gbi.h"
#include "tessel_rdp_types.h"

namespace Tessel {

class State;

// Each stack array works with a depth counter that runs from 1 to kStackDepth, and the live entry
// is at depth - 1. Some arrays share a counter, so they must be pushed together. The state pointer
// is used by the setters to mark changes and by the image checks to flush and submit.
class RDP {
 public:
  static constexpr int kStackDepth = 16;
  static constexpr uint32_t kTMEMBytes = 4096;

  enum class CrashReason : uint32_t { None = 0, UnknownCommand = 1 };
  struct ColorImage {
    uint32_t address = 0;
    uint8_t fmt = 0, siz = 0;
    uint16_t width = 0;
  };
  // Channels unpacked from 8-bit values run from 0 to 1.
  struct Color {
    float r = 0, g = 0, b = 0, a = 0;
  };

  // Stores the pointer without taking ownership, so the State must outlive this object.
  explicit RDP(State* state);
  void reset();
  void setGBI(const GBI* gbi) { rdpGBI = gbi; }
  // Only records the reason and raises the flag; it stops nothing by itself.
  void crash(CrashReason reason) {
    crashReason = reason;
    crashed = true;
  }
  uint32_t maskAddress(uint32_t address) const;

  // Images.
  void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
  void setDepthImage(uint32_t address);
  void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
  // Does nothing unless an image change is pending, so repeated calls are cheap.
  void checkFramebufferPair();
  // The end address is exclusive. A hit leaves an image flag set, so a checkFramebufferPair call
  // must follow before more draws are added.
  void checkImageOverlap(uint32_t addressStart, uint32_t addressEnd);
  int32_t movedFromOrigin(int32_t x, uint16_t origin) const;

  // Tiles.
  void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
               uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts);
  void setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
  void setTileReplacementHash(uint8_t tile, uint64_t hash);
  // A hash of 0 stands for no replacement.
  void clearTileReplacementHash(uint8_t tile) { setTileReplacementHash(tile, 0); }
  // True if a framebuffer can supply the texels of the load. The call may submit the current pair
  // even when the answer is false.
  bool loadTileCopyCheck(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
  // Writes the hash of the source bytes and the last four values before it, and returns whether a
  // replacement exists for it. With lrs below uls it returns false and leaves the hash alone.
  bool loadTileReplacementCheck(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t b1,
                                uint8_t b2, uint16_t p1, uint16_t p2, uint64_t& hash);

  // Colours and modes.
  void setCombine(uint64_t combine);
  void pushCombine();
  void popCombine();
  void setEnvColor(uint32_t rgba);
  void pushEnvColor();
  void popEnvColor();
  void setPrimColor(uint8_t lodFrac, uint8_t minLevel, uint32_t rgba);
  void pushPrimColor();
  void popPrimColor();
  void setBlendColor(uint32_t rgba);
  void pushBlendColor();
  void popBlendColor();
  void setFogColor(uint32_t rgba);
  void pushFogColor();
  void popFogColor();
  void setFillColor(uint32_t colour);
  void pushFillColor();
  void popFillColor();
  void setPrimDepth(uint16_t z, uint16_t dz);
  void setOtherMode(uint32_t high, uint32_t low);
  void setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
  void setKeyR(uint32_t centre, uint32_t scale, uint32_t width);
  void setKeyGB(uint32_t centreG, uint32_t scaleG, uint32_t widthG, uint32_t centreB, uint32_t scaleB, uint32_t widthB);

  // Scissor.
  void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
  void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& a);
  void pushScissor();
  void popScissor();
  // Refers to the live stack entry, so a later setScissor at the same depth changes what the
  // caller sees; copy it to keep the old value.
  const FixedRect& scissor() const { return scissorStack[scissorDepth - 1]; }

  // Extended switches.
  void setRectAlign(const ExtendedAlignment& a) { rectAlign = a; }
  // Takes effect at the next setScissor without an alignment argument; the present rectangle is
  // not moved.
  void setScissorAlign(const ExtendedAlignment& a) { scissorAlign = a; }
  void setRectAspect(uint8_t mode) { rectAspect = mode; }
  void setScissorAspect(uint8_t mode) { scissorAspect = mode; }
  void forceUpscale2D(bool on);
  void forceTrueBilerp(uint8_t mode);
  void forceScaleLOD(bool on);
  void clearExtended();

  // Drawing.
  void drawTris(uint32_t triCount, const float* pos, const float* tc, const float* col, uint8_t tile, uint8_t levels);
  void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t uls, int16_t ult, int16_t dsdx,
                int16_t dtdy, bool flip, const ExtendedAlignment& a);
  void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) { fillRect(ulx, uly, lrx, lry, rectAlign); }
  void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& a);
  void drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t uls, int16_t ult,
                   int16_t dsdx, int16_t dtdy, bool flip) {
    drawTexRect(ulx, uly, lrx, lry, tile, uls, ult, dsdx, dtdy, flip, rectAlign);
  }
  void drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t uls, int16_t ult,
                   int16_t dsdx, int16_t dtdy, bool flip, const ExtendedAlignment& a);
  void updateCallTexcoords(float s, float t);

  // TMEM loads: recorded at command time (deferred), copied into TMEM when
  // the full sync replays them (not deferred).
  void loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
  void loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
  void loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
  void loadTileOperation(const LoadTile& tile, const LoadTexture& texture, bool deferred);
  void loadBlockOperation(const LoadTile& tile, const LoadTexture& texture, bool deferred);
  void loadTLUTOperation(const LoadTile& tile, const LoadTexture& texture, bool deferred);
  void checkFramebufferOverlap(uint32_t tmemStart, uint32_t tmemWords, uint32_t tmemMask, uint32_t addressStart,
                               uint32_t addressEnd, uint32_t lineWidth, uint32_t lineCount, bool rgba32,
                               bool syncRequired);

  // Answers whether a texture pack replaces a hash; none by default.
  std::function<bool(uint64_t)> hasReplacement;

  uint8_t TMEM[kTMEMBytes];
  LoadTexture texture;
  LoadTile tiles[8];
  // One hash per tile descriptor, 0 when there is none. setTile and setTileSize do not clear it.
  uint64_t tileReplacementHashes[8];
  ColorImage colorImage;
  // Set when the image differs or an overlap forces a new pair, and cleared by
  // checkFramebufferPair.
  bool colorImageChanged = false;
  uint32_t depthImageAddress = 0;
  bool depthImageChanged = false;
  ExtendedAlignment rectAlign, scissorAlign;
  uint8_t rectAspect = 0, scissorAspect = 0;
  // Kept per scissor level and indexed with scissorDepth; 2048 or more means the coordinate is not
  // shifted by an origin.
  uint16_t scissorLeftOrigins[kStackDepth], scissorRightOrigins[kStackDepth];
  // Bit 0 is set by forceUpscale2D, bits 1 and 2 hold the forceTrueBilerp mode and bit 3 is set by
  // forceScaleLOD.
  uint32_t extendedFlags = 0;
  // By TMEM word address, the last load the full sync replayed there.
  LoadOperation tmemLoadOperations[512];
  // The microcode record of raw RDP command lists.
  const GBI* rdpGBI = nullptr;
  // Indexed by the whole command byte; the constructor gives the four values that differ only in
  // the top two bits the same count.
  uint8_t commandWordCounts[256];
  State* state;
  RDPOtherMode otherMode;
  uint64_t combineStack[kStackDepth];
  Color envColorStack[kStackDepth], primColorStack[kStackDepth], blendColorStack[kStackDepth],
      fogColorStack[kStackDepth];
  // Shares primColorDepth with primColorStack. Entry 0 is the LOD fraction and entry 1 the minimum
  // level.
  float primLODStack[kStackDepth][2];
  // Entry 0 is z scaled from 15 bits and entry 1 is dz scaled from 16 bits.
  float primDepthStack[kStackDepth][2];
  uint32_t fillColorStack[kStackDepth];
  FixedRect scissorStack[kStackDepth];
  uint8_t scissorModeStack[kStackDepth];
  // Depths start at 1 because the setters index with depth - 1; a depth of 0 would write before
  // the array.
  int combineDepth = 1, envColorDepth = 1, primColorDepth = 1, primDepthDepth = 1, blendColorDepth = 1,
      fogColorDepth = 1, fillColorDepth = 1, scissorDepth = 1;
  int32_t convertK[6] = {};
  Color keyCenter, keyScale;
  // A raw command split across two calls of the raw-list walk.
  uint32_t rawCarryBytes = 0, rawMissingBytes = 0;
  // The longest command in commandWordCounts has 22 words of 8 bytes, 176 bytes, so one whole
  // command fits.
  uint8_t rawCarryBuffer[256];
  // Reusable buffers of the raw-triangle decoder.
  std::vector<uint32_t> triangleCommands;
  std::vector<float> trianglePositions, triangleColors, triangleTexcoords;
  bool crashed = false;
  CrashReason crashReason = CrashReason::None;
  std::vector<FramebufferManager::RegionList::iterator> insertedRegions;

 private:
  void prepareDraw(Projection::Type type, bool flushFirst);
  void copyRowsToTMEM(const LoadTile& tile, uint32_t texStart, uint32_t rowBytes, uint32_t rows, uint32_t wordsPerRow,
                      uint32_t tmemStride, bool palette);
  void recordLoad(LoadOperation::Type type, uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
};

}  // namespace Tessel
