/*
 * Handles texture loads into TMEM in two passes over the same operation functions. A load command
 * stores its coordinates in the tile descriptor, runs its operation with deferred set to check the
 * RDRAM and TMEM ranges against framebuffers, and then records the load in the workload. With
 * deferred false, the operation copies the bytes into TMEM instead. Tiles and palettes share
 * copyRowsToTMEM, while blocks have a loop of their own. The extents of the deferred pass describe
 * what the copy touches, so the two have to change together.
 */
#include <cstdio>
#include <cstring>

#include "tessel_rdp.h"
#include "tessel_state.h"
#include "tessel_state_trace.h"

namespace Tessel {

namespace {

// Loads whose row count or words per row exceed this are impossible sizes
// (a negative count read unsigned) and are dropped.
constexpr uint64_t kMaxLoadExtent = 65536;

// wordsPerRow counts 64-bit words and tmemStride bytes. texStart is 64 bits wide so that an
// address beyond 32 bits can be detected before it is narrowed.
struct TileGeometry {
  uint32_t rows, wordsPerRow, tmemStride;
  uint64_t texStart;
};

TileGeometry tileGeometry(const LoadTile& D, const LoadTexture& T) {
  TileGeometry g;
  g.rows = uint32_t(int32_t(D.lrt >> 2) - int32_t(D.ult >> 2) + 1);
  // Coordinates are inclusive: uls 0, lrs 124 and siz 2 give (31 >> 2) + 1 = 8 words for 32
  // texels. If lrs lies a whole texel below uls, the unsigned difference wraps to a huge count
  // that kMaxLoadExtent rejects.
  g.wordsPerRow = ((uint32_t(D.lrs >> 2) - uint32_t(D.uls >> 2)) >> (4 - (D.siz & 3))) + 1;
  // Shifting by siz and then halving copes with half-byte texels: texel 5 starts at byte 2 for siz
  // 0 and at byte 10 for siz 2.
  g.texStart = uint64_t(D.ult >> 2) * T.rowBytes() + T.address + ((uint64_t(D.uls >> 2) << T.siz) >> 1);
  g.tmemStride = uint32_t(D.line) * 8;
  return g;
}

// Reads 8 RDRAM bytes as they lie (texels are stored in the RDP's byte
// order); the part outside RDRAM reads as zeros.
void fetchWord(const RDRAMView& rdram, uint64_t address, uint8_t out[8], const char* what) {
  // The 32-bit test comes before the cast, which would turn 0x100000008 into address 8.
  if (address <= UINT32_MAX && rdram.contains(uint32_t(address), 8)) {
    std::memcpy(out, rdram.base() + address, 8);
  } else if (address <= UINT32_MAX) {
    rdram.copyOut(uint32_t(address), out, 8, what);
  } else {
    std::memset(out, 0, 8);
    rdram.refuse(what, uint32_t(address), 8);
  }
}

// Places one RDRAM word in TMEM: ordinary tiles take 8 bytes at a (halves
// exchanged on odd rows), 32-bit RGBA tiles split the word across the halves.
void placeWord(uint8_t* tmem, uint32_t a, uint32_t odd, const uint8_t b[8], bool rgba32) {
  if (rgba32) {
    const uint8_t low[4] = {b[0], b[1], b[4], b[5]}, high[4] = {b[2], b[3], b[6], b[7]};
    for (uint32_t i = 0; i < 4; i++) {
      // The mask keeps the offset in the lower 2048 bytes, so setting bit 2048 reaches the same
      // offset in the upper half. With odd = 4, a = 0 writes offsets 4 to 7.
      uint32_t at = (odd ^ (a + i)) & 2047;
      tmem[at] = low[i];
      tmem[at | 2048] = high[i];
    }
  } else if (odd) {
    std::memcpy(tmem + ((a ^ 4) & 4095), b, 4);
    std::memcpy(tmem + (((a + 4) ^ 4) & 4095), b + 4, 4);
  } else {
    // a is a multiple of 8 here, so the masked offset is at most 4088 and the copy ends within the
    // 4096 bytes.
    std::memcpy(tmem + (a & 4095), b, 8);
  }
}

}  // namespace

// Copies the descriptor and texture image by value, so later changes to either do not alter the
// recorded load. Callers take the load's index from the list size before this appends.
void RDP::recordLoad(LoadOperation::Type type, uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
  Workload& w = state->currentWorkload();
  LoadOperation op;
  op.type = type;
  op.tile = tiles[tile & 7];
  op.texture = texture;
  op.tileIndex = tile;
  op.uls = uls, op.ult = ult, op.lrs = lrs, op.lrt = lrt;
  w.drawData.loadOperations.push_back(op);
  state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

static void loadWarning(State* state, uint32_t loadIndex, CommandWarning w) {
  w.kind = CommandWarning::Kind::LoadOperation;
  w.index = loadIndex;
  state->currentWorkload().commandWarnings.push_back(std::move(w));
}

void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
  LoadTile& D = tiles[tile & 7];
  D.uls = uls, D.ult = ult, D.lrs = lrs, D.lrt = lrt;
  if (lrs < uls) return;
  uint32_t index = uint32_t(state->currentWorkload().drawData.loadOperations.size());
  if (state->userConfig.developerMode && texture.siz != D.siz)
    loadWarning(state, index,
                CommandWarning::format("Load Operation #%u: RDP::loadTile called with texture image siz %u and tile "
                                       "descriptor #%u with siz %u. Pixel size mismatch might not work correctly.",
                                       index, texture.siz, tile & 7, D.siz));
  loadTileOperation(D, texture, true);
  recordLoad(LoadOperation::Type::Tile, tile, uls, ult, lrs, lrt);
}

void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
  LoadTile& D = tiles[tile & 7];
  D.uls = uls, D.ult = ult, D.lrs = lrs, D.lrt = dxt;
  // Block coordinates are whole texels, and lrt holds dxt rather than a coordinate. The limit of
  // 2047 caps a load at 1024 words for siz 3.
  if (lrs < uls || lrs > 2047) return;
  uint32_t index = uint32_t(state->currentWorkload().drawData.loadOperations.size());
  if (state->userConfig.developerMode && texture.siz != D.siz)
    loadWarning(state, index,
                CommandWarning::format("Load Operation #%u: RDP::loadBlock called with texture image siz %u and tile "
                                       "descriptor #%u with siz %u. Pixel size mismatch might not work correctly.",
                                       index, texture.siz, tile & 7, D.siz));
  loadBlockOperation(D, texture, true);
  recordLoad(LoadOperation::Type::Block, tile, uls, ult, lrs, dxt);
}

