/*
 * Keeps framebuffer records by start address, TMEM regions newest first, and tile copies by id.
 * Rendered images enter through get; hashTracking stores a hash of their RAM, and checkRAM later
 * compares against it to find changes. When a load reads from a framebuffer, makeFramebufferTile
 * turns the address range into a pixel rectangle, discardRegionsTMEM has to clear the target words
 * before insertRegionsTMEM records them, and checkRegionsTMEM then tells which tile copy a texture
 * lookup hits. Discarded framebuffers leave their range in a short list that get consults for
 * stale RAM. The used timestamp, advanced by clearUsedTileCopies, governs reuse and expiry of tile
 * copies.
 */
#include "tessel_framebuffer_manager.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tessel_state_trace.h"

namespace Tessel {

void Framebuffer::addDitherPatterns(const uint32_t counts[4]) {
  for (int i = 0; i < 4; i++) ditherPatterns[i] += counts[i];
}

// A tie goes to the lowest index, and with no counts the result is 0: {2, 5, 5, 1} gives 1.
uint32_t Framebuffer::bestDitherPattern() const {
  uint32_t best = 0;
  for (uint32_t i = 1; i < 4; i++)
    if (ditherPatterns[i] > ditherPatterns[best]) best = i;
  return best;
}

// Afterwards get and performDiscards no longer treat the framebuffer as rendered. The timestamp
// stays, so findMostRecentContaining still ranks it by its old write.
void Framebuffer::discardLastWrite() {
  lastWriteType = Type::None;
  lastWriteRect.reset();
}

static bool keepStaleRAM() {
  // The environment is read once, at the first call; setting the variable to any value, even an
  // empty one, counts. While it is set, get never marks RAM stale.
  static const bool keep = std::getenv("QAVO_FBLC_KEEP_STALE_RAM") != nullptr;
  return keep;
}

// The pointer refers to a map node, so adding framebuffers leaves it valid; it dies when
// performDiscards erases that address.
Framebuffer* FramebufferManager::find(uint32_t address) {
  auto it = framebuffers_.find(address);
  return it == framebuffers_.end() ? nullptr : &it->second;
}

Framebuffer* FramebufferManager::findMostRecentContaining(uint32_t start, uint32_t end) {
  Framebuffer* best = nullptr;
  for (auto& [address, fb] : framebuffers_) {
    if (!fb.overlaps(start, end)) continue;
    // Overlap is enough, the range need not be contained. On equal timestamps the higher address
    // wins, because the map is walked in ascending order.
    if (!best || fb.lastWriteTimestamp >= best->lastWriteTimestamp) best = &fb;
  }
  return best;
}

Framebuffer& FramebufferManager::get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height) {
  Framebuffer& fb = framebuffers_[address];
  // A record just created by the lookup above still has width 0, which tells it from a known
  // framebuffer.
  bool isNew = fb.width == 0;
  uint32_t oldWidth = fb.width, oldHeight = fb.height, oldSiz = fb.siz, oldMax = fb.maxHeight, oldRead = fb.readHeight;
  fb.widthChanged = fb.width != width;
  fb.sizeChanged = fb.siz != siz;
  if (fb.widthChanged || fb.sizeChanged) {
    // Another width or pixel size makes the old heights meaningless, so they start over. With the
    // same layout the height only grows, until resetTracking zeroes maxHeight.
    fb.readHeight = 0;
    fb.maxHeight = height;
    if (!keepStaleRAM() && !isNew) fb.staleRAM = true;
  } else {
    fb.maxHeight = std::max(fb.maxHeight, height);
  }
  if (trace::fblcTrace() &&
      (address == 0x229000 || address == 0x25B000 || address == 0x277000 || fb.widthChanged || fb.sizeChanged)) {
    std::fprintf(stderr,
                 "[fblc-get] addr=0x%x oldWxHx siz=%ux%u@%u maxH=%u readH=%u lwt=%d ts=%llu -> new w=%u h=%u siz=%u "
                 "wChg=%d sizChg=%d wt=%llu\n",
                 address, oldWidth, oldHeight, oldSiz, oldMax, oldRead, int(fb.lastWriteType),
                 (unsigned long long)fb.lastWriteTimestamp, width, height, siz, fb.widthChanged ? 1 : 0,
                 fb.sizeChanged ? 1 : 0, (unsigned long long)writeTimestamp_);
  }
  // The size must be stored before imageRowBytes uses it. A 320 wide image of siz 2 has (320 << 2)
  // >> 1 = 640 bytes a row, so 240 rows end 153600 bytes after the start.
  fb.siz = siz;
  fb.addressStart = address;
  fb.width = width;
  fb.height = fb.maxHeight;
  fb.addressEnd = address + fb.imageRowBytes(width) * fb.height;

  // A new framebuffer inside a rendered one of another layout would show
  // bytes laid out for that layout: mark its RAM stale until it is drawn.
  if (isNew && !keepStaleRAM() && !fb.staleRAM) {
    uint32_t end = address + ((width << siz) >> 1) * height;
    bool found = false;
    for (auto& [otherAddress, other] : framebuffers_) {
      if (&other == &fb || other.lastWriteType == Framebuffer::Type::None) continue;
      // The larger height is taken because resetTracking zeroes maxHeight while height keeps the
      // last known extent.
      uint32_t otherEnd = other.addressStart + other.imageRowBytes(other.width) * std::max(other.maxHeight, other.height);
      if (other.addressStart <= address && end <= otherEnd && (other.width != width || other.siz != siz)) {
        fb.staleRAM = true;
        if (trace::fblcTrace())
          std::fprintf(stderr, "[fblc-overlap-pending] addr=0x%x w=%u siz=%u overlaps rendered 0x%x w=%u siz=%u\n",
                       address, width, siz, other.addressStart, other.width, other.siz);
        found = true;
        break;
      }
    }
    if (!found) {
      for (const RetiredFramebuffer& r : retired_) {
        if (r.start <= address && end <= r.end && (r.width != width || r.siz != siz)) {
          fb.staleRAM = true;
          if (trace::fblcTrace())
            std::fprintf(stderr,
                         "[fblc-overlap-pending-retired] addr=0x%x w=%u siz=%u inside retired rendered 0x%x w=%u "
                         "siz=%u\n",
                         address, width, siz, r.start, r.width, r.siz);
          break;
        }
      }
    }
  }
  return fb;
}

