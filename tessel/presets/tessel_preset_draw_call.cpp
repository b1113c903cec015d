/*
 * Finds the materials that presets assign to a draw call and remembers the answer by key hash. A
 * draw is reduced to a DrawCallKey; the first search for its hash tests the enabled presets with
 * matches(), and later ones read the stored indices into materialCache. Stored answers do not
 * follow edits to the presets, so clearCache has to run after such an edit, while
 * updateMaterialInCache swaps a material in place and keeps the indices valid.
 */
#include "tessel_preset_draw_call.h"

#include <xxhash.h>

#include <cstring>

#include "tessel_workload.h"

namespace Tessel {

const std::vector<uint32_t> PresetDrawCallLibrary::kNoMaterials;

DrawCallKey& DrawCallKey::fromDrawCall(const DrawCall& call, const DrawData& drawData, const TextureCache*) {
  combineL = call.combineL;
  combineH = call.combineH;
  otherModeL = call.otherModeL;
  otherModeH = call.otherModeH;
  geometryMode = call.geometryMode;
  // The key is hashed and compared as raw bytes, so a reused key must not keep old values in
  // unused slots.
  std::memset(tmemHashes, 0, sizeof tmemHashes);
  reserved = 0;
  const size_t tileCount = drawData.drawCallTiles.size();
  for (uint32_t k = 0; k < call.tileCount && k < kTileSlots; k++) {
    const size_t index = size_t(call.tileIndex) + k;
    if (index >= tileCount) break;
    const DrawCallTile& tile = drawData.drawCallTiles[index];
    // A tile copy's id names a framebuffer, not texels: no stable identity.
    if (!tile.tileCopyUsed) tmemHashes[k] = tile.tmemHashOrID;
  }
  return *this;
}

uint64_t DrawCallKey::hash() const { return XXH3_64bits(this, sizeof *this); }

bool DrawCallKey::operator==(const DrawCallKey& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }

namespace {

// Whether hash h stands in the slots before their first zero.
bool holdsBeforeZero(const uint64_t (&slots)[DrawCallKey::kTileSlots], uint64_t h) {
  // A zero ends the list: in {A, 0, B} only A is found.
  for (uint64_t s : slots) {
    if (s == 0) return false;
    if (s == h) return true;
  }
  return false;
}

// Every non-zero hash of `from` stands in `in` before its first zero.
bool allHeldIn(const uint64_t (&from)[DrawCallKey::kTileSlots], const uint64_t (&in)[DrawCallKey::kTileSlots]) {
  for (uint64_t h : from) {
    if (h != 0 && !holdsBeforeZero(in, h)) return false;
  }
  return true;
}

}  // namespace

bool PresetDrawCall::matches(const DrawCallKey& drawKey) const {
  const uint64_t a = mask.attribute;
  // Testing both directions compares the hashes as sets, so order and repeats do not matter: {A,
  // B} matches {B, A, A}, but not {A}.
  if ((a & kDrawCallMaskTexture) != 0) {
    if (!allHeldIn(key.tmemHashes, drawKey.tmemHashes) || !allHeldIn(drawKey.tmemHashes, key.tmemHashes)) {
      return false;
    }
  }
  // Either combine word equal is enough.
  if ((a & kDrawCallMaskCombine) != 0 && drawKey.combineL != key.combineL && drawKey.combineH != key.combineH) {
    return false;
  }
  if ((a & kDrawCallMaskOtherMode) != 0 && (((key.otherModeL ^ drawKey.otherModeL) & mask.otherModeL) != 0 ||
                                            ((key.otherModeH ^ drawKey.otherModeH) & mask.otherModeH) != 0)) {
    return false;
  }
  if ((a & kDrawCallMaskGeometryMode) != 0 && ((key.geometryMode ^ drawKey.geometryMode) & mask.geometryMode) != 0) {
    return false;
  }
  return true;
}

PresetDrawCallLibrary::MaterialRange PresetDrawCallLibrary::findMaterialsInCache(
    const DrawCallKey& key, const PresetMaterialLibrary& materials) {
  const uint64_t h = key.hash();
  // keySearched also records keys that matched nothing, so a miss does not walk the presets again.
  if (!keySearched.insert(h).second) {
    auto found = keyMaterialMap.find(h);
    const std::vector<uint32_t>& list = found != keyMaterialMap.end() ? found->second : kNoMaterials;
    return {list.begin(), list.end()};
  }
  std::vector<uint32_t>* list = nullptr;
  for (const auto& [name, preset] : presetMap) {
    if (!preset.enabled || !preset.matches(key)) continue;
    auto material = materials.presetMap.find(preset.materialPresetName);
    if (material == materials.presetMap.end()) continue;
    // Presets naming the same material share one cache entry; the index is the cache size before
    // the push below.
    auto [cached, added] = materialCacheMap.try_emplace(material->first, uint32_t(materialCache.size()));
    if (added) materialCache.push_back(material->second);
    if (list == nullptr) list = &keyMaterialMap[h];
    // Inserting at the front puts the last matching preset in name order first: matches from a and
    // then b give b's material, then a's.
    list->insert(list->begin(), cached->second);
  }
  if (list == nullptr) return {kNoMaterials.begin(), kNoMaterials.end()};
  // The range points into the stored list, so it must not be used after clearCache.
  return {list->cbegin(), list->cend()};
}

void PresetDrawCallLibrary::clearCache() {
  materialCache.clear();
  materialCacheMap.clear();
  keyMaterialMap.clear();
  keySearched.clear();
}

void PresetDrawCallLibrary::updateMaterialInCache(const std::string& name, const PresetMaterial& material) {
  auto found = materialCacheMap.find(name);
  if (found != materialCacheMap.end()) materialCache[found->second] = material;
}

}  // namespace Tessel
