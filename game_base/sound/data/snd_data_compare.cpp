// The binary search's comparators: the key is a record-shaped search key,
// the second argument a table record; both guest addresses.
#include "hw_guest.h"
#include "snd_data.h"

using namespace hwmem;

namespace {
int32_t compare_at(uint32_t key, uint32_t record, uint32_t offset) {
  return int32_t(u16(key + offset)) - int32_t(u16(record + offset));
}
}  // namespace

extern "C" {
int32_t maccmp(uint32_t a, uint32_t b) { return compare_at(a, b, DTE_ID); }
int32_t curvecmp(uint32_t a, uint32_t b) { return compare_at(a, b, DTE_ID); }
int32_t layercmp(uint32_t a, uint32_t b) { return compare_at(a, b, DLE_ID); }
int32_t smpcmp(uint32_t a, uint32_t b) { return compare_at(a, b, SDE_ID); }
int32_t fxcmp(uint32_t a, uint32_t b) { return compare_at(a, b, FXE_ID); }
}
