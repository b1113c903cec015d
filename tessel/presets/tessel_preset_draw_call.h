// Draw-call presets: a draw's identity as the presets see it (its key), the
// mask that says what a preset compares, and the library that finds the
// material presets for a key and remembers them per key hash.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tessel_preset.h"
#include "tessel_preset_material.h"

namespace Tessel {

struct DrawCall;
struct DrawData;
class TextureCache;

// Hashed and compared as one block of 88 bytes, so it has no padding but the
// reserved word at the end, which is always zero.
struct DrawCallKey {
  static constexpr uint32_t kTileSlots = 8;
  // Slot k: the TMEM hash of the draw's tile k; 0 without such a tile, without
  // a hash, or when the tile samples a framebuffer tile copy.
  uint64_t tmemHashes[kTileSlots] = {};
  uint32_t combineL = 0, combineH = 0;
  uint32_t otherModeL = 0, otherModeH = 0;
  uint32_t geometryMode = 0;
  uint32_t reserved = 0;

  // Fills the key from a draw and the tiles it names in the frame's draw
  // data. Tiles past the eighth have no slot and are left out; tiles the draw
  // data does not hold count as absent. The texture cache is not consulted.
  DrawCallKey& fromDrawCall(const DrawCall& call, const DrawData& drawData, const TextureCache* textureCache);
  // XXH3-64, seed 0, over all 88 bytes.
  uint64_t hash() const;
  bool operator==(const DrawCallKey& other) const;
};
static_assert(sizeof(DrawCallKey) == 88);

// Draw attributes a preset can compare (bits of DrawCallMask::attribute).
inline constexpr uint64_t kDrawCallMaskCombine = 0x80, kDrawCallMaskTexture = 0x100, kDrawCallMaskOtherMode = 0x200,
                          kDrawCallMaskGeometryMode = 0x800;

struct DrawCallMask {
  uint32_t otherModeL = 0, otherModeH = 0;  // bits that must equal the preset's
  uint32_t geometryMode = 0;
  uint32_t reserved = 0;
  // Bit n compares draw attribute n; only Combine, Texture, OtherMode and
  // GeometryMode have an effect.
  uint64_t attribute = 0;

  // Compare everything.
  void defaultAll() {
    otherModeL = otherModeH = geometryMode = 0xFFFFFFFFu;
    attribute = ~uint64_t(0);
  }
};
static_assert(sizeof(DrawCallMask) == 24);

struct PresetDrawCall : PresetBase {
  DrawCallKey key;  // the values a draw must have
  DrawCallMask mask;
  std::string materialPresetName;  // empty or unknown: applies nothing

  // Whether a draw with this key satisfies the preset under its mask. The
  // enabled flag is the caller's to check.
  bool matches(const DrawCallKey& drawKey) const;
};

class PresetDrawCallLibrary : public PresetLibrary<PresetDrawCall> {
 public:
  // The materialCache indices found for one key, in the order full sync
  // applies them.
  struct MaterialRange {
    std::vector<uint32_t>::const_iterator first, second;
    std::vector<uint32_t>::const_iterator begin() const { return first; }
    std::vector<uint32_t>::const_iterator end() const { return second; }
    bool empty() const { return first == second; }
  };

  // The materials of the enabled presets that match the key, as indices into
  // materialCache. The presets are matched once per key hash, in name order;
  // each match goes in front of those before it, so where two materials set
  // the same member, the one of the preset whose name sorts first is applied
  // last. The range stays valid until the next call or clearCache.
  MaterialRange findMaterialsInCache(const DrawCallKey& key, const PresetMaterialLibrary& materials);
  // Forgets every match; whoever changes the presets calls it.
  void clearCache();
  // Replaces the cached copy of a material already matched under that name.
  void updateMaterialInCache(const std::string& name, const PresetMaterial& material);

  // Copies of the named materials, one per name, addressed by index.
  std::vector<PresetMaterial> materialCache;
  std::unordered_map<std::string, uint32_t> materialCacheMap;
  // Per key hash, the materialCache indices of its matches, newest first.
  std::unordered_map<uint64_t, std::vector<uint32_t>> keyMaterialMap;
  // Key hashes already matched against the presets.
  std::unordered_set<uint64_t> keySearched;

 private:
  static const std::vector<uint32_t> kNoMaterials;
};

}  // namespace Tessel
