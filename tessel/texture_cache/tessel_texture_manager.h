// The texture manager: at the end of each frame the RDP state hands it every
// texture tile its draw calls sample. It hashes the tile, queues each new
// hash once for the texture cache's upload thread and, while dumping is on,
// hands the tile to the texture dumper. Display-list thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

#include "tessel_rdp_types.h"
#include "tessel_texture_cache.h"
#include "tessel_texture_dumper.h"

namespace Tessel {

// What the manager reads of the RDP state.
struct TextureManagerState {
  const uint8_t* tmem = nullptr;  // 4096 bytes
  TextureDumpSource dumpSource;   // TMEM, its load records and RDRAM, for dumps
  std::filesystem::path dumpDirectory;  // empty: no dumps; set by the dump set-up
};

class TextureManager {
 public:
  // Hashes TMEM[offset, offset + count) followed by the offset and the count
  // (2 bytes each, little-endian); the range is kept inside TMEM. Queues the
  // whole TMEM as a raw upload once per hash, and dumps tiles of 1 to 4096
  // texels a side while dumping is on. Returns the hash.
  uint64_t uploadTMEM(TextureManagerState& state, const LoadTile& tile, TextureCache& cache, uint64_t creationFrame,
                      uint16_t offset, uint16_t count, uint16_t width, uint16_t height, uint32_t tlut);
  // Hashes the tile at the current hash version, queues a decode upload of
  // the whole TMEM once per hash, and dumps it while dumping is on.
  uint64_t uploadTexture(TextureManagerState& state, const LoadTile& tile, TextureCache& cache,
                         uint64_t creationFrame, uint16_t width, uint16_t height, uint32_t tlut);
  // Queues an upload without bytes under a hash the caller supplies, once.
  void uploadEmpty(TextureManagerState& state, TextureCache& cache, uint64_t creationFrame, uint16_t width,
                   uint16_t height, uint64_t hash);
  // Forgets hashes the cache evicted, so they are queued again when seen next.
  void removeHashes(const std::vector<uint64_t>& hashes);
  // Hands one tile to the dumper (which writes each hash once); `decode`
  // adds the PNG of the decoded tile.
  void dumpTexture(uint64_t hash, const TextureManagerState& state, const LoadTile& tile, uint16_t width,
                   uint16_t height, uint32_t tlut, bool decode);

  // Hashes already queued for upload.
  std::set<uint64_t> uploadedHashes;

 private:
  TextureDumper dumper;
};

}  // namespace Tessel
