// Tracks the game's framebuffers in RDRAM: which ranges hold rendered images
// of which width and pixel size, whether the game's CPU wrote into them since
// the renderer last looked (by hashing), which TMEM ranges hold texels loaded
// from a framebuffer, and the ids of the tile copies that stand in for them.
//
// This is the display-list side of the manager; it records framebuffer
// operations and hands out tile-copy ids. The GPU textures behind the ids
// belong to whoever records the operations.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include "tessel_fixed_rect.h"
#include "tessel_framebuffer_operation.h"
#include "tessel_framebuffer_storage.h"
#include "tessel_rdram_view.h"

namespace Tessel {

struct Framebuffer {
  enum class Type : uint32_t { None = 0, Color = 1, Depth = 2 };
  uint32_t addressStart = 0, addressEnd = 0;
  uint8_t siz = 0;
  uint32_t width = 0, height = 0, maxHeight = 0, readHeight = 0;
  Type lastWriteType = Type::None;
  uint8_t lastWriteFmt = 0;  // 5 for depth
  uint64_t lastWriteTimestamp = 0;
  FixedRect lastWriteRect;
  uint32_t changedBytes = 0, RAMBytes = 0;
  uint64_t RAMHash = 0;
  uint32_t ditherPatterns[4] = {};
  std::unordered_map<uint64_t, uint64_t> tileCopyIds;  // framebuffer-tile hash -> tile copy id
  uint64_t tileCopyUsedTimestamp = 0, tileCopyWriteTimestamp = 0;
  bool widthChanged = false, sizeChanged = false, overlapChanged = false;
  bool usedAsDepth = false;
  bool staleRAM = false;
  bool nativeCopy = false;
  bool skipNextCheck = false;

  uint32_t imageRowBytes(uint32_t w) const { return (w << siz) >> 1; }
  bool overlaps(uint32_t start, uint32_t end) const { return addressStart < end && start < addressEnd; }
  bool contains(uint32_t start, uint32_t end) const { return addressStart <= start && end <= addressEnd; }
  void clearChanged() { widthChanged = sizeChanged = overlapChanged = false; }
  void addDitherPatterns(const uint32_t counts[4]);
  uint32_t bestDitherPattern() const;
  void discardLastWrite();
  bool isLastWriteDifferent(Type type) const { return lastWriteType != Type::None && lastWriteType != type; }
};

class FramebufferManager {
 public:
  struct RetiredFramebuffer {
    uint32_t start = 0, end = 0, width = 0, siz = 0;
  };
  struct RegionTMEM {
    uint32_t tmemStart = 0, tmemEnd = 0;  // 64-bit words, end exclusive
    FramebufferTile tile;
    uint64_t tileCopyId = 0;
    bool pending = false;
  };
  using RegionList = std::list<RegionTMEM>;
  struct RegionTMEMResult {
    uint64_t tileCopyId = 0;
    uint32_t width = 0, height = 0, lineWidth = 0;
    uint8_t siz = 0, fmt = 0;
    bool reinterpret = false, syncRequired = false;
  };
  // The display-list side's record of a tile copy id.
  struct TileCopy {
    uint64_t id = 0;
    uint32_t textureWidth = 0, textureHeight = 0;  // size class, multiples of 32
    uint32_t usedWidth = 0, usedHeight = 0;
    uint64_t usedTimestamp = 0;
  };
  // At most this many retired framebuffer ranges are remembered.
  static constexpr size_t kMaxRetired = 64;
  // A tile copy not handed out for this many full syncs is forgotten, and
  // its id is given out again, so the copies do not grow frame after frame.
  static constexpr uint64_t kTileCopyIdleSyncs = 120;

  Framebuffer* find(uint32_t address);
  Framebuffer* findMostRecentContaining(uint32_t start, uint32_t end);
  Framebuffer& get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height);
  void changeRAM(const Framebuffer& fb, uint32_t start, uint32_t end);
  uint64_t nextWriteTimestamp() { return ++writeTimestamp_; }
  uint64_t getWriteTimestamp() const { return writeTimestamp_; }
  uint64_t getUsedTimestamp() const { return usedTimestamp_; }

  void resetTracking();
  void storeRAM(FramebufferStorage& storage, const RDRAMView& rdram, uint32_t timestamp);
  void hashTracking(const RDRAMView& rdram);
  void checkRAM(const RDRAMView& rdram, std::vector<Framebuffer*>& changed, bool updateHashes);
  // Ends the excuse of every framebuffer marked skipNextCheck: the check it
  // was marked for has run, whether or not its RAM changed.
  void clearCheckSkips();
  void performDiscards(const std::vector<uint32_t>& addresses);
  // XXH3-64 of [address, address + bytes) as far as it lies inside RDRAM.
  static uint64_t hashRAM(const RDRAMView& rdram, uint32_t address, uint32_t bytes);

  // A 32-bit RGBA load fills the low half of TMEM (mask 255) and the same
  // words of the upper half: each of its regions has a twin this far up.
  static constexpr uint32_t kRegionTwinOffset = 256;

  // Records the TMEM words a load from the framebuffer at fbAddress filled
  // (with its twins for a 32-bit RGBA load), newest first. A range that runs
  // past the end of TMEM is recorded as one region reaching beyond it.
  void insertRegionsTMEM(uint32_t fbAddress, uint32_t tmemStart, uint32_t tmemWords, uint32_t tmemMask, bool rgba32,
                         bool pending, std::vector<RegionList::iterator>* inserted);
  // Cuts from the regions every word a load over [tmemStart & tmemMask, + tmemWords)
  // overwrites: its range wrapped at tmemMask + 1, the part of earlier regions
  // that reaches past that end, and for a 32-bit RGBA load (mask 255) the twin
  // range in the upper half. What a load inserts after its discard then
  // overlaps no earlier region, so repeating loads keep their number bounded.
  void discardRegionsTMEM(uint32_t tmemStart, uint32_t tmemWords, uint32_t tmemMask);
  RegionTMEMResult checkRegionsTMEM(uint32_t tmemStart, uint32_t tmemEnd, uint32_t lineWidth, uint8_t siz,
                                    uint8_t fmt, bool checkSync, uint8_t palette) const;
  void synchronizeRegionsTMEM();
  bool makeFramebufferTile(const Framebuffer& fb, uint32_t start, uint32_t end, uint32_t lineWidth,
                           uint32_t lineCount, FramebufferTile& tile) const;

  uint64_t findTileCopyId(uint32_t width, uint32_t height);
  void clearUsedTileCopies();
  void destroyAllTileCopies() { tileCopies_.clear(); }

  const std::map<uint32_t, Framebuffer>& framebuffers() const { return framebuffers_; }
  const std::vector<RetiredFramebuffer>& retired() const { return retired_; }
  const RegionList& regions() const { return regions_; }
  const std::map<uint64_t, TileCopy>& tileCopies() const { return tileCopies_; }
  // Tile-copy id of each reinterpretation already made this frame, by the key
  // hash the full sync computes; emptied by clearUsedTileCopies.
  std::unordered_map<uint64_t, uint64_t> reinterpretationIds;

 private:
  std::map<uint32_t, Framebuffer> framebuffers_;
  std::vector<RetiredFramebuffer> retired_;
  std::map<uint64_t, TileCopy> tileCopies_;
  RegionList regions_;
  uint64_t usedTimestamp_ = 0;
  uint64_t writeTimestamp_ = 0;
};

}  // namespace Tessel
