// The environment switches of the texture cache, each read once on first use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tessel {

// QAVO_TEXCACHE_TRACE present (any value): "[texcache]" lines on standard error.
bool textureCacheTraceEnabled();

// The most textures the cache keeps after an eviction: QAVO_TEXCACHE_MAX as a
// decimal number. Slots are indices into the raster texture array, so the cap
// never exceeds its capacity: unset, 0 or anything larger gives the capacity.
uint32_t textureCacheMaxTextures();

// Uploads per GPU submission of the upload thread: QAVO_TEXCACHE_BATCH as a
// decimal number; unset or 0 gives 256.
size_t textureCacheBatchSize();

// Prints one "[texcache]" line (printf format) and flushes standard error.
void textureCacheTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Tessel
