/*
 * Keeps cached textures in numbered slots, described by parallel vectors that share one index. A
 * hash leads to its slot through slotOfHash, and the slot leads to its node in the use list
 * through useListPositions, so marking a texture as used needs no search of the list. Eviction
 * returns the slot to the free list but only moves its texture to evictedTextures; the destructor
 * deletes whatever is still in either place. Adding a texture, attaching a different replacement
 * and clearing replacements raise the version counters, so a change can be noticed by comparing
 * numbers.
 */
#include "tessel_texture_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tessel_texture_cache_switches.h"

namespace Tessel {

namespace {

// A texture lives at least this many frames past its last use, and longer
// the longer it has been in use, up to the upper bound.
constexpr uint64_t MinimumLifetime = 4096;
constexpr uint64_t MaximumLifetime = 8192;

}  // namespace

TextureMap::~TextureMap() {
  for (Texture* texture : slotTextures) delete texture;
  for (Texture* texture : evictedTextures) delete texture;
}

void TextureMap::add(uint64_t hash, uint64_t creationFrame, Texture* texture) {
  // A second slot for one hash would leave the first one in the use list
  // with no way back to it.
  if (slotOfHash.count(hash) != 0) {
    std::fprintf(stderr, "[texcache] hash 0x%llx added while cached\n", (unsigned long long)hash);
    std::abort();
  }
  uint32_t slot;
  // A new slot extends all the per-slot vectors together, so an index valid in one is valid in the
  // others. The values pushed here are placeholders, overwritten below for new and reused slots
  // alike.
  if (freeSlots.empty()) {
    slot = uint32_t(slotTextures.size());
    slotTextures.push_back(nullptr);
    slotDimensions.emplace_back(0.0f, 0.0f, 0.0f);
    slotReplacements.push_back(nullptr);
    replacementDimensions.emplace_back(0.0f, 0.0f, 0.0f);
    replacementHalfShift.push_back(false);
    replacementCounted.push_back(false);
    slotScales.push_back(IdentityScale);
    slotHashes.push_back(0);
    slotVersions.push_back(0);
    slotCreationFrames.push_back(0);
    useListPositions.push_back(useList.end());
  } else {
    slot = freeSlots.back();
    freeSlots.pop_back();
  }
  slotOfHash[hash] = slot;
  slotTextures[slot] = texture;
  slotDimensions[slot] = float3(float(texture->width), float(texture->height), 1.0f);
  slotReplacements[slot] = nullptr;
  replacementHalfShift[slot] = false;
  replacementCounted[slot] = false;
  slotScales[slot] = IdentityScale;
  slotHashes[slot] = hash;
  // Raised and not reset, so a reused slot differs in version from what the same index held
  // before.
  ++slotVersions[slot];
  slotCreationFrames[slot] = creationFrame;
  ++mapVersion;
  useList.push_front({slot, creationFrame});
  useListPositions[slot] = useList.begin();
}

bool TextureMap::use(uint64_t hash, uint64_t frame, Lookup& lookup) {
  lookup.scale = IdentityScale;
  lookup.hasMipmaps = false;
  lookup.shiftedByHalf = false;
  auto found = slotOfHash.find(hash);
  if (found == slotOfHash.end()) {
    lookup.slot = 0;
    return false;
  }
  const uint32_t slot = found->second;
  lookup.slot = slot;
  const Texture* replacement = slotReplacements[slot];
  if (replacementsEnabled.load() && replacement != nullptr) {
    lookup.replaced = true;
    lookup.scale = slotScales[slot];
    lookup.dimensions = replacementDimensions[slot];
    lookup.hasMipmaps = replacement->mipmaps > 1;
    lookup.shiftedByHalf = replacementHalfShift[slot];
  } else {
    lookup.replaced = false;
    lookup.dimensions = slotDimensions[slot];
  }
  // An end() position means the slot has no node, and end() must not be erased. Erasing one list
  // node leaves the stored iterators of the other slots valid.
  if (useListPositions[slot] != useList.end()) useList.erase(useListPositions[slot]);
  useList.push_front({slot, frame});
  useListPositions[slot] = useList.begin();
  return true;
}

void TextureMap::replace(uint64_t hash, Texture* replacement, bool shiftedByHalf, bool counted) {
  auto found = slotOfHash.find(hash);
  if (found == slotOfHash.end()) return;
  const uint32_t slot = found->second;
  // Attaching the same texture again must not take a second reference, so only the shift is
  // refreshed and the versions stay as they are.
  if (slotReplacements[slot] == replacement) {
    replacementHalfShift[slot] = shiftedByHalf;
    return;
  }
  if (slotReplacements[slot] != nullptr && replacementCounted[slot]) {
    replacementMap.decrementReference(slotReplacements[slot]);
  }
  const Texture* cached = slotTextures[slot];
  slotReplacements[slot] = replacement;
  replacementHalfShift[slot] = shiftedByHalf;
  replacementCounted[slot] = counted;
  // A 64x32 texture with a 256x128 replacement gets a scale of (4, 4).
  slotScales[slot] = float2(float(replacement->width) / float(cached->width),
                            float(replacement->height) / float(cached->height));
  replacementDimensions[slot] = float3(float(replacement->width), float(replacement->height), float(replacement->mipmaps));
  ++slotVersions[slot];
  ++mapVersion;
  if (counted) replacementMap.incrementReference(replacement);
}

void TextureMap::clearReplacements() {
  for (uint32_t slot = 0; slot < slotReplacements.size(); ++slot) {
    if (slotReplacements[slot] == nullptr) continue;
    slotReplacements[slot] = nullptr;
    replacementHalfShift[slot] = false;
    replacementCounted[slot] = false;
    ++slotVersions[slot];
  }
  ++mapVersion;
}

void TextureMap::evictSlot(uint32_t slot, std::vector<uint64_t>& evicted) {
  evictedTextures.push_back(slotTextures[slot]);
  // Copied before the slot is cleared, because the hash is still needed to erase the map entry and
  // to report the eviction.
  const uint64_t hash = slotHashes[slot];
  slotTextures[slot] = nullptr;
  slotScales[slot] = IdentityScale;
  slotHashes[slot] = 0;
  slotCreationFrames[slot] = 0;
  freeSlots.push_back(slot);
  useList.erase(useListPositions[slot]);
  useListPositions[slot] = useList.end();
  slotOfHash.erase(hash);
  evicted.push_back(hash);
  // Only a counted replacement gives a reference back; releasing an uncounted one would unbalance
  // the count.
  if (replacementCounted[slot] && slotReplacements[slot] != nullptr) {
    replacementMap.decrementReference(slotReplacements[slot]);
  }
  slotReplacements[slot] = nullptr;
  replacementHalfShift[slot] = false;
  replacementCounted[slot] = false;
}

bool TextureMap::evict(uint64_t frame, std::vector<uint64_t>& evicted) {
  evicted.clear();
  // Age pass, from the least recently used toward the front; everything in
  // front of a node used this frame was used this frame too.
  auto node = useList.end();
  while (node != useList.begin()) {
    --node;
    const uint32_t slot = node->slot;
    const uint64_t lastUse = node->lastUse;
    // The time from creation to last use, held between the two bounds: a texture used over 10
    // frames may idle for 4096, one used over 6000 may idle for 6000, and one used over 20000 may
    // idle for 8192.
    const uint64_t lifetime = std::clamp(lastUse - slotCreationFrames[slot], MinimumLifetime, MaximumLifetime);
    if (frame - lastUse >= lifetime) {
      // evictSlot erases this node and invalidates its iterator, so the successor is taken first.
      // The decrement at the top of the loop then lands on the node in front of the erased one.
      auto next = std::next(node);
      evictSlot(slot, evicted);
      node = next;
    } else if (frame == lastUse) {
      break;
    }
  }
  const uint32_t cap = textureCacheMaxTextures();
  while (slotOfHash.size() > cap && !useList.empty()) evictSlot(useList.back().slot, evicted);
  if (textureCacheTraceEnabled() && !evicted.empty()) {
    textureCacheTrace("[texcache] evict n=%zu mapHashes=%zu\n", evicted.size(), slotOfHash.size());
  }
  return !evicted.empty();
}

Texture* TextureMap::get(uint32_t slot) const {
  if (slot >= slotTextures.size()) {
    std::fprintf(stderr, "[texcache] slot %u past the %zu slots\n", slot, slotTextures.size());
    std::abort();
  }
  return slotTextures[slot];
}

}  // namespace Tessel
