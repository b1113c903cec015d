/*
 * Keeps the RDP's registers and decides when a framebuffer pair ends. Setters write the top level
 * of their stack, or a plain field, and mark a draw attribute on the state so that later draws
 * pick up the change. Colour and depth image changes are only flagged; checkFramebufferPair later
 * turns the flags into a new pair. checkImageOverlap ends the pair early when a load would read
 * what the pair has drawn, and the background copy check relies on this before it looks for a
 * framebuffer. Scissor origins use the colour image's width, so the image must be set first.
 */
#include "tessel_rdp.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tessel_rsp.h"
#include "tessel_state_trace.h"
#include "tessel_state.h"

namespace Tessel {

// Fills the tables that outlive a reset. The first levels of the combiner, LOD, primitive depth
// and fill colour stacks get their values from reset(), which must run before they are read.
RDP::RDP(State* owner) : state(owner) {
  std::memset(TMEM, 0, sizeof(TMEM));
  std::memset(rawCarryBuffer, 0, sizeof(rawCarryBuffer));
  texture = LoadTexture();
  for (LoadTile& t : tiles) t = LoadTile();
  std::memset(tileReplacementHashes, 0, sizeof(tileReplacementHashes));
  for (FixedRect& r : scissorStack) r.reset();
  std::memset(scissorModeStack, 0, sizeof(scissorModeStack));
  // 2048 means no origin: setScissor and movedFromOrigin shift a coordinate only for smaller
  // values.
  for (int i = 0; i < kStackDepth; i++) scissorLeftOrigins[i] = scissorRightOrigins[i] = 2048;
  for (uint32_t op = 0; op < 256; op++) {
    // The top two bits of the command byte are ignored, so 0x08, 0x48, 0x88 and 0xC8 share one
    // length.
    uint32_t raw = op & 0x3F;
    uint8_t n = 1;
    // The base is 4 words; bits 1 and 2 add 8 each and bit 0 adds 2. So 0x08 takes 4 words, 0x09
    // takes 6 and 0x0F takes 4 + 8 + 8 + 2 = 22.
    if (raw >= 0x08 && raw <= 0x0F) n = 4 + ((raw & 2) ? 8 : 0) + ((raw & 4) ? 8 : 0) + ((raw & 1) ? 2 : 0);
    if (raw == 0x24 || raw == 0x25) n = 2;
    commandWordCounts[op] = n;
  }
}

// Puts each stack back to one level with a default value. Images, tiles, TMEM and the pending
// image flags keep their values, and no draw attribute is marked here.
void RDP::reset() {
  otherMode = RDPOtherMode();
  combineStack[0] = 0;
  envColorStack[0] = primColorStack[0] = blendColorStack[0] = fogColorStack[0] = Color();
  primLODStack[0][0] = primLODStack[0][1] = 0;
  primDepthStack[0][0] = primDepthStack[0][1] = 0;
  fillColorStack[0] = 0;
  combineDepth = envColorDepth = primColorDepth = primDepthDepth = blendColorDepth = fogColorDepth = fillColorDepth =
      scissorDepth = 1;
  std::memset(convertK, 0, sizeof(convertK));
  keyCenter = keyScale = Color();
  scissorStack[0] = FixedRect(0, 0, 8192, 8192);
  scissorModeStack[0] = 0;
  scissorLeftOrigins[0] = scissorRightOrigins[0] = 2048;
  rawCarryBytes = rawMissingBytes = 0;
  extendedFlags = 0;
  rectAlign = scissorAlign = ExtendedAlignment();
  rectAspect = scissorAspect = 0;
}

uint32_t RDP::maskAddress(uint32_t address) const {
  // With extended RDRAM 0x81200000 becomes 0x1200000, keeping 31 bits; without it the top byte is
  // dropped and the same address becomes 0x200000.
  if (state->extendedRDRAM && (address & 0x80000000u)) return address - 0x80000000u;
  return address & 0xFFFFFF;
}

// Formats and pixel sizes are 3- and 2-bit fields of the commands; wider values
// from other callers are cut to them, so pixel-size shifts stay defined.
void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
  // Masking comes before the comparison, so two spellings of one address count as the same image
  // and do not start a new pair.
  address = maskAddress(address);
  fmt &= 7, siz &= 3;
  if (colorImage.fmt == fmt && colorImage.siz == siz && colorImage.width == width && colorImage.address == address)
    return;
  colorImage = {address, fmt, siz, width};
  // Only a flag is set, so several image commands with no check between them lead to one new pair.
  // The flag stays set even if a later command restores the former image.
  colorImageChanged = true;
  if (trace::fbTrace()) {
    static unsigned long long sequence = 0;
    std::fprintf(stderr, "[fbtrace-sci] seq=%llu addr=0x%x fmt=%u siz=%u w=%u dlctr=%llu wlctr=%llu\n", ++sequence,
                 address, fmt, siz, width, (unsigned long long)state->displayListCounter,
                 (unsigned long long)state->frameCounter);
    std::fflush(stderr);
  }
}