void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
  LoadTile& D = tiles[tile & 7];
  D.uls = uls, D.ult = ult, D.lrs = lrs, D.lrt = lrt;
  uint32_t index = uint32_t(state->currentWorkload().drawData.loadOperations.size());
  if (state->userConfig.developerMode) {
    if (texture.siz != 2)
      loadWarning(state, index,
                  CommandWarning::format("Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz "
                                         "%u. Loading TLUTs that don't use 16-bit formats might not work correctly.",
                                         index, texture.siz));
    if (D.siz != 0)
      loadWarning(state, index,
                  CommandWarning::format("Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u "
                                         "with siz %u. Loading TLUTs that don't use 4-bit formats as their tile size "
                                         "might not work correctly.",
                                         index, tile & 7, D.siz));
  }
  // Unlike loadTile, no range test comes first, so an inverted range is recorded too and meets the
  // count limits inside the operation.
  loadTLUTOperation(D, texture, true);
  recordLoad(LoadOperation::Type::TLUT, tile, uls, ult, lrs, lrt);
}

// R is the distance in bytes between rows in RDRAM. perRow counts 64-bit words for tiles and
// 16-bit entries for palettes; either unit fills 8 bytes of TMEM, split as 4 in each half for a
// 32-bit RGBA tile.
void RDP::copyRowsToTMEM(const LoadTile& D, uint32_t texStart, uint32_t R, uint32_t rows, uint32_t perRow,
                         uint32_t tmemStride, bool palette) {
  bool rgba32 = D.rgba32();
  uint32_t mask = rgba32 ? 2047 : 4095;
  uint64_t src = texStart;
  uint32_t rowStart = (uint32_t(D.tmem) * 8) & mask, odd = 0;
  uint32_t rowBytes = perRow * (rgba32 ? 4 : 8);
  // A zero line would divide by zero below, and a stride shorter than a row makes neighbouring
  // rows overlap, so in both cases no row is skipped.
  if (D.line != 0 && tmemStride >= rowBytes) {
    // Rounds up the number of strides that fit in TMEM. A stride of 64 gives 4159 / 64 = 64, so
    // 100 rows skip 36 and rowStart moves on by 2304 bytes.
    uint32_t maxRows = (tmemStride + mask) / tmemStride;
    if (rows > maxRows) {
      // Rows that later rows overwrite in TMEM are not copied.
      uint32_t skip = rows - maxRows;
      src += uint64_t(R) * skip;
      rowStart = uint32_t((rowStart + uint64_t(tmemStride) * skip) & mask);
      if (trace::fblcTrace()) {
        // Tile and palette loads count their skips and defects apart.
        static unsigned long long any[2], defects[2];
        unsigned long long& n = any[palette ? 1 : 0];
        unsigned long long& d = defects[palette ? 1 : 0];
        bool defect = rowStart != 0;
        n++;
        if (defect) d++;
        if (n == 1 || n % 1000 == 0 || (defect && d <= 20))
          std::fprintf(stderr,
                       "[fblc-rowstoskip] any=%llu defect=%llu rowsToSkip=%d tmemStartRow=%u tmemStride=%u "
                       "rowCountWas=%u defectNow=%d\n",
                       n, d, int(skip), rowStart, tmemStride, rows, defect ? 1 : 0);
      }
      // Keeps the parity the first copied row would have had without the skip: 37 skipped rows
      // give 4, 36 give 0.
      odd = (skip * 4) & 4;
      rows = maxRows;
    }
  }
  const RDRAMView& rdram = state->rdram();
  for (uint32_t row = 0; row < rows; row++) {
    uint32_t a = rowStart;
    for (uint32_t i = 0; i < perRow; i++) {
      if (palette) {
        // The 16-bit entry at src + 2i: palettes lie in RDRAM in the RDP's
        // byte order, most significant byte first, and TMEM keeps them so.
        uint64_t at = src + uint64_t(i) * 2;
        uint8_t e[2] = {0, 0};
        if (at <= UINT32_MAX) rdram.copyOut(uint32_t(at), e, 2, "palette load");
        // Each entry is repeated four times to fill a 64-bit word, so bytes 12 34 become 12 34 12
        // 34 12 34 12 34.
        const uint8_t pattern[8] = {e[0], e[1], e[0], e[1], e[0], e[1], e[0], e[1]};
        if (rgba32) {
          for (uint32_t k = 0; k < 4; k++) {
            uint32_t at = (odd ^ (a + k)) & 2047;
            TMEM[at] = pattern[k];
            TMEM[at | 2048] = pattern[k];
          }
          a = (a + 4) & 2047;
        } else {
          // odd needs no handling here, since exchanging the halves of this repeated pattern gives
          // the same bytes.
          std::memcpy(TMEM + (a & 4095), pattern, 8);
          a = (a + 8) & 4095;
        }
      } else {
        uint8_t b[8];
        fetchWord(rdram, src + uint64_t(i) * 8, b, "tile load");
        placeWord(TMEM, a, odd, b, rgba32);
        a = (a + (rgba32 ? 4 : 8)) & mask;
      }
    }
    rowStart = (rowStart + tmemStride) & mask;
    src += R;
    odd ^= 4;
  }
}

