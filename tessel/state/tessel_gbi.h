// The least of the microcode record the state needs: which microcode is
// selected, its constant map and its switches. The interpreter fills it when
// it identifies a task's microcode; tests set it directly.
#pragma once

#include <cstdint>
#include <map>

namespace Tessel {

// One 8-byte display-list command as two host-order words.
struct DisplayList {
  uint32_t w0 = 0, w1 = 0;
  // The field of `width` bits (1..31) at bit `position` (0..31) of w0 or w1.
  uint32_t p0(uint32_t position, uint32_t width) const { return (w0 >> position) & ((1u << width) - 1); }
  uint32_t p1(uint32_t position, uint32_t width) const { return (w1 >> position) & ((1u << width) - 1); }
};

class State;
// A command handler: reads the command at *cursor and may move the cursor
// (the walk advances it by one command afterwards; null ends the walk).
using GBIFunction = void (*)(State* state, const DisplayList** cursor);
using GBIReset = void (*)(State* state);

enum class GBIUCode : uint32_t {
  Unknown = 0, RDP, F3D, F3DGOLDEN, F3DPD, F3DWAVE, F3DEX, F3DEX2, F3DZEX2, S2DEX, S2DEX2, L3DEX2, KQOSTRA
};
constexpr uint32_t kGBIUCodeCount = 13;

// Switches of one microcode build, copied from its database record.
struct GBIFlags {
  bool lxFamily = false, noN = false, rej = false, specialMVP = false, pointLighting = false;
};

// Keys of the microcode constant map.
enum class F3DENUM : uint32_t {
  G_MTX_MODELVIEW = 0, G_MTX_PROJECTION, G_MTX_MUL, G_MTX_LOAD, G_MTX_NOPUSH, G_MTX_PUSH, G_TEXTURE_ENABLE,
  G_SHADING_SMOOTH, G_CULL_FRONT, G_CULL_BACK, G_CULL_BOTH
};

struct GBI {
  GBIUCode ucode = GBIUCode::Unknown;
  GBIReset resetFromTask = nullptr;
  GBIReset resetFromLoad = nullptr;
  GBIFunction handlers[256] = {};
  std::map<uint32_t, uint32_t> constants;
  GBIFlags flags;

  uint32_t constant(F3DENUM key) const {
    auto it = constants.find(uint32_t(key));
    return it == constants.end() ? 0 : it->second;
  }
  // The constant sets of the two microcode families.
  static GBI f3d(GBIUCode ucode = GBIUCode::F3D);
  static GBI f3dex2(GBIUCode ucode = GBIUCode::F3DEX2);
};

inline GBI GBI::f3d(GBIUCode ucode) {
  GBI g;
  g.ucode = ucode;
  const uint32_t v[] = {0, 1, 0, 2, 0, 4, 2, 0x200, 0x1000, 0x2000, 0x3000};
  for (uint32_t k = 0; k < 11; k++) g.constants[k] = v[k];
  return g;
}

inline GBI GBI::f3dex2(GBIUCode ucode) {
  GBI g;
  g.ucode = ucode;
  const uint32_t v[] = {0, 4, 0, 2, 0, 1, 0, 0x200000, 0x200, 0x400, 0x600};
  for (uint32_t k = 0; k < 11; k++) g.constants[k] = v[k];
  return g;
}

}  // namespace Tessel
