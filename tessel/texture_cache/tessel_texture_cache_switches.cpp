/*
 * Reads the texture cache's tuning values from the environment and prints its trace lines. Each
 * value sits in a function-local static, so a change to the environment after the first call has
 * no effect, and threads racing on that call still initialise it once.
 */
#include "tessel_texture_cache_switches.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tessel_raster_descriptor_sets.h"

namespace Tessel {

namespace {

unsigned long decimalSwitch(const char* name) {
  const char* value = std::getenv(name);
  // Text that starts with no digits parses as 0, so "abc" counts as unset, while "12abc" gives 12.
  return value == nullptr ? 0 : std::strtoul(value, nullptr, 10);
}

}  // namespace

bool textureCacheTraceEnabled() {
  static const bool enabled = std::getenv("QAVO_TEXCACHE_TRACE") != nullptr;
  return enabled;
}

uint32_t textureCacheMaxTextures() {
  static const uint32_t cap = [] {
    const unsigned long value = decimalSwitch("QAVO_TEXCACHE_MAX");
    return (value == 0 || value > RasterTextureArrayCapacity) ? RasterTextureArrayCapacity : uint32_t(value);
  }();
  return cap;
}

size_t textureCacheBatchSize() {
  static const size_t size = [] {
    const unsigned long value = decimalSwitch("QAVO_TEXCACHE_BATCH");
    return value == 0 ? size_t(256) : size_t(value);
  }();
  return size;
}

void textureCacheTrace(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fflush(stderr);
}

}  // namespace Tessel