void RDP::loadTileOperation(const LoadTile& D, const LoadTexture& T, bool deferred) {
  TileGeometry g = tileGeometry(D, T);
  if (g.rows > kMaxLoadExtent || g.wordsPerRow > kMaxLoadExtent) {
    if (trace::fbResizeTrace())
      std::fprintf(stderr,
                   "[fbz-bogusload] loadTileOp deferred=%d texAddr=0x%x texW=%u uls=%u ult=%u lrs=%u lrt=%u "
                   "rowCount=%u wordsPerRow=%u\n",
                   deferred ? 1 : 0, T.address, T.width, D.uls, D.ult, D.lrs, D.lrt, g.rows, g.wordsPerRow);
    return;
  }
  if (g.texStart > UINT32_MAX) return;
  uint32_t R = T.rowBytes();
  bool rgba32 = D.rgba32();
  if (!deferred) {
    if (trace::texLoadTrace()) {
      static unsigned long long sequence = 0;
      std::fprintf(stderr,
                   "[dltex-loadTile] seq=%llu texAddr=0x%x texW=%u texSiz=%u uls=%u ult=%u lrs=%u lrt=%u line=%u "
                   "tmem=%u siz=%u fmt=%u -> rows=%u wordsPerRow=%u texStart=0x%x tmemStride=%u\n",
                   ++sequence, T.address, T.width, T.siz, D.uls, D.ult, D.lrs, D.lrt, D.line, D.tmem, D.siz, D.fmt,
                   g.rows, g.wordsPerRow, uint32_t(g.texStart), g.tmemStride);
    }
    copyRowsToTMEM(D, uint32_t(g.texStart), R, g.rows, g.wordsPerRow, g.tmemStride, false);
    return;
  }
  // rows - 1 below would wrap for zero rows; the copying branch above simply loops zero times.
  if (g.rows == 0) return;
  // The last row counts only its own words: R = 64, 32 rows and 8 words per row give 64 * 31 + 64
  // = 2048 bytes.
  uint64_t texEnd = g.texStart + uint64_t(R) * (g.rows - 1) + uint64_t(g.wordsPerRow) * 8;
  if (texEnd > UINT32_MAX) texEnd = UINT32_MAX;
  checkImageOverlap(uint32_t(g.texStart), uint32_t(texEnd));
  uint32_t tmemWords =
      uint32_t(((rgba32 ? uint64_t(g.wordsPerRow) * 4 : uint64_t(g.wordsPerRow) * 8) + uint64_t(g.tmemStride) * (g.rows - 1)) >> 3);
  uint32_t tmemMask = rgba32 ? 255 : 511;
  // Older regions in this range go first; after the overlap check, this call could discard the
  // ones just inserted.
  state->framebufferManager.discardRegionsTMEM(D.tmem, tmemWords, tmemMask);
  uint32_t lineWidth = uint32_t(D.line) << ((rgba32 ? 1 : 0) + 4 - (D.siz & 3));
  checkFramebufferOverlap(D.tmem, tmemWords, tmemMask, uint32_t(g.texStart), uint32_t(texEnd), lineWidth, g.rows,
                          rgba32, true);
}