void RDP::setDepthImage(uint32_t address) {
  address = maskAddress(address);
  if (address == depthImageAddress) return;
  depthImageAddress = address;
  depthImageChanged = true;
}

void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
  texture = {maskAddress(address), uint8_t(fmt & 7), uint8_t(siz & 3), width};
  state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

// Turns pending image changes into a new pair. The flush comes first so that waiting draws still
// land in the old pair, which is then submitted before the new one is added.
void RDP::checkFramebufferPair() {
  if (!colorImageChanged && !depthImageChanged) return;
  state->flush();
  // When both images changed, the colour image gives the reason.
  state->submitFramebufferPair(colorImageChanged ? FramebufferPair::FlushReason::ColorImageChanged
                                                 : FramebufferPair::FlushReason::DepthImageChanged);
  state->currentWorkload().addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                              depthImageAddress);
  colorImageChanged = depthImageChanged = false;
  state->updateDrawStatusAttribute(DrawAttribute::FramebufferPair);
}

// Ends the current pair if the bytes from addressStart up to but not including addressEnd touch
// rows it has drawn, so that the load can see the finished rendering.
void RDP::checkImageOverlap(uint32_t addressStart, uint32_t addressEnd) {
  Workload& w = state->currentWorkload();
  if (w.fbPairCount == 0) return;
  FramebufferPair& pair = w.currentFramebufferPair();
  if (pair.drawColorRect.isEmpty()) return;
  // Bytes per row: siz is the log2 of the pixel size in 4-bit units, so 320 pixels give 160 bytes
  // at siz 0 and 640 at siz 2.
  uint64_t R = (uint64_t(pair.colorImage.width) << pair.colorImage.siz) >> 1;
  int64_t top = pair.drawColorRect.top(false), bottom = pair.drawColorRect.bottom(true);
  // Only the drawn rows count, at full width. Rows 10 to 20 of a 640-byte-wide image cover the
  // offsets 6400 to 12800.
  int64_t start = int64_t(pair.colorImage.address) + top * int64_t(R);
  int64_t end = start + (bottom - top) * int64_t(R);
  // Both ranges exclude their end, so a load that stops exactly where the drawing starts does not
  // overlap.
  if (int64_t(addressStart) < end && start < int64_t(addressEnd)) {
    // The image is the same, but the flag makes the next checkFramebufferPair open a fresh pair
    // for the draws that follow.
    colorImageChanged = true;
    state->flush();
    state->submitFramebufferPair(FramebufferPair::FlushReason::SamplingFromColorImage);
    return;
  }
  if (pair.depthWrite && !pair.drawDepthRect.isEmpty()) {
    // Depth takes 2 bytes per pixel and shares the colour image's width, whatever the colour pixel
    // size is.
    uint64_t DR = uint64_t(pair.colorImage.width) * 2;
    int64_t dtop = pair.drawDepthRect.top(false), dbottom = pair.drawDepthRect.bottom(true);
    int64_t dstart = int64_t(pair.depthImage.address) + dtop * int64_t(DR);
    int64_t dend = dstart + (dbottom - dtop) * int64_t(DR);
    if (int64_t(addressStart) < dend && dstart < int64_t(addressEnd)) {
      bool colourPending = colorImageChanged;
      depthImageChanged = true;
      state->flush();
      // The reason value is 1 when a colour image change was already pending and 2 otherwise.
      state->submitFramebufferPair(FramebufferPair::FlushReason(2 - (colourPending ? 1 : 0)));
    }
  }
}

