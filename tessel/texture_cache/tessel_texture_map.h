// The slot table of the texture cache: texture hash to slot, what each slot
// samples (its texture and any replacement attached to it), the
// least-recently-used list and the eviction rule. Slots are indices into the
// raster texture array and are reused through a free list so they stay small.
// Not locked itself: the owning cache's texture map lock guards it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "tessel_math.h"
#include "tessel_replacement_map.h"
#include "tessel_texture.h"

namespace Tessel {

constexpr float2 IdentityScale = {1.0f, 1.0f};

class TextureMap {
 public:
  struct Use {
    uint32_t slot = 0;
    uint64_t lastUse = 0;
  };

  // What a draw call learns from a look-up.
  struct Lookup {
    uint32_t slot = 0;
    float2 scale = IdentityScale;
    float3 dimensions;
    bool replaced = false;
    bool hasMipmaps = false;
    bool shiftedByHalf = false;
  };

  std::unordered_map<uint64_t, uint32_t> slotOfHash;
  std::vector<Texture*> slotTextures;
  std::vector<float3> slotDimensions;
  std::vector<Texture*> slotReplacements;  // owned by the replacement map
  std::vector<float3> replacementDimensions;
  std::vector<bool> replacementHalfShift;
  std::vector<bool> replacementCounted;
  std::vector<float2> slotScales;
  std::vector<uint64_t> slotHashes;
  std::vector<uint32_t> freeSlots;
  std::vector<uint32_t> slotVersions;
  std::vector<uint64_t> slotCreationFrames;
  uint32_t mapVersion = 0;
  std::list<Use> useList;  // most recently used at the front
  std::vector<std::list<Use>::iterator> useListPositions;
  std::vector<Texture*> evictedTextures;  // waiting for the lock count to reach 0
  ReplacementMap replacementMap;
  std::atomic<bool> replacementsEnabled{true};

  TextureMap() = default;
  TextureMap(const TextureMap&) = delete;
  TextureMap& operator=(const TextureMap&) = delete;
  // Destroys every cached and every evicted texture.
  ~TextureMap();

  // Puts `texture` (owned from now on) in a new slot under `hash`, which the
  // caller has made sure is not cached yet.
  void add(uint64_t hash, uint64_t creationFrame, Texture* texture);
  // Looks `hash` up and marks it used in `frame`. False (slot 0, identity
  // scale) for an uncached hash, which changes nothing.
  bool use(uint64_t hash, uint64_t frame, Lookup& lookup);
  // Attaches `replacement` to the slot of `hash`; `counted` makes the slot
  // hold a reference on it in the replacement map. An uncached hash is left alone.
  void replace(uint64_t hash, Texture* replacement, bool shiftedByHalf, bool counted);
  // Detaches every replacement without releasing references (the caller
  // empties the replacement map itself).
  void clearReplacements();
  // Evicts what has not been used for long, then the least recently used
  // beyond the count cap; the evicted hashes go to `evicted` (emptied first)
  // and their textures to `evictedTextures`. True when any was evicted.
  bool evict(uint64_t frame, std::vector<uint64_t>& evicted);
  // The slot's texture, null when free. `slot` must be below getMaxIndex.
  Texture* get(uint32_t slot) const;
  // The number of slots ever created.
  uint32_t getMaxIndex() const { return uint32_t(slotTextures.size()); }

 private:
  void evictSlot(uint32_t slot, std::vector<uint64_t>& evicted);
};

}  // namespace Tessel