void RDP::loadBlockOperation(const LoadTile& D, const LoadTexture& T, bool deferred) {
  int32_t difference = int32_t(D.lrs) - int32_t(D.uls);
  // For uls 0, lrs 1023 and siz 2 this is 255 + 1 = 256 words.
  uint32_t words = uint32_t((difference >> (4 - (D.siz & 3))) + 1);
  if (words > kMaxLoadExtent) {
    if (trace::fbResizeTrace())
      std::fprintf(stderr, "[fbz-bogusload] loadBlockOp deferred=%d texAddr=0x%x uls=%u lrs=%u wordCount=%u\n",
                   deferred ? 1 : 0, T.address, D.uls, D.lrs, words);
    return;
  }
  uint64_t texStart = uint64_t(T.rowBytes()) * D.ult + ((uint64_t(D.uls) << T.siz) >> 1) + T.address;
  if (texStart > UINT32_MAX) return;
  uint64_t texEnd = texStart + uint64_t(words) * 8;
  bool rgba32 = D.rgba32();
  if (!deferred) {
    if (trace::texLoadTrace()) {
      static unsigned long long sequence = 0;
      std::fprintf(stderr,
                   "[dltex-loadBlock] seq=%llu texAddr=0x%x texW=%u texSiz=%u uls=%u ult=%u lrs=%u dxt(lrt)=%u line=%u "
                   "tmem=%u siz=%u fmt=%u -> words=%u texStart=0x%x tmemStride=%u\n",
                   ++sequence, T.address, T.width, T.siz, D.uls, D.ult, D.lrs, D.lrt, D.line, D.tmem, D.siz, D.fmt,
                   words, uint32_t(texStart), uint32_t(D.line) * 8);
    }
    uint32_t mask = rgba32 ? 2047 : 4095;
    uint32_t a = (uint32_t(D.tmem) * 8) & mask, odd = 0, accumulator = 0;
    uint32_t dxt = D.lrt;
    const RDRAMView& rdram = state->rdram();
    for (uint32_t i = 0; i < words; i++) {
      uint8_t b[8];
      fetchWord(rdram, texStart + uint64_t(i) * 8, b, "block load");
      placeWord(TMEM, a, odd, b, rgba32);
      accumulator += dxt;
      // Each word adds dxt, and reaching 2048 starts a new row: dxt 256 does so after 8 words, dxt
      // 0 never. A loop is needed because a dxt of 4096 passes two rows in one word. The line
      // offset comes on top of the normal step to the next word.
      while (accumulator > 2047) {
        accumulator -= 2048;
        odd ^= 4;
        a = (a + uint32_t(D.line) * 8) & mask;
      }
      a = (a + (rgba32 ? 4 : 8)) & mask;
    }
    return;
  }
  if (texEnd > UINT32_MAX) texEnd = UINT32_MAX;
  checkImageOverlap(uint32_t(texStart), uint32_t(texEnd));
  uint32_t tmemWords = (rgba32 ? words * 4 : words * 8) >> 3;
  uint32_t tmemMask = rgba32 ? 255 : 511;
  state->framebufferManager.discardRegionsTMEM(D.tmem, tmemWords, tmemMask);
  checkFramebufferOverlap(D.tmem, tmemWords, tmemMask, uint32_t(texStart), uint32_t(texEnd), 0, 0, rgba32, true);
}

