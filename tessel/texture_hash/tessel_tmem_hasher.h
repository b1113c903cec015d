// The texture hash of a TMEM tile: the 64-bit key of the texture cache, the
// texture dumps and the texture packs. Its byte sequence is a stored format:
// packs made for these hashes only match when every byte is fed in the same
// order, so the rules of older hash versions stay selectable.
#pragma once

#include <cstdint>

#include "tessel_rdp_types.h"

namespace Tessel {

struct TMEMHasher {
  // The version the renderer hashes its own tiles with; packs may name older ones.
  static constexpr uint32_t CurrentHashVersion = 5;
  static constexpr uint32_t TMEMBytes = 4096;

  // XXH3-64 of the TMEM bytes `tile` samples for a `width` x `height` texture
  // with palette type `tlut` (0, 0x8000 or 0xC000), under the rules of hash
  // `version` (0 acts as 1, above 5 as 5), followed by the size, palette type,
  // line, siz and fmt. `tmem` holds 4096 bytes; nothing outside them is read.
  // A height of 0 feeds no texels. Pure: any thread may call it.
  static uint64_t hash(const uint8_t* tmem, const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut,
                       uint32_t version);
};

}  // namespace Tessel