// Only flags the other framebuffers that share bytes with [start, end); fb, the one being written,
// is left out.
void FramebufferManager::changeRAM(const Framebuffer& fb, uint32_t start, uint32_t end) {
  for (auto& [address, other] : framebuffers_)
    if (&other != &fb && other.overlaps(start, end)) other.overlapChanged = true;
}

void FramebufferManager::resetTracking() {
  for (auto& [address, fb] : framebuffers_) {
    // A zero maxHeight makes hashTracking pass over the framebuffer until get asks for it again;
    // its stored hash stays as it was.
    fb.maxHeight = 0;
    for (uint32_t& d : fb.ditherPatterns) d = 0;
  }
}

uint64_t FramebufferManager::hashRAM(const RDRAMView& rdram, uint32_t address, uint32_t bytes) {
  uint32_t inside = rdram.clampLength(address, bytes);
  if (inside < bytes) rdram.refuse("framebuffer hash", address, bytes);
  return XXH3_64bits(inside ? rdram.base() + address : nullptr, inside);
}

void FramebufferManager::storeRAM(FramebufferStorage& storage, const RDRAMView& rdram, uint32_t timestamp) {
  for (auto& [address, fb] : framebuffers_) {
    uint32_t inside = rdram.clampLength(address, fb.RAMBytes);
    if (inside < fb.RAMBytes) rdram.refuse("framebuffer store", address, fb.RAMBytes);
    storage.store(timestamp, address, inside ? rdram.base() + address : nullptr, inside);
  }
}

void FramebufferManager::hashTracking(const RDRAMView& rdram) {
  for (auto& [address, fb] : framebuffers_)
    if (fb.maxHeight != 0 && fb.RAMBytes != 0) fb.RAMHash = hashRAM(rdram, address, fb.RAMBytes);
}

// The pointers in changed stay valid until performDiscards erases their framebuffers. Without
// updateHashes the old hash stays, so the same change is reported again by the next check.
void FramebufferManager::checkRAM(const RDRAMView& rdram, std::vector<Framebuffer*>& changed, bool updateHashes) {
  changed.clear();
  for (auto& [address, fb] : framebuffers_) {
    uint64_t h = hashRAM(rdram, address, fb.RAMBytes);
    if (h != fb.RAMHash) {
      changed.push_back(&fb);
      if (updateHashes) fb.RAMHash = h;
    }
  }
}