void RDP::loadTLUTOperation(const LoadTile& D, const LoadTexture& T, bool deferred) {
  uint32_t rows = uint32_t(int32_t(D.lrt >> 2) - int32_t(D.ult >> 2) + 1);
  uint32_t entries = uint32_t(int32_t(D.lrs >> 2) - int32_t(D.uls >> 2) + 1);
  uint32_t R = T.rowBytes();
  uint64_t texStart = uint64_t(D.ult >> 2) * R + T.address + ((uint64_t(D.uls >> 2) << T.siz) >> 1);
  if (rows > kMaxLoadExtent || entries > kMaxLoadExtent) {
    if (trace::fbResizeTrace())
      std::fprintf(stderr,
                   "[fbz-bogusload] loadTLUTOp deferred=%d texAddr=0x%x texW=%u siz=%d uls=%u ult=%u lrs=%u lrt=%u "
                   "rowCount=%u wordsPerRow=%u textureStart=0x%x\n",
                   deferred ? 1 : 0, T.address, T.width, T.siz, D.uls, D.ult, D.lrs, D.lrt, rows, entries,
                   uint32_t(texStart));
    return;
  }
  if (texStart > UINT32_MAX) return;
  // Four times the stride of an ordinary tile, because each 2-byte entry grows to 8 bytes in TMEM.
  uint32_t tmemStride = uint32_t(D.line) * 32;
  bool rgba32 = D.rgba32();
  if (!deferred) {
    copyRowsToTMEM(D, uint32_t(texStart), R, rows, entries, tmemStride, true);
    return;
  }
  if (rows == 0) return;
  // The extents the replay touches: 2 RDRAM bytes per entry and one TMEM
  // word per entry (half a word in each half for a 32-bit RGBA tile).
  uint64_t texEnd = texStart + uint64_t(R) * (rows - 1) + uint64_t(entries) * 2;
  if (texEnd > UINT32_MAX) texEnd = UINT32_MAX;
  checkImageOverlap(uint32_t(texStart), uint32_t(texEnd));
  // Rounds up, because a single entry of a 32-bit RGBA tile takes 4 bytes per half: (4 + 7) >> 3 =
  // 1 word instead of 0.
  uint32_t tmemWords =
      uint32_t(((rgba32 ? uint64_t(entries) * 4 : uint64_t(entries) * 8) + uint64_t(tmemStride) * (rows - 1) + 7) >> 3);
  uint32_t tmemMask = rgba32 ? 255 : 511;
  state->framebufferManager.discardRegionsTMEM(D.tmem, tmemWords, tmemMask);
  // With syncRequired false, a palette load registers its region but queues no tile copy.
  checkFramebufferOverlap(D.tmem, tmemWords, tmemMask, uint32_t(texStart), uint32_t(texEnd), 0, 0, rgba32, false);
}

