/*
 * Turns TMEM contents into 64-bit hashes and queues an upload the first time each hash appears.
 * The set of queued hashes is the gate: a hash that is already in it queues nothing, so an evicted
 * hash has to pass through removeHashes before it can be uploaded again. Both hashing paths queue
 * the whole TMEM instead of the sampled bytes, one as raw data and one with the tile and palette
 * mode needed to decode it. Dumping is decided apart from queuing, so a hash seen before still
 * reaches the dumper.
 */
#include "tessel_texture_manager.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "tessel_tmem_decoder.h"
#include "tessel_tmem_hasher.h"

namespace Tessel {

namespace {

constexpr uint32_t TMEMBytes = TMEMHasher::TMEMBytes;

// Handed to the dumper as its decode callback. The rgba8 buffer must have room for all decoded
// pixels at four bytes each.
void decodeTile(const uint8_t* tmem, const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut,
                uint8_t* rgba8) {
  TMEMDecoder::Tile decoderTile;
  decoderTile.fmt = tile.fmt;
  decoderTile.siz = tile.siz;
  decoderTile.line = tile.line;
  decoderTile.tmem = tile.tmem;
  decoderTile.palette = tile.palette;
  std::vector<uint32_t> pixels;
  TMEMDecoder::decodeToRGBA32(tmem, decoderTile, width, height, tlut, pixels);
  std::memcpy(rgba8, pixels.data(), pixels.size() * sizeof(uint32_t));
}

// The bytes are split by hand so the hash does not depend on the machine's byte order: 0x0123 goes
// in as 0x23, then 0x01.
void appendLittleEndian16(XXH3_state_t* hasher, uint16_t value) {
  const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
  XXH3_64bits_update(hasher, bytes, sizeof(bytes));
}

}  // namespace

uint64_t TextureManager::uploadTMEM(TextureManagerState& state, const LoadTile& tile, TextureCache& cache,
                                    uint64_t creationFrame, uint16_t offset, uint16_t count, uint16_t width,
                                    uint16_t height, uint32_t tlut) {
  qavoDumpInit(state.dumpDirectory);
  // Never read past TMEM, whatever the caller computed.
  offset = uint16_t(std::min<uint32_t>(offset, TMEMBytes));
  // The offset is clamped first, so this subtraction cannot go below zero: offset 4000 with count
  // 200 leaves 96 bytes, and offset 5000 becomes 4096 with a count of 0.
  count = uint16_t(std::min<uint32_t>(count, TMEMBytes - offset));
  XXH3_state_t* hasher = XXH3_createState();
  XXH3_64bits_reset(hasher);
  XXH3_64bits_update(hasher, state.tmem + offset, count);
  // Equal bytes found at another offset get a different hash, because the clamped range is part of
  // the input.
  appendLittleEndian16(hasher, offset);
  appendLittleEndian16(hasher, count);
  const uint64_t hash = XXH3_64bits_digest(hasher);
  XXH3_freeState(hasher);
  if (uploadedHashes.insert(hash).second) {
    cache.queueGPUUploadTMEM(hash, creationFrame, state.tmem, int32_t(TMEMBytes), width, height, 0, LoadTile(),
                             false);
  }
  if (!state.dumpDirectory.empty() && width >= 1 && width <= 4096 && height >= 1 && height <= 4096) {
    dumpTexture(hash, state, tile, width, height, tlut, false);
  }
  return hash;
}

uint64_t TextureManager::uploadTexture(TextureManagerState& state, const LoadTile& tile, TextureCache& cache,
                                       uint64_t creationFrame, uint16_t width, uint16_t height, uint32_t tlut) {
  qavoDumpInit(state.dumpDirectory);
  const uint64_t hash = TMEMHasher::hash(state.tmem, tile, width, height, tlut, TMEMHasher::CurrentHashVersion);
  if (uploadedHashes.insert(hash).second) {
    cache.queueGPUUploadTMEM(hash, creationFrame, state.tmem, int32_t(TMEMBytes), width, height, tlut, tile, true);
  }
  if (!state.dumpDirectory.empty()) dumpTexture(hash, state, tile, width, height, tlut, true);
  return hash;
}

void TextureManager::uploadEmpty(TextureManagerState&, TextureCache& cache, uint64_t creationFrame, uint16_t width,
                                 uint16_t height, uint64_t hash) {
  if (!uploadedHashes.insert(hash).second) return;
  cache.queueGPUUploadTMEM(hash, creationFrame, nullptr, 0, width, height, 0, LoadTile(), false);
}

void TextureManager::removeHashes(const std::vector<uint64_t>& hashes) {
  for (uint64_t hash : hashes) uploadedHashes.erase(hash);
}

void TextureManager::dumpTexture(uint64_t hash, const TextureManagerState& state, const LoadTile& tile,
                                 uint16_t width, uint16_t height, uint32_t tlut, bool decode) {
  dumper.dumpTexture(hash, state.dumpDirectory, state.dumpSource, tile, width, height, tlut,
                     decode ? decodeTile : nullptr);
}

}  // namespace Tessel
