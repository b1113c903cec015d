// Macros: 512 buckets of 64 ids over one array of 1024 entries, bucket by
// bucket, each bucket sorted by id.
#include <cstring>
#include <initializer_list>

#include "hw_guest.h"
#include "snd_data.h"
#include "snd_data_sorted.h"

using namespace hwmem;

namespace {
// Ids are cut to 16 bits and divided by 64, so ids 64 to 127 share bucket 1 and id 130 falls in
// bucket 2.
uint32_t bucket_addr(uint32_t id) { return DATA_MAC_MAIN_TAB + ((id & 0xFFFF) / 64) * DMB_BYTES; }
uint32_t entry_addr(uint32_t index) { return DATA_MAC_SUB_TAB + index * DTE_BYTES; }

// Moves the first index of every bucket whose first index is above `first`.
void shift_buckets_above(uint32_t first, int32_t by) {
  // The comparison is strict, so the bucket being changed keeps its own first index. Buckets with
  // entries never share a first index, and empty ones may move freely because the next insert into
  // them sets theirs anew.
  for (uint32_t b = 0; b < DATA_MAC_BUCKETS; ++b) {
    const uint32_t a = DATA_MAC_MAIN_TAB + b * DMB_BYTES;
    if (u16(a + DMB_FIRST) > first) put<uint16_t>(a + DMB_FIRST, uint16_t(u16(a + DMB_FIRST) + by));
  }
}
}  // namespace

extern "C" {

// Clearing the counts is enough to empty the tables: the records themselves are left as they are,
// since lookups read only as many as the counts allow.
void dataInit(void) {
  for (uint32_t c : {DATA_SDIR_NUM, DATA_CURVE_NUM, DATA_KEYMAP_NUM, DATA_LAYER_NUM, DATA_MAC_TOTAL,
                     DATA_FX_GROUP_NUM})
    put<uint32_t>(c, 0);
  std::memset(guest_ptr<void>(DATA_MAC_MAIN_TAB), 0, DATA_MAC_BUCKETS * DMB_BYTES);
}

// Returns 1 only when a new entry was made. A present id gains a reference, keeps its old address
// and returns 0, as does a full table.
uint32_t dataInsertMacro(uint32_t id, uint32_t address) {
  const uint32_t bucket = bucket_addr(id);
  const uint32_t count = u16(bucket + DMB_COUNT);
  const uint32_t total = u32(DATA_MAC_TOTAL);
  uint32_t first = u16(bucket + DMB_FIRST);
  uint32_t i = 0;
  for (; i < count; ++i) {
    const uint32_t e = entry_addr(first + i);
    const uint16_t eid = u16(e + DTE_ID);
    if (eid == uint16_t(id)) {
      put<uint16_t>(e + DTE_REFS, uint16_t(u16(e + DTE_REFS) + 1));
      return 0;
    }
    if (eid > uint16_t(id)) break;
  }
  // Checked after the scan, so a present id can still gain a reference when the array is full.
  if (total >= DATA_MAC_CAPACITY) return 0;
  if (count == 0) {
    // An empty bucket's stored index may be stale, so it restarts at the end of the array, where
    // no entry has to move.
    first = total;
    put<uint16_t>(bucket + DMB_FIRST, uint16_t(first));
  }
  shift_buckets_above(first, 1);
  const uint32_t at = first + i;
  // The move runs to the end of the whole array, across later buckets, which is why their first
  // indices were raised by one above.
  std::memmove(guest_ptr<void>(entry_addr(at + 1)), guest_ptr<void>(entry_addr(at)), (total - at) * DTE_BYTES);
  put<uint32_t>(entry_addr(at) + DTE_ADDRESS, address);
  put<uint16_t>(entry_addr(at) + DTE_ID, uint16_t(id));
  put<uint16_t>(entry_addr(at) + DTE_REFS, 1);
  put<uint16_t>(bucket + DMB_COUNT, uint16_t(count + 1));
  put<uint32_t>(DATA_MAC_TOTAL, total + 1);
  return 1;
}

uint32_t dataRemoveMacro(uint32_t id) {
  const uint32_t bucket = bucket_addr(id);
  const uint32_t count = u16(bucket + DMB_COUNT);
  const uint32_t first = u16(bucket + DMB_FIRST);
  const uint32_t total = u32(DATA_MAC_TOTAL);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t e = entry_addr(first + i);
    if (u16(e + DTE_ID) != uint16_t(id)) continue;
    const uint16_t refs = uint16_t(u16(e + DTE_REFS) - 1);
    put<uint16_t>(e + DTE_REFS, refs);
    if (refs != 0) return 0;
    const uint32_t at = first + i;
    // The last reference is gone: all later entries close the gap, and the buckets behind this one
    // must step down with them.
    std::memmove(guest_ptr<void>(e), guest_ptr<void>(entry_addr(at + 1)), (total - at - 1) * DTE_BYTES);
    shift_buckets_above(first, -1);
    put<uint16_t>(bucket + DMB_COUNT, uint16_t(count - 1));
    put<uint32_t>(DATA_MAC_TOTAL, total - 1);
    return 0;
  }
  return 0;
}

uint32_t dataGetMacro(uint32_t id) {
  const uint32_t bucket = bucket_addr(id);
  const uint32_t e = data_search(DATA_SEARCH_MACRO, DTE_ID, id, entry_addr(u16(bucket + DMB_FIRST)),
                                 u16(bucket + DMB_COUNT), DTE_BYTES, maccmp);
  return e ? u32(e + DTE_ADDRESS) : 0;
}

}  // extern "C"
