// The preset model: which fields make a draw's identity, how a preset's mask
// narrows the comparison, the order and caching of the materials found for a
// key, the enable bits of a material and the scene defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tessel_preset_draw_call.h"
#include "tessel_preset_scene.h"
#include "tessel_workload.h"

namespace {

using namespace Tessel;

// A draw with two tiles (hashes 0xA1 and 0xB2) in the frame's draw data.
struct DrawFixture {
  // Entry 0 stays unused, so a key that ignored `tileIndex` would show: with index 1 and count 2,
  // slot 0 must take 0xA1 from entry 1 and slot 1 must take 0xB2 from entry 2.
  DrawData data;
  DrawCall call;
  DrawFixture() {
    call.combineL = 0x11111111, call.combineH = 0x22222222;
    call.otherModeL = 0x00000C30, call.otherModeH = 0x00102000;
    call.geometryMode = 0x00220405;
    data.drawCallTiles.resize(3);
    data.drawCallTiles[1].tmemHashOrID = 0xA1;
    data.drawCallTiles[2].tmemHashOrID = 0xB2;
    call.tileIndex = 1, call.tileCount = 2;
  }
  // Each call starts from a zeroed temporary and returns a copy, so keys taken before and after a
  // change to the fixture are independent. The null texture cache is fine because the key never
  // consults it.
  DrawCallKey key() const { return DrawCallKey().fromDrawCall(call, data, nullptr); }
};

TEST(DrawCallKey, IdentityFieldsMakeTheKey) {
  const DrawFixture base;
  const DrawCallKey k = base.key();
  EXPECT_EQ(k.tmemHashes[0], 0xA1u);
  EXPECT_EQ(k.tmemHashes[1], 0xB2u);
  EXPECT_EQ(k.tmemHashes[2], 0u);
  EXPECT_EQ(k.combineL, 0x11111111u);
  EXPECT_EQ(k.geometryMode, 0x00220405u);

  DrawFixture same;
  same.call.primColor[0] = 0.5f;  // colours are not part of a draw's identity
  same.call.triangleCount = 9;
  EXPECT_EQ(same.key(), k);
  EXPECT_EQ(same.key().hash(), k.hash());

  struct Case {
    const char* name;
    void (*change)(DrawFixture&);
  };
  // Every case changes one thing on a fresh fixture, so a failure points at a single field.
  // Swapping the tiles gives slots {0xB2, 0xA1}: the key depends on tile order, although a
  // preset's texture comparison does not.
  for (const Case& c : {
           Case{"combine L", [](DrawFixture& f) { f.call.combineL ^= 1; }},
           Case{"combine H", [](DrawFixture& f) { f.call.combineH ^= 1; }},
           Case{"other mode L", [](DrawFixture& f) { f.call.otherModeL ^= 0x10; }},
           Case{"other mode H", [](DrawFixture& f) { f.call.otherModeH ^= 0x10; }},
           Case{"geometry mode", [](DrawFixture& f) { f.call.geometryMode ^= 0x200; }},
           Case{"a tile's hash", [](DrawFixture& f) { f.data.drawCallTiles[2].tmemHashOrID = 0xB3; }},
           Case{"tile order", [](DrawFixture& f) { std::swap(f.data.drawCallTiles[1], f.data.drawCallTiles[2]); }},
           Case{"a tile fewer", [](DrawFixture& f) { f.call.tileCount = 1; }},
       }) {
    DrawFixture other;
    c.change(other);
    EXPECT_FALSE(other.key() == k) << c.name;
    // Different keys could in principle share a 64-bit hash. The check is still stable, because
    // the seed and these inputs are fixed and the result is the same on every run.
    EXPECT_NE(other.key().hash(), k.hash()) << c.name;
  }
}

TEST(DrawCallKey, TileSlotsFollowTilePositions) {
  DrawFixture f;
  // A tile that samples a framebuffer copy leaves its slot empty; the slot
  // after it keeps its place.
  f.data.drawCallTiles[1].tileCopyUsed = true;
  DrawCallKey k = f.key();
  EXPECT_EQ(k.tmemHashes[0], 0u);
  EXPECT_EQ(k.tmemHashes[1], 0xB2u);

  // Tiles past the eighth have no slot, and tiles the draw data does not hold
  // are absent.
  DrawFixture many;
  // Twelve tiles carry 0x100 to 0x10B. Slot 7 is the last one and takes 0x107; a ninth write would
  // run past the array.
  many.data.drawCallTiles.resize(12);
  for (uint32_t i = 0; i < 12; i++) many.data.drawCallTiles[i].tmemHashOrID = 0x100 + i;
  many.call.tileIndex = 0, many.call.tileCount = 12;
  k = many.key();
  EXPECT_EQ(k.tmemHashes[7], 0x107u);
  // Tiles 10 to 14 are asked for but the frame holds only 0 to 11, so two slots are filled and the
  // remaining three requests read nothing.
  many.call.tileIndex = 10, many.call.tileCount = 5;
  k = many.key();
  EXPECT_EQ(k.tmemHashes[0], 0x10Au);
  EXPECT_EQ(k.tmemHashes[1], 0x10Bu);
  EXPECT_EQ(k.tmemHashes[2], 0u);

  // A key built over an older one keeps nothing of it.
  DrawFixture none;
  none.call.tileCount = 0;
  // The old key holds 0xB2 in slot 1. Filling it from a draw without tiles has to zero the slots
  // first, or that hash would survive and the reused key would differ from a fresh one.
  DrawCallKey reused = f.key();
  reused.fromDrawCall(none.call, none.data, nullptr);
  EXPECT_EQ(reused, none.key());
  EXPECT_EQ(reused.tmemHashes[1], 0u);
}

// Fills the slots from 0 upwards and leaves the rest, and all mode words, zero. Two such keys
// therefore differ in textures alone. The list may hold at most eight hashes, as nothing checks
// the index.
DrawCallKey hashes(std::initializer_list<uint64_t> list) {
  DrawCallKey k;
  uint32_t i = 0;
  for (uint64_t h : list) k.tmemHashes[i++] = h;
  return k;
}

// `defaultAll` also sets every attribute bit, so the attributes must be assigned after it. The
// value masks stay all ones, which makes each selected comparison exact unless a test narrows it.
PresetDrawCall presetFor(const DrawCallKey& key, uint64_t attributes) {
  PresetDrawCall p;
  p.key = key;
  p.mask.defaultAll();
  p.mask.attribute = attributes;
  return p;
}

TEST(PresetDrawCall, TexturesMatchAsSetsBeforeTheFirstEmptySlot) {
  struct Case {
    const char* name;
    DrawCallKey preset, draw;
    bool matches;
  };
  // The preset's list ends at its first zero slot: in {0, 0xB} the 0xB is out of reach, so even an
  // identical draw fails. The draw's slots are not cut short that way: its 0xB behind an empty
  // slot still has to be found, and an empty preset cannot supply it.
  for (const Case& c : {
           Case{"no tiles on either side", hashes({}), hashes({}), true},
           Case{"a draw without tiles and a preset that names one", hashes({0xA}), hashes({}), false},
           Case{"order does not matter", hashes({0xA, 0xB}), hashes({0xB, 0xA}), true},
           Case{"a hash the preset lacks", hashes({0xA}), hashes({0xA, 0xC}), false},
           Case{"a repeated hash", hashes({0xA, 0xA}), hashes({0xA}), true},
           Case{"a hash behind an empty slot is never found", hashes({0, 0xB}), hashes({0, 0xB}), false},
           Case{"an empty-slot draw against an empty preset", hashes({}), hashes({0, 0xB}), false},
       }) {
    // The second check can rely on the combine comparison passing, because `hashes` leaves both
    // combine words zero in the preset and in the draw.
    EXPECT_EQ(presetFor(c.preset, kDrawCallMaskTexture).matches(c.draw), c.matches) << c.name;
    // Without the texture bit, the hashes are not compared at all.
    EXPECT_TRUE(presetFor(c.preset, kDrawCallMaskCombine).matches(c.draw)) << c.name;
  }
}

TEST(PresetDrawCall, MaskedModesAndEitherCombineWord) {
  DrawCallKey preset;
  preset.combineL = 1, preset.combineH = 2;
  preset.otherModeL = 0xF0, preset.otherModeH = 0x0F;
  preset.geometryMode = 0x300;
  // Works on a copy, so each case departs from the untouched preset and not from the case before
  // it.
  auto with = [&](void (*change)(DrawCallKey&)) {
    DrawCallKey k = preset;
    change(k);
    return k;
  };
  // There is no mask for other mode H here: it keeps the all-ones value from `presetFor`. That is
  // why a changed H word fails even in the case whose L mask is zero.
  struct Case {
    const char* name;
    DrawCallKey draw;
    uint64_t attributes;
    uint32_t maskL, maskGeometry;
    bool matches;
  };
  const uint64_t all = ~uint64_t(0);
  // One equal combine word is enough: (9, 2) against (1, 2) matches through H, while (9, 9) equals
  // neither. Masked words compare only the chosen bits: 0xF1 and 0xF0 differ in 0x01, which a mask
  // of 0xF0 drops. In the last case 0xB80 is 0x80, 0x100, 0x200 and 0x800 together, so clearing it
  // removes the four attributes that have an effect.
  for (const Case& c : {
           Case{"the preset's own values", preset, all, ~0u, ~0u, true},
           Case{"combine L differs", with([](DrawCallKey& k) { k.combineL = 9; }), kDrawCallMaskCombine, ~0u, ~0u,
                true},
           Case{"combine H differs", with([](DrawCallKey& k) { k.combineH = 9; }), kDrawCallMaskCombine, ~0u, ~0u,
                true},
           Case{"both combine words differ", with([](DrawCallKey& k) { k.combineL = k.combineH = 9; }),
                kDrawCallMaskCombine, ~0u, ~0u, false},
           Case{"other mode L differs", with([](DrawCallKey& k) { k.otherModeL = 0xF1; }), kDrawCallMaskOtherMode,
                ~0u, ~0u, false},
           Case{"other mode L differs outside the mask", with([](DrawCallKey& k) { k.otherModeL = 0xF1; }),
                kDrawCallMaskOtherMode, 0xF0, ~0u, true},
           Case{"other mode L differs under a zero mask", with([](DrawCallKey& k) { k.otherModeL = 0; }),
                kDrawCallMaskOtherMode, 0, ~0u, true},
           Case{"other mode H differs", with([](DrawCallKey& k) { k.otherModeH = 0; }), kDrawCallMaskOtherMode, 0,
                ~0u, false},
           Case{"geometry mode differs", with([](DrawCallKey& k) { k.geometryMode = 0x100; }),
                kDrawCallMaskGeometryMode, ~0u, ~0u, false},
           Case{"geometry mode differs outside the mask", with([](DrawCallKey& k) { k.geometryMode = 0x301; }),
                kDrawCallMaskGeometryMode, ~0u, 0x300, true},
           Case{"no comparing bit: everything matches",
                with([](DrawCallKey& k) { k = hashes({0x5}), k.combineL = k.combineH = 9; }), all & ~0xB80ull, ~0u,
                ~0u, true},
       }) {
    // The helper resets every mask, so the case's own masks have to be written after it.
    PresetDrawCall p = presetFor(preset, c.attributes);
    p.mask.otherModeL = c.maskL;
    p.mask.geometryMode = c.maskGeometry;
    EXPECT_EQ(p.matches(c.draw), c.matches) << c.name;
  }
}

// A library of draw-call presets over one material library.
struct LibraryFixture {
  PresetDrawCallLibrary drawCalls;
  PresetMaterialLibrary materials;
  // `addPreset` gives this key to every preset it makes, so a lookup with it reaches all of them
  // that are enabled.
  DrawCallKey key = hashes({0xA});
  // Writes straight into the preset map, which leaves the match cache alone: a preset added after
  // a lookup stays unseen for that key until `clearCache`. The material name is not checked, so a
  // test can name one that does not exist.
  void addPreset(const std::string& name, const std::string& material, bool enabled = true) {
    PresetDrawCall p = presetFor(key, kDrawCallMaskTexture);
    p.materialPresetName = material;
    p.enabled = enabled;
    drawCalls.presetMap[name] = p;
  }
  void addMaterial(const std::string& name, float marker) {
    PresetMaterial m;
    m.lightScale = marker;
    materials.presetMap[name] = m;
  }
  // The materials found for the key, told apart by their lightScale.
  std::vector<float> found(const DrawCallKey& k) {
    std::vector<float> out;
    // The range points into the library's cache and ends with the next lookup, so the values are
    // copied out before anything else is called.
    for (uint32_t index : drawCalls.findMaterialsInCache(k, materials)) {
      EXPECT_LT(index, drawCalls.materialCache.size());
      out.push_back(drawCalls.materialCache[index].lightScale);
    }
    return out;
  }
};

TEST(PresetDrawCallLibrary, EmptyLibraryRecordsTheKey) {
  LibraryFixture f;
  EXPECT_TRUE(f.drawCalls.findMaterialsInCache(f.key, f.materials).empty());
  // A key with no matches is remembered here and not by an empty list in `keyMaterialMap`. This is
  // what tells "searched, nothing found" from "not searched yet", and the second lookup must not
  // add a list either.
  EXPECT_EQ(f.drawCalls.keySearched.count(f.key.hash()), 1u);
  EXPECT_TRUE(f.drawCalls.findMaterialsInCache(f.key, f.materials).empty());
  EXPECT_TRUE(f.drawCalls.keyMaterialMap.empty());
  EXPECT_TRUE(f.drawCalls.materialCache.empty());
}

TEST(PresetDrawCallLibrary, MatchesComeInReverseNameOrder) {
  LibraryFixture f;
  f.addMaterial("m1", 1.0f);
  f.addMaterial("m2", 2.0f);
  f.addMaterial("m3", 3.0f);
  f.addPreset("p1", "m1");
  f.addPreset("p2", "m2");
  f.addPreset("p3", "m3");
  // Its name sorts before the others, so if the enabled flag were ignored it would be matched
  // first and end up last, giving 3, 2, 1, 3.
  f.addPreset("p0 disabled", "m3", false);
  PresetDrawCall other = presetFor(hashes({0xB}), kDrawCallMaskTexture);
  other.materialPresetName = "m3";
  f.drawCalls.presetMap["p4 other texture"] = other;
  // The presets are visited as p1, p2, p3 and each match is put in front, so the list grows as
  // {1}, {2, 1}, {3, 2, 1}. The material of p1 is applied last and wins where they overlap.
  EXPECT_EQ(f.found(f.key), (std::vector<float>{3.0f, 2.0f, 1.0f}));
  // The second key finds m3 already copied for the first one and reuses its index, so the cache
  // does not grow.
  EXPECT_EQ(f.found(hashes({0xB})), (std::vector<float>{3.0f}));
  // One copy per material name, however many keys and presets name it.
  EXPECT_EQ(f.drawCalls.materialCache.size(), 3u);
}

TEST(PresetDrawCallLibrary, OneCopyOfAMaterialNamedTwice) {
  LibraryFixture f;
  f.addMaterial("shared", 7.0f);
  f.addPreset("a", "shared");
  f.addPreset("b", "shared");
  const auto range = f.drawCalls.findMaterialsInCache(f.key, f.materials);
  // This must stop the test on failure, because the next line reads two elements through the
  // iterator.
  ASSERT_EQ(range.second - range.first, 2);
  EXPECT_EQ(range.first[0], range.first[1]);
  EXPECT_EQ(f.drawCalls.materialCache.size(), 1u);
  // The cached copy stands apart from the library until it is replaced.
  f.materials.presetMap["shared"].lightScale = 8.0f;
  // The key is already searched, so the lookup returns the stored copy and does not see the 8 now
  // in the library.
  EXPECT_EQ(f.found(f.key), (std::vector<float>{7.0f, 7.0f}));
  // Both matches hold the same index, so replacing the one copy changes both results.
  f.drawCalls.updateMaterialInCache("shared", f.materials.presetMap["shared"]);
  // A name without a cached copy is ignored; the size check at the end would catch an entry added
  // for it.
  f.drawCalls.updateMaterialInCache("never matched", f.materials.presetMap["shared"]);
  EXPECT_EQ(f.found(f.key), (std::vector<float>{8.0f, 8.0f}));
  EXPECT_EQ(f.drawCalls.materialCache.size(), 1u);
}

TEST(PresetDrawCallLibrary, ChangesTakeEffectAfterClearingTheCache) {
  LibraryFixture f;
  f.addPreset("p", "absent");
  f.addPreset("unnamed", "");
  // Both presets match the key, but one names a material that does not exist and the other names
  // none, so neither yields an index.
  EXPECT_TRUE(f.found(f.key).empty());
  f.addMaterial("absent", 4.0f);
  EXPECT_TRUE(f.found(f.key).empty()) << "the key was already searched";
  // Clearing has to drop the searched hashes along with the matches. If a hash stayed behind, the
  // key would count as searched and the new material would never be found.
  f.drawCalls.clearCache();
  EXPECT_TRUE(f.drawCalls.keySearched.empty());
  EXPECT_EQ(f.found(f.key), (std::vector<float>{4.0f}));
}

TEST(PresetMaterial, EnableBitsSelectTheirWords) {
  struct Case {
    uint32_t bit;
    std::vector<uint32_t> words;
  };
  // Bit 12 selects nothing, bit 17 the diffuse mix in word 0, bit 18 the
  // decal bias in word 16; words 1 and 26 are never copied.
  for (const Case& c : {Case{0, {2}}, Case{1, {3}}, Case{6, {8}}, Case{7, {9, 10, 11}}, Case{11, {15}},
                        Case{12, {}}, Case{13, {17}}, Case{14, {18, 19, 20}}, Case{15, {21}},
                        Case{16, {22, 23, 24, 25}}, Case{17, {0}}, Case{18, {16}}, Case{19, {}}, Case{31, {}}}) {
    PresetMaterial m;
    // Every word gets its own non-zero value, so a word copied to the wrong place shows up as well
    // as one that is missing. The enable word must be set after this loop: the 1026 it leaves
    // there has bits 1 and 10 set and would select words 3 and 14.
    for (uint32_t i = 0; i < 27; i++) m.description.words[i] = 1000 + i;
    m.description.words[26] = 1u << c.bit;
    interop::ExtraParams draw{};
    m.applyAttributes(draw);
    // All 27 words are checked, not just the expected ones, so a copy that spills into a neighbour
    // fails too.
    for (uint32_t i = 0; i < 27; i++) {
      const bool expected = std::find(c.words.begin(), c.words.end(), i) != c.words.end();
      EXPECT_EQ(draw.words[i], expected ? 1000 + i : 0u) << "bit " << c.bit << " word " << i;
    }
  }
}

TEST(PresetScene, Defaults) {
  // Comparing bit patterns pins the exact float, with no tolerance: 0.03f must be 0x3CF5C28F.
  // `memcpy` reads the bits without breaking the aliasing rules. Values such as 1.5 and 0.5 are
  // exact in binary and are compared directly.
  auto bits = [](float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
  };
  const PresetScene scene;
  EXPECT_TRUE(scene.enabled);
  EXPECT_TRUE(scene.estimateAmbientLight);
  EXPECT_EQ(bits(scene.ambientLightIntensity), 0x3CF5C28Fu);
  EXPECT_EQ(bits(scene.ambientNoGIColor.z), 0x3CF5C28Fu);
  EXPECT_EQ(bits(scene.eyeLightDiffuseColor.y), 0x3C03126Fu);
  EXPECT_EQ(bits(scene.eyeLightSpecularColor.x), 0x3B83126Fu);
  EXPECT_EQ(scene.giDiffuseStrength, 1.5f);
  EXPECT_EQ(scene.giBackgroundStrength, 0.5f);
  EXPECT_EQ(bits(scene.tonemapExposure), 0x3EB33333u);
  EXPECT_EQ(bits(scene.tonemapWhite), 0x3F866666u);
  EXPECT_EQ(scene.tonemapBlack, 0.0f);
  EXPECT_EQ(bits(scene.minLuminance), 0x3E99999Au);
  EXPECT_EQ(scene.luminanceRange, 0.0f);
  EXPECT_EQ(bits(scene.lumaUpdateTime), 0x3F8CCCCDu);
}

}  // namespace
