#include "tessel_replacement_map.h"

#include <cstdio>
#include <cstdlib>

namespace Tessel {

void ReplacementMap::incrementReference(const Texture* texture) { ++referenceCounts[texture]; }

void ReplacementMap::decrementReference(const Texture* texture) {
  auto found = referenceCounts.find(texture);
  if (found == referenceCounts.end() || found->second == 0) {
    std::fprintf(stderr, "[texcache] released a replacement that holds no reference\n");
    std::abort();
  }
  if (--found->second == 0) referenceCounts.erase(found);
}

uint32_t ReplacementMap::references(const Texture* texture) const {
  auto found = referenceCounts.find(texture);
  return found == referenceCounts.end() ? 0 : found->second;
}

void ReplacementMap::evict(std::vector<Texture*>&) {}

}  // namespace Tessel