void FramebufferManager::clearCheckSkips() {
  for (auto& [address, fb] : framebuffers_) fb.skipNextCheck = false;
}

void FramebufferManager::performDiscards(const std::vector<uint32_t>& addresses) {
  for (uint32_t address : addresses) {
    auto it = framebuffers_.find(address);
    if (it == framebuffers_.end()) continue;
    const Framebuffer& fb = it->second;
    // Only rendered framebuffers are remembered, and the range must be copied before the erase
    // below destroys the record. Past kMaxRetired the oldest entry goes first.
    if (fb.lastWriteType != Framebuffer::Type::None) {
      retired_.push_back({fb.addressStart,
                          fb.addressStart + fb.imageRowBytes(fb.width) * std::max(fb.maxHeight, fb.height), fb.width,
                          fb.siz});
      if (retired_.size() > kMaxRetired) retired_.erase(retired_.begin());
    }
    framebuffers_.erase(it);
  }
}

// The start is masked but the end is not. With mask 255, start 300 and 16 words, the region is
// [44, 60) and its 32-bit twin [300, 316). The regions get only the framebuffer address and no
// tile copy id; the iterators handed back in inserted stay valid as the list grows.
void FramebufferManager::insertRegionsTMEM(uint32_t fbAddress, uint32_t tmemStart, uint32_t tmemWords,
                                           uint32_t tmemMask, bool rgba32, bool pending,
                                           std::vector<RegionList::iterator>* inserted) {
  if (inserted) inserted->clear();
  if (tmemWords == 0) return;
  uint32_t s = tmemStart & tmemMask;
  RegionTMEM region;
  region.tmemStart = s;
  region.tmemEnd = s + tmemWords;
  region.tile.address = fbAddress;
  region.pending = pending;
  regions_.push_front(region);
  if (inserted) inserted->push_back(regions_.begin());
  if (rgba32) {
    region.tmemStart += kRegionTwinOffset;
    region.tmemEnd += kRegionTwinOffset;
    regions_.push_front(region);
    if (inserted) inserted->push_back(regions_.begin());
  }
}

void FramebufferManager::discardRegionsTMEM(uint32_t tmemStart, uint32_t tmemWords, uint32_t tmemMask) {
  uint32_t s = tmemStart & tmemMask;
  uint32_t limit = tmemMask + 1;
  auto discard = [&](uint32_t a, uint32_t b) {
    if (a >= b) return;
    for (auto it = regions_.begin(); it != regions_.end();) {
      RegionTMEM& r = *it;
      if (!(r.tmemStart < b && a < r.tmemEnd)) {
        ++it;
        continue;
      }
      if (a <= r.tmemStart && r.tmemEnd <= b) {
        it = regions_.erase(it);
        continue;
      }
      // A cut through the middle leaves two pieces: [0, 100) cut by [40, 60) becomes [0, 40) and
      // [60, 100). Both lose their tile, whose rectangle no longer fits, but keep pending so that
      // the remaining words still ask for a sync.
      if (r.tmemStart < a && r.tmemEnd > b) {
        RegionTMEM tail;
        tail.tmemStart = b;
        tail.tmemEnd = r.tmemEnd;
        tail.tileCopyId = r.tileCopyId;
        tail.pending = r.pending;
        r.tmemEnd = a;
        r.tile = FramebufferTile();
        regions_.push_front(tail);
      } else if (r.tmemStart < a) {
        r.tmemEnd = a;
        r.tile = FramebufferTile();
      } else {
        r.tmemStart = b;
        r.tile = FramebufferTile();
      }
      ++it;
    }
  };
  // Summed in 64 bits and capped, so that adding the twin offset later can't overflow.
  const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(s) + tmemWords, UINT32_MAX - kRegionTwinOffset));
  auto discardLoad = [&](uint32_t offset) {
    // With limit 512, start 500 and 20 words, this cuts [500, 512), then the wrapped [0, 8), then
    // [512, 520). The wrapped part stops at s because the first cut already covers the words from
    // there on.
    if (end > limit) {
      discard(offset + s, offset + limit);
      discard(offset, offset + std::min(s, end - limit));
      // Regions are recorded without wrapping, so a load that ran past the
      // end left one reaching beyond it: what lies there is this load's.
      discard(offset + limit, offset + end);
    } else {
      discard(offset + s, offset + end);
    }
  };
  discardLoad(0);
  // A 32-bit RGBA load writes the same words of the upper half too, where
  // its regions' twins lie.
  if (limit == kRegionTwinOffset) discardLoad(kRegionTwinOffset);
}

