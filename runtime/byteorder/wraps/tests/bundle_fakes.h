// A stand-in for the front end's bundle builder, in a file of its own so
// that the link-time wraps apply to the calls between it and the test.
#pragma once
#include <cstdint>

enum : uint32_t { kTexmat = 0x80010000u, kRecords = 0x80011000u, kBundle = 0x80040000u };

struct BundleCalls {
  uint32_t builds = 0, last_emit = 99, emitted = 0, dispatched = 0, dispatch_half = 0;
};
extern BundleCalls g_bundle;

extern "C" {
uint32_t scene_bundle_build(uint32_t a, uint32_t b, uint32_t W, uint32_t H, uint32_t w, uint32_t h, uint32_t emit,
                            uint32_t z);
void record_emit_driver(uint32_t node);
}
