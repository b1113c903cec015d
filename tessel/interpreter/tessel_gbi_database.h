// The microcode database: one record per known microcode build and two
// identification tables of XXH3-64 hashes over the leading bytes of a
// microcode's text and of its data. A microcode is identified when its text
// and its data both match a segment and the two segments share a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessel_gbi.h"

namespace Tessel {

struct GBIInstance {
  const char* label;
  GBIUCode ucode;
  GBIFlags flags;
};

struct GBISegment {
  // Leading bytes the hash covers.
  uint32_t size;
  // XXH3-64 (seed 0) of those bytes as they lie in RDRAM; kPlaceholderHash
  // marks a row whose hash is still to be filled in.
  uint64_t hash;
  // The builds whose text (or data) has this hash, in table order.
  std::vector<const GBIInstance*> instances;
};

constexpr uint64_t kPlaceholderHash = 0xFFFFFFFFFFFFFFFFull;

// One pair of identification tables. Identification wants both sorted by
// ascending size; `sort` does that once and remembers it.
struct GBIDatabase {
  std::vector<GBISegment> textSegments;
  std::vector<GBISegment> dataSegments;
  bool sorted = false;
  void sort();
};

// The process's database. Only rows whose hashes are known are held; a build
// without rows is recognised by nothing.
GBIDatabase& gbiDatabase();

}  // namespace Tessel
