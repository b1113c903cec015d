#include "tessel_gbi_manager.h"

#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tessel_gbi_extended.h"
#include "tessel_gbi_setups.h"

namespace Tessel {

namespace {

// Visits the segments in ascending size with one running hash over the bytes
// from `address`, each byte hashed once; the last segment whose hash equals
// the digest of its leading bytes wins. Segments reaching past RDRAM cannot
// match: the bytes they cover are not there.
const GBISegment* matchSegment(const RDRAMView& rdram, uint32_t address, const std::vector<GBISegment>& segments) {
  XXH3_state_t* stream = XXH3_createState();
  if (stream == nullptr) {
    std::fprintf(stderr, "XXH3_createState failed\n");
    std::abort();
  }
  XXH3_64bits_reset(stream);
  uint32_t hashed = 0;
  uint64_t digest = 0;
  bool digestValid = false;
  const GBISegment* match = nullptr;
  for (const GBISegment& segment : segments) {
    if (segment.size > hashed || !digestValid) {
      if (!rdram.contains(address, segment.size)) break;
      if (segment.size > hashed) XXH3_64bits_update(stream, rdram.base() + address + hashed, segment.size - hashed);
      hashed = segment.size;
      digest = XXH3_64bits_digest(stream);
      digestValid = true;
    }
    if (segment.hash == kPlaceholderHash) {
      std::printf("HASH: 0x%016llXULL SIZE: 0x%X\n", (unsigned long long)digest, segment.size);
      std::fflush(stdout);
    }
    if (segment.hash == digest) match = &segment;
  }
  XXH3_freeState(stream);
  return match;
}

}  // namespace

GBIManager::GBIManager(GBIDatabase& database) : database_(database) {
  GBI_EXTENDED::initialize();
  database_.sort();
}

GBI* GBIManager::getGBIForUCode(const RDRAMView& rdram, uint32_t textAddress, uint32_t dataAddress) {
  const GBISegment* text = matchSegment(rdram, textAddress, database_.textSegments);
  const GBISegment* data = matchSegment(rdram, dataAddress, database_.dataSegments);
  if (text == nullptr || data == nullptr) {
    std::fprintf(stderr, "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
    deduceGBIInformation(rdram, textAddress, dataAddress);
    return nullptr;
  }
  const GBIInstance* chosen = nullptr;
  for (const GBIInstance* candidate : text->instances) {
    for (const GBIInstance* other : data->instances) {
      if (candidate == other) chosen = candidate;
    }
  }
  if (chosen == nullptr) {
    std::fprintf(stderr,
                 "Unable to find a GBI that is shared between the text and data segment. Is the GBI database "
                 "configured incorrectly?\n");
    return nullptr;
  }
  GBI* gbi = setupGBI(chosen->ucode);
  gbi->flags = chosen->flags;
  return gbi;
}

GBI* GBIManager::setupGBI(GBIUCode ucode) {
  GBI* gbi = &gbis[uint32_t(ucode)];
  if (gbi->ucode == GBIUCode::Unknown) {
    gbi->ucode = ucode;
    gbiSetupRDP(gbi, false);
    if (GBISetup setup = gbiSetupFor(ucode)) setup(gbi);
  }
  return gbi;
}

GBI* GBIManager::getGBIForRDP() {
  GBI* gbi = &gbis[uint32_t(GBIUCode::RDP)];
  if (gbi->ucode == GBIUCode::Unknown) {
    gbi->ucode = GBIUCode::RDP;
    gbiSetupRDP(gbi, true);
  }
  return gbi;
}

GBIFunction GBIManager::getExtendedFunction() const { return GBI_EXTENDED::extendedOp; }

void GBIManager::deduceGBIInformation(const RDRAMView& rdram, uint32_t, uint32_t dataAddress) const {
  constexpr uint32_t kBytes = 2048;
  uint8_t words[kBytes];
  rdram.copyOut(dataAddress & ~3u, words, kBytes, "microcode data");
  char data[kBytes];
  for (uint32_t i = 0; i < kBytes; i++) data[i] = char(words[i ^ 3]);
  std::string_view all(data, kBytes);
  size_t start = all.find("RSP");
  if (start == std::string_view::npos) return;
  size_t stop = start;
  while (stop < kBytes && uint8_t(data[stop]) > 10) stop++;
  std::string_view name = all.substr(start, stop - start);
  std::fprintf(stderr, "Detected name in data: %.*s\n", int(name.size()), name.data());
  auto word = [&](uint32_t offset) { return rdram.read32(dataAddress + offset, "microcode data"); };
  // A microcode's data arrives as whole words, so its texts and half-words
  // keep their place inside each host-order word: byte n at n ^ 3 above, and
  // the half-word at an even offset is the upper half of its word when the
  // offset is a multiple of 4.
  auto half = [&](uint32_t offset) { return (word(offset & ~3u) >> ((offset & 2) ? 0 : 16)) & 0xFFFFu; };
  bool version2 = name.find("2.") != std::string_view::npos;
  if (version2 && name.find("F3DEX") != std::string_view::npos) {
    std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x410) + half(0x414) + 1);
    std::fprintf(stderr, "Estimated data size is 0x%X\n", half(0x380));
  }
  if (version2 && name.find("S2DEX") != std::string_view::npos) {
    std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x31C) + half(0x320) + 1);
  }
  std::fflush(stderr);
}

}  // namespace Tessel
