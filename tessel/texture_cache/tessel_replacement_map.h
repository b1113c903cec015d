// The replacement side of the texture map, as far as the cache core needs
// it: reference counts on the replacement images that slots use. Packs, the
// pool limit and streaming attach here.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tessel_texture.h"

namespace Tessel {

class ReplacementMap {
 public:
  ReplacementMap() = default;
  ReplacementMap(const ReplacementMap&) = delete;
  ReplacementMap& operator=(const ReplacementMap&) = delete;

  // A slot starts using `texture`.
  void incrementReference(const Texture* texture);
  // A slot stops using `texture`. Releasing a texture that holds no
  // reference is an invariant break and aborts.
  void decrementReference(const Texture* texture);
  // The references currently held on `texture`.
  uint32_t references(const Texture* texture) const;
  // Moves the images the pool no longer keeps to `evicted`. No image is
  // owned here yet, so nothing leaves.
  void evict(std::vector<Texture*>& evicted);

 private:
  std::unordered_map<const Texture*, uint32_t> referenceCounts;
};

}  // namespace Tessel