// Walks from the newest region and lets the first one with a valid tile that covers the whole
// range decide, even if its layout doesn't match: older regions are not tried after it. A
// tileCopyId of 0 means no usable copy.
FramebufferManager::RegionTMEMResult FramebufferManager::checkRegionsTMEM(uint32_t tmemStart, uint32_t tmemEnd,
                                                                          uint32_t lineWidth, uint8_t siz,
                                                                          uint8_t fmt, bool checkSync,
                                                                          uint8_t palette) const {
  RegionTMEMResult result;
  bool rgba32 = siz == 3 && fmt == 0;
  auto pendingIn = [&](uint32_t a, uint32_t b) {
    for (const RegionTMEM& r : regions_)
      if (r.pending && r.tmemStart < b && a < r.tmemEnd) return true;
    return false;
  };
  for (auto it = regions_.begin(); it != regions_.end(); ++it) {
    const RegionTMEM& r = *it;
    // Tested before the coverage check, so a partly overlapping pending region also asks for a
    // sync.
    if (!result.syncRequired && r.pending && r.tmemStart < tmemEnd && tmemStart < r.tmemEnd) result.syncRequired = true;
    if (!r.tile.valid() || !(r.tmemStart <= tmemStart && tmemEnd <= r.tmemEnd)) continue;

    uint32_t rs = r.tile.siz, rf = r.tile.fmt, rw = r.tile.lineWidth;
    uint32_t width = r.tile.right - r.tile.left, height = r.tile.bottom - r.tile.top;
    bool reinterpret = false, match = false, rescale = false;
    if (rs == 2) {
      if (siz != 2) {
        rescale = rw != lineWidth;
      } else if ((rf == 0 && fmt == 5) || (rf == 5 && fmt == 0)) {
        match = rw == lineWidth;
      } else {
        reinterpret = fmt != rf;
        match = rw == lineWidth;
      }
    } else {
      reinterpret = rs == 1 ? true : fmt != rf;
      if (rw == lineWidth)
        match = rs == siz;
      else
        rescale = true;
    }
    if (rescale) {
      // Different line widths still match when both describe the same bytes per row. A 16-bit tile
      // 32 wide read as 8-bit with line width 64 doubles its width; the branch below halves it in
      // the opposite case.
      if (rw < lineWidth && rs > siz && (rw << (rs - siz)) == lineWidth) {
        width <<= (rs - siz);
        match = true;
      } else if (rw > lineWidth && siz > rs && (lineWidth << (siz - rs)) == rw) {
        width >>= (siz - rs);
        match = true;
      }
      reinterpret = true;
    }
    if (match && rgba32) {
      match = false;
      // A 32-bit lookup also reads the upper half, so it matches only if a region of the same tile
      // copy lies exactly 256 words higher.
      for (const RegionTMEM& twin : regions_) {
        if (&twin != &r && twin.tileCopyId == r.tileCopyId && twin.tmemStart == r.tmemStart + 256 &&
            twin.tmemEnd == r.tmemEnd + 256) {
          match = true;
          break;
        }
      }
    }
    if (!match) return RegionTMEMResult{0, 0, 0, 0, 0, 0, false, result.syncRequired};
    return {r.tileCopyId, width, height, lineWidth, uint8_t(rs), uint8_t(rf), reinterpret, result.syncRequired};
  }
  // Reached only when no region decided the lookup. It checks the upper-half words the texture may
  // also read: the twin range for 32-bit RGBA, 16 words for a 4-bit palette (palette 3 is [304,
  // 320)), otherwise the whole upper half.
  if (checkSync && !result.syncRequired) {
    if (rgba32)
      result.syncRequired = pendingIn(tmemStart + 256, tmemEnd + 256);
    else if (siz == 0)
      result.syncRequired = pendingIn(256 + palette * 16u, 256 + palette * 16u + 16);
    else
      result.syncRequired = pendingIn(256, 512);
  }
  return result;
}