// Ties a TMEM range to the most recent framebuffer containing its source. Where a tile of that
// framebuffer can be described, the regions also get the id of a tile copy queued here; otherwise
// they are entered without one.
void RDP::checkFramebufferOverlap(uint32_t tmemStart, uint32_t tmemWords, uint32_t tmemMask, uint32_t addressStart,
                                  uint32_t addressEnd, uint32_t lineWidth, uint32_t lineCount, bool rgba32,
                                  bool syncRequired) {
  FramebufferManager& fbm = state->framebufferManager;
  Framebuffer* fb = fbm.findMostRecentContaining(addressStart, addressEnd);
  if (!fb || !state->emulatorConfig.copyWithGPU) return;
  uint32_t words = tmemWords < 512 ? tmemWords : 512;
  uint64_t drawnEnd = uint64_t(fb->addressStart) + uint64_t(fb->imageRowBytes(fb->width)) * fb->maxHeight;
  // Both ranges exclude their end, so a load starting exactly at drawnEnd does not overlap. Only
  // rows up to maxHeight count as drawn.
  bool overlapsDrawn = addressStart < drawnEnd && fb->addressStart < addressEnd;
  FramebufferTile tile;
  if (!syncRequired || !fbm.makeFramebufferTile(*fb, addressStart, addressEnd, lineWidth, lineCount, tile)) {
    fbm.insertRegionsTMEM(fb->addressStart, tmemStart, words, tmemMask, rgba32, overlapsDrawn, nullptr);
    return;
  }
  fbm.insertRegionsTMEM(fb->addressStart, tmemStart, words, tmemMask, rgba32, overlapsDrawn, &insertedRegions);
  // Cached copy ids hold only while both timestamps match. Without the reset, a load after a newer
  // framebuffer write would reuse a copy made from the older contents.
  if (fb->tileCopyUsedTimestamp != fbm.getUsedTimestamp() || fb->tileCopyWriteTimestamp != fb->lastWriteTimestamp) {
    fb->tileCopyIds.clear();
    fb->tileCopyUsedTimestamp = fbm.getUsedTimestamp();
    fb->tileCopyWriteTimestamp = fb->lastWriteTimestamp;
  }
  uint64_t key = tile.hash(), id;
  // Loads with the same tile hash share one id, so their copy is queued once until the cache is
  // cleared.
  auto it = fb->tileCopyIds.find(key);
  if (it != fb->tileCopyIds.end()) {
    id = it->second;
  } else {
    id = fbm.findTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
    state->pendingFramebufferOperations.push_back(makeTileCopyTMEM(id, tile));
    fb->tileCopyIds[key] = id;
  }
  // The id is settled only now, so the regions inserted above are completed through the pointers
  // in insertedRegions.
  for (auto region : insertedRegions) {
    region->tile = tile;
    region->tileCopyId = id;
  }
}

}  // namespace Tessel
