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
};

enum class GBIUCode : uint32_t { Unknown = 0, F3D = 2, F3DEX = 6, F3DEX2 = 7, KQOSTRA = 12 };

// Keys of the microcode constant map.
enum class F3DENUM : uint32_t {
  G_MTX_MODELVIEW = 0, G_MTX_PROJECTION, G_MTX_MUL, G_MTX_LOAD, G_MTX_NOPUSH, G_MTX_PUSH, G_TEXTURE_ENABLE,
  G_SHADING_SMOOTH, G_CULL_FRONT, G_CULL_BACK, G_CULL_BOTH
};

struct GBI {
  GBIUCode ucode = GBIUCode::Unknown;
  std::map<uint32_t, uint32_t> constants;
  bool noN = false;
  bool pointLighting = false;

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