void FramebufferManager::synchronizeRegionsTMEM() {
  for (RegionTMEM& r : regions_) r.pending = false;
}

bool FramebufferManager::makeFramebufferTile(const Framebuffer& fb, uint32_t start, uint32_t end, uint32_t lineWidth,
                                             uint32_t lineCount, FramebufferTile& tile) const {
  uint32_t R = fb.imageRowBytes(fb.width);
  if (R == 0) return false;
  // Moves forward by whole rows so the column is kept: with rows of 640 bytes and a framebuffer at
  // 0x1000, 0xF00 becomes 0x1180, byte 384 of the first row.
  while (start < fb.addressStart) {
    if (start > UINT32_MAX - R) return false;
    start += R;
  }
  if (start >= fb.addressEnd) return false;
  end = std::min(end, fb.addressEnd);
  if (end <= start) return false;
  // p becomes the bytes per pixel: 2 for siz 2, 4 for siz 3, where start must fall on a pixel.
  // Smaller sizes count in bytes, and shift turns a byte into two 4-bit pixels.
  uint32_t p = 1u << fb.siz;
  if (p > 3) {
    p /= 2;
    if ((start - fb.addressStart) % p != 0) return false;
  } else {
    p = 1;
  }
  uint32_t shift = fb.siz == 0 ? 1 : 0;
  uint32_t offset = start - fb.addressStart;
  // In a 16-bit image 320 wide, offset 1300 is row 2, byte 20, so left is 10.
  uint32_t top = offset / R, c = offset % R;
  uint32_t left = (c / p) << shift;
  uint32_t right = lineWidth != 0 ? left + lineWidth : left + (((R - c) / p) << shift);
  uint32_t length = end - start, bottom;
  if (lineCount != 0) {
    bottom = top + lineCount;
  } else if (length < R) {
    bottom = top + 1;
  } else {
    // Without a line count, a range of a row or more is a rectangle only if it starts at column 0.
    if (c != 0) return false;
    bottom = top + length / R;
  }
  right = std::min(right, fb.width);
  bottom = std::min({bottom, fb.height, (end - fb.addressStart + R - 1) / R});
  if (top >= bottom || left >= right) return false;
  tile.address = fb.addressStart;
  tile.siz = fb.siz;
  tile.fmt = fb.lastWriteFmt;
  tile.left = left, tile.top = top, tile.right = right, tile.bottom = bottom;
  tile.lineWidth = lineWidth != 0 ? lineWidth : right - left;
  tile.ditherPattern = fb.bestDitherPattern();
  return true;
}

uint64_t FramebufferManager::findTileCopyId(uint32_t width, uint32_t height) {
  uint32_t w32 = (width + 31) & ~31u, h32 = (height + 31) & ~31u;
  for (auto& [id, copy] : tileCopies_) {
    // A copy already handed out since the last clearUsedTileCopies is passed over, so two requests
    // in that span never share an id. Sizes compare in steps of 32: 33 and 64 both give 64.
    if (copy.usedTimestamp != usedTimestamp_ && copy.textureWidth == w32 && copy.textureHeight == h32) {
      copy.usedWidth = width, copy.usedHeight = height, copy.usedTimestamp = usedTimestamp_;
      return id;
    }
  }
  // The lowest free id; with no copy forgotten that is the largest id + 1.
  uint64_t id = 1;
  // The map is ordered by id, so the first gap ends the loop: with 1, 2 and 4 taken the new id is
  // 3. Id 0 is never given out.
  for (auto& [existing, copy] : tileCopies_) {
    if (existing != id) break;
    id++;
  }
  // The size class is the texture size the copy's set-up allocates, so later
  // requests of the same class reuse this id and its texture.
  tileCopies_[id] = {id, w32, h32, width, height, usedTimestamp_};
  return id;
}

void FramebufferManager::clearUsedTileCopies() {
  reinterpretationIds.clear();
  // Advancing the clock makes the surviving copies available again. One last used at 10 survives
  // at 130 and is erased at 131.
  usedTimestamp_++;
  for (auto it = tileCopies_.begin(); it != tileCopies_.end();) {
    if (usedTimestamp_ - it->second.usedTimestamp > kTileCopyIdleSyncs)
      it = tileCopies_.erase(it);
    else
      ++it;
  }
}

}  // namespace Tessel