int32_t RDP::movedFromOrigin(int32_t x, uint16_t origin) const {
  if (origin >= 2048) return x;
  // For an image 320 wide, origin 512 adds 320 * 512 / 256 = 640 to x, and origin 0 adds nothing.
  return x + int32_t((int64_t(colorImage.width) * origin) >> 8);
}

void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                  uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts) {
  // Tile numbers wrap at 8, so the index stays inside the array. The size bounds are left as they
  // are; setTileSize writes those.
  LoadTile& t = tiles[tile & 7];
  t.fmt = fmt & 7, t.siz = siz & 3, t.line = line, t.tmem = tmem, t.palette = palette;
  t.cmt = cmt, t.cms = cms, t.maskt = maskt, t.masks = masks, t.shiftt = shiftt, t.shifts = shifts;
  state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

void RDP::setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
  LoadTile& t = tiles[tile & 7];
  t.uls = uls, t.ult = ult, t.lrs = lrs, t.lrt = lrt;
  state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

void RDP::setTileReplacementHash(uint8_t tile, uint64_t hash) {
  tileReplacementHashes[tile & 7] = hash;
  state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

// The RDRAM range of a background tile load, as both checks compute it.
static void backgroundRange(const LoadTexture& T, const LoadTile& D, uint16_t uls, uint16_t ult, uint16_t lrs,
                            uint16_t lrt, uint64_t& start, uint64_t& length) {
  uint64_t R = T.rowBytes();
  // Tile coordinates carry two fraction bits, hence the shifts by 2. With uls 64 and a texture siz
  // of 2, texel 16 lies 32 bytes into the row.
  start = uint64_t(T.address) + (ult >> 2) * R + ((uint64_t(uls >> 2) << T.siz) >> 1);
  int64_t rows = int64_t(lrt >> 2) - int64_t(ult >> 2);
  // The rows before the last count in full and the last one only up to its final 8-byte word. For
  // texels 0 to 79 at tile siz 2 and rows 0 to 31, that is 31 rows plus 19 * 8 + 8 = 160 bytes.
  length = uint64_t(int64_t(R) * rows + int64_t((((lrs >> 2) - (uls >> 2)) >> (4 - D.siz)) * 8) + 8);
}

bool RDP::loadTileReplacementCheck(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t b1,
                                   uint8_t b2, uint16_t p1, uint16_t p2, uint64_t& hash) {
  // backgroundRange needs lrs to be at least uls. On this early return the caller's hash is left
  // unwritten.
  if (lrs < uls) return false;
  uint64_t start, length;
  backgroundRange(texture, tiles[tile & 7], uls, ult, lrs, lrt, start, length);
  XXH3_state_t* h = XXH3_createState();
  XXH3_64bits_reset(h);
  const RDRAMView& rdram = state->rdram();
  if (start <= UINT32_MAX && rdram.contains(uint32_t(start), length)) {
    XXH3_64bits_update(h, rdram.base() + start, size_t(length));
  } else {
    // A range outside RDRAM is not read; the hash then covers the four parameters alone.
    rdram.refuse("background hash", uint32_t(start), length);
  }
  // The parameters follow the pixel bytes in a fixed order, so equal pixels with different
  // parameters hash differently. A change of order or width would change the hashes given to
  // hasReplacement.
  XXH3_64bits_update(h, &b1, 1);
  XXH3_64bits_update(h, &b2, 1);
  XXH3_64bits_update(h, &p1, 2);
  XXH3_64bits_update(h, &p2, 2);
  hash = XXH3_64bits_digest(h);
  XXH3_freeState(h);
  // The hash is handed back even when no callback is installed and the answer is false.
  return hasReplacement ? hasReplacement(hash) : false;
}

bool RDP::loadTileCopyCheck(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
  if (lrs < uls || !state->emulatorConfig.copyWithGPU) return false;
  const LoadTile& D = tiles[tile & 7];
  uint64_t start, length;
  backgroundRange(texture, D, uls, ult, lrs, lrt, start, length);
  // The range must fit in 32 bits before the casts below, or they would cut it to some other
  // address.
  if (start > UINT32_MAX || start + length > UINT32_MAX) return false;
  uint32_t end = uint32_t(start + length);
  // This has to run before the lookup: if the current pair drew into the range, it is submitted
  // first.
  checkImageOverlap(uint32_t(start), end);
  Framebuffer* fb = state->framebufferManager.findMostRecentContaining(uint32_t(start), end);
  if (!fb) return false;
  FramebufferTile discarded;
  uint32_t lineWidth = uint32_t(D.line) << (4 + (D.rgba32() ? 1 : 0) - D.siz);
  // Both bounds are inclusive, hence the added 1: ult 0 and lrt 124 make 32 rows.
  uint32_t rows = uint32_t((lrt >> 2) - (ult >> 2) + 1);
  // Only the question whether a tile can be made matters here, so the tile itself is dropped.
  return state->framebufferManager.makeFramebufferTile(*fb, uint32_t(start), end, lineWidth, rows, discarded);
}

static RDP::Color unpackColor(uint32_t rgba) {
  // Red is in the top byte and alpha in the lowest: 0xFF8000FF gives r 1, g about 0.502, b 0 and a
  // 1.
  return {((rgba >> 24) & 0xFF) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f,
          (rgba & 0xFF) / 255.0f};
}

// Stack helpers: a push copies the current entry up (at most 16 levels); a
// pop lowers the depth from 2 or more and marks the attribute.
template <typename T>
static void pushLevel(T* stack, int& depth) {
  // A push leaves the current value as it was, which is why the push methods mark no attribute.
  // The depth must be at least 1, since the entry below is read.
  if (depth >= RDP::kStackDepth) return;
  stack[depth] = stack[depth - 1];
  depth++;
}

static bool popLevel(int& depth) {
  // The base level stays, so the setters' index of depth - 1 does not drop below 0.
  if (depth < 2) return false;
  depth--;
  return true;
}

void RDP::setCombine(uint64_t combine) {
  // Setting the same combiner again marks nothing, so it does not count as a state change.
  if (combineStack[combineDepth - 1] == combine) return;
  combineStack[combineDepth - 1] = combine;
  state->updateDrawStatusAttribute(DrawAttribute::Combine);
}
void RDP::pushCombine() { pushLevel(combineStack, combineDepth); }
void RDP::popCombine() {
  if (popLevel(combineDepth)) state->updateDrawStatusAttribute(DrawAttribute::Combine);
}

void RDP::setEnvColor(uint32_t rgba) {
  envColorStack[envColorDepth - 1] = unpackColor(rgba);
  state->updateDrawStatusAttribute(DrawAttribute::EnvColor);
}
void RDP::pushEnvColor() { pushLevel(envColorStack, envColorDepth); }
void RDP::popEnvColor() {
  if (popLevel(envColorDepth)) state->updateDrawStatusAttribute(DrawAttribute::EnvColor);
}

void RDP::setPrimColor(uint8_t lodFrac, uint8_t minLevel, uint32_t rgba) {
  primColorStack[primColorDepth - 1] = unpackColor(rgba);
  // The LOD pair follows the primary colour's depth. A lodFrac of 128 gives 0.5, and a minLevel of
  // 8 gives 0.25.
  primLODStack[primColorDepth - 1][0] = lodFrac / 256.0f;
  primLODStack[primColorDepth - 1][1] = minLevel / 32.0f;
  state->updateDrawStatusAttribute(DrawAttribute::PrimColor);
}
void RDP::pushPrimColor() {
  // The LOD copy writes before pushLevel makes its own check, so the limit has to be tested here
  // as well.
  if (primColorDepth >= kStackDepth) return;
  primLODStack[primColorDepth][0] = primLODStack[primColorDepth - 1][0];
  primLODStack[primColorDepth][1] = primLODStack[primColorDepth - 1][1];
  // This goes last because it raises primColorDepth, which the LOD copies above use as the index
  // of the new level.
  pushLevel(primColorStack, primColorDepth);
}
void RDP::popPrimColor() {
  if (popLevel(primColorDepth)) state->updateDrawStatusAttribute(DrawAttribute::PrimColor);
}

void RDP::setBlendColor(uint32_t rgba) {
  blendColorStack[blendColorDepth - 1] = unpackColor(rgba);
  state->updateDrawStatusAttribute(DrawAttribute::BlendColor);
}
void RDP::pushBlendColor() { pushLevel(blendColorStack, blendColorDepth); }
void RDP::popBlendColor() {
  if (popLevel(blendColorDepth)) state->updateDrawStatusAttribute(DrawAttribute::BlendColor);
}

void RDP::setFogColor(uint32_t rgba) {
  fogColorStack[fogColorDepth - 1] = unpackColor(rgba);
  state->updateDrawStatusAttribute(DrawAttribute::FogColor);
}
void RDP::pushFogColor() { pushLevel(fogColorStack, fogColorDepth); }
void RDP::popFogColor() {
  if (popLevel(fogColorDepth)) state->updateDrawStatusAttribute(DrawAttribute::FogColor);
}

void RDP::setFillColor(uint32_t colour) {
  // The fill colour stays a raw 32-bit value; it is not split into channels like the other
  // colours.
  fillColorStack[fillColorDepth - 1] = colour;
  state->updateDrawStatusAttribute(DrawAttribute::FillColor);
}
void RDP::pushFillColor() { pushLevel(fillColorStack, fillColorDepth); }
void RDP::popFillColor() {
  if (popLevel(fillColorDepth)) state->updateDrawStatusAttribute(DrawAttribute::FillColor);
}

void RDP::setPrimDepth(uint16_t z, uint16_t dz) {
  // Bit 15 of z is dropped, so 0x7FFF gives 1.0 and 0x8000 gives 0. dz uses all 16 bits.
  primDepthStack[primDepthDepth - 1][0] = (z & 0x7FFF) / 32767.0f;
  primDepthStack[primDepthDepth - 1][1] = dz / 65535.0f;
  state->updateDrawStatusAttribute(DrawAttribute::PrimDepth);
}

void RDP::setOtherMode(uint32_t high, uint32_t low) {
  if (otherMode.H == high && otherMode.L == low) return;
  // The record holds the low word first, the reverse of the parameter order.
  otherMode = {low, high};
  state->updateDrawStatusAttribute(DrawAttribute::OtherMode);
}

void RDP::setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5) {
  convertK[0] = k0, convertK[1] = k1, convertK[2] = k2, convertK[3] = k3, convertK[4] = k4, convertK[5] = k5;
  state->updateDrawStatusAttribute(DrawAttribute::Convert);
}

void RDP::setKeyR(uint32_t centre, uint32_t scale, uint32_t) {
  // Red has its own command; setKeyGB fills the other two channels of the same two colours, so
  // each leaves the other's values alone.
  keyCenter.r = centre / 255.0f;
  keyScale.r = scale / 255.0f;
  state->updateDrawStatusAttribute(DrawAttribute::Key);
}

void RDP::setKeyGB(uint32_t centreG, uint32_t scaleG, uint32_t, uint32_t centreB, uint32_t scaleB, uint32_t) {
  keyCenter.g = centreG / 255.0f, keyScale.g = scaleG / 255.0f;
  keyCenter.b = centreB / 255.0f, keyScale.b = scaleB / 255.0f;
  state->updateDrawStatusAttribute(DrawAttribute::Key);
}

static int32_t clampBounds(int64_t v, int32_t lo, int32_t hi) {
  // Lower bound first, then the upper one.
  if (v < lo) v = lo;
  // If the bounds are crossed the upper one wins: 5 with bounds 10 and 3 is raised to 10, then cut
  // to 3.
  if (v > hi) v = hi;
  return int32_t(v);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
  setScissor(mode, ulx, uly, lrx, lry, scissorAlign);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& a) {
  // The sums are 64-bit, so a large offset cannot overflow before clampBounds brings the result
  // back into range.
  int64_t x0 = int64_t(ulx) + a.leftOffset, x1 = int64_t(lrx) + a.rightOffset;
  // Each side moves by its own origin, using the colour image's width at this moment. A later
  // change of image does not recompute the rectangle.
  if (a.leftOrigin < 2048) x0 += (int64_t(colorImage.width) * a.leftOrigin) >> 8;
  if (a.rightOrigin < 2048) x1 += (int64_t(colorImage.width) * a.rightOrigin) >> 8;
  int l = scissorDepth - 1;
  scissorStack[l] = FixedRect(clampBounds(x0, a.leftBound, a.rightBound),
                              clampBounds(int64_t(uly) + a.topOffset, a.topBound, a.bottomBound),
                              clampBounds(x1, a.leftBound, a.rightBound),
                              clampBounds(int64_t(lry) + a.bottomOffset, a.topBound, a.bottomBound));
  scissorModeStack[l] = mode;
  // The origins are kept per level beside the rectangle, so a pop brings back the ones it was made
  // with.
  scissorLeftOrigins[l] = a.leftOrigin;
  scissorRightOrigins[l] = a.rightOrigin;
  state->updateDrawStatusAttribute(DrawAttribute::Scissor);
}

void RDP::pushScissor() {
  if (scissorDepth >= kStackDepth) return;
  scissorModeStack[scissorDepth] = scissorModeStack[scissorDepth - 1];
  scissorLeftOrigins[scissorDepth] = scissorLeftOrigins[scissorDepth - 1];
  scissorRightOrigins[scissorDepth] = scissorRightOrigins[scissorDepth - 1];
  // Raises scissorDepth, so the mode and origins above must be copied before it.
  pushLevel(scissorStack, scissorDepth);
}

void RDP::popScissor() {
  if (popLevel(scissorDepth)) state->updateDrawStatusAttribute(DrawAttribute::Scissor);
}

void RDP::forceUpscale2D(bool on) {
  extendedFlags = (extendedFlags & ~1u) | (on ? 1u : 0u);
  state->updateDrawStatusAttribute(DrawAttribute::ExtendedFlags);
}

void RDP::forceTrueBilerp(uint8_t mode) {
  // The mode sits in bits 1 and 2: mode 3 sets both, and mode 0 clears them without touching bits
  // 0 and 3.
  extendedFlags = (extendedFlags & ~6u) | (uint32_t(mode & 3) << 1);
  state->updateDrawStatusAttribute(DrawAttribute::ExtendedFlags);
}

void RDP::forceScaleLOD(bool on) {
  extendedFlags = (extendedFlags & ~8u) | (on ? 8u : 0u);
  state->updateDrawStatusAttribute(DrawAttribute::ExtendedFlags);
}

// Restores the extended defaults. The current scissor rectangle keeps the shape it was built with
// until the next setScissor.
void RDP::clearExtended() {
  scissorLeftOrigins[0] = scissorRightOrigins[0] = 2048;
  extendedFlags = 0;
  rectAlign = scissorAlign = ExtendedAlignment();
  rectAspect = scissorAspect = 0;
}

}  // namespace Tessel
