/*
 * Keeps curves, keymaps and layers in guest arrays sorted by 16-bit id, and supplies the binary
 * search that the macro, sample and effect tables use too. One descriptor per table tells the
 * shared insert, remove and find code where the records, count cell and reference count lie.
 * Inserts and removes scan linearly and shift records to keep the order that the search depends
 * on. The exported functions add the payload, an address and for layers a count, only when a
 * record is new.
 */
#include "snd_data_sorted.h"

#include <cstring>

#include "hw_guest.h"
#include "snd_api.h"
#include "snd_data.h"

using namespace hwmem;

const DataSortedTable kDataCurves = {DATA_CURVE_TAB, DATA_CURVE_NUM, DATA_CURVE_CAPACITY, DTE_BYTES,
                                     DTE_REFS,       DATA_SEARCH_CURVE, curvecmp};
// Keymap records have the layout of curve records, so both tables use the same comparator; each
// still has its own search block.
const DataSortedTable kDataKeymaps = {DATA_KEYMAP_TAB, DATA_KEYMAP_NUM, DATA_KEYMAP_CAPACITY, DTE_BYTES,
                                      DTE_REFS,        DATA_SEARCH_KEYMAP, curvecmp};
const DataSortedTable kDataLayers = {DATA_LAYER_TAB, DATA_LAYER_NUM, DATA_LAYER_CAPACITY, DLE_BYTES,
                                     DLE_REFS,       DATA_SEARCH_LAYER, layercmp};

uint32_t data_search(uint32_t search, uint32_t idOffset, uint32_t id, uint32_t base, uint32_t count,
                     uint32_t bytes, int32_t (*compare)(uint32_t, uint32_t)) {
  // The comparators take guest addresses, so the key has to be built in guest memory. Only the
  // part before the result cell is cleared; the cell is overwritten after the search.
  const uint32_t key = DATA_SEARCH_KEYS + search * DATA_SEARCH_BYTES;
  std::memset(guest_ptr<void>(key), 0, DATA_SEARCH_RESULT);
  put<uint16_t>(key + idOffset, uint16_t(id));
  const uint32_t found = sndBSearch(key, base, count, bytes, compare);
  put<uint32_t>(key + DATA_SEARCH_RESULT, found);
  return found;
}

// Writes the key's id at DTE_ID for layers as well, which relies on their records holding the id
// at the same byte.
uint32_t data_sorted_find(const DataSortedTable& t, uint32_t id) {
  return data_search(t.search, DTE_ID, id, t.base, u32(t.count), t.bytes, t.compare);
}

uint32_t data_sorted_insert(const DataSortedTable& t, uint32_t id, uint32_t* record) {
  const uint32_t n = u32(t.count);
  uint32_t i = 0;
  for (; i < n; ++i) {
    const uint32_t r = t.base + i * t.bytes;
    const uint16_t rid = u16(r + DTE_ID);
    if (rid == uint16_t(id)) {
      put<uint16_t>(r + t.refs, uint16_t(u16(r + t.refs) + 1));
      return 0;
    }
    if (rid > uint16_t(id)) break;
  }
  // Reached only for an absent id, so a full table still counts further references to the ids it
  // has.
  if (n >= t.capacity) return 0;
  const uint32_t r = t.base + i * t.bytes;
  std::memmove(guest_ptr<void>(r + t.bytes), guest_ptr<void>(r), (n - i) * t.bytes);
  // Clears what the shift left behind, so fields the caller does not fill read as zero.
  std::memset(guest_ptr<void>(r), 0, t.bytes);
  put<uint16_t>(r + DTE_ID, uint16_t(id));
  put<uint16_t>(r + t.refs, 1);
  put<uint32_t>(t.count, n + 1);
  *record = r;
  return 1;
}

uint32_t data_sorted_remove(const DataSortedTable& t, uint32_t id) {
  const uint32_t n = u32(t.count);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t r = t.base + i * t.bytes;
    if (u16(r + DTE_ID) != uint16_t(id)) continue;
    // A new record starts at one reference and is removed at zero.
    const uint16_t refs = uint16_t(u16(r + t.refs) - 1);
    put<uint16_t>(r + t.refs, refs);
    if (refs != 0) return 0;
    std::memmove(guest_ptr<void>(r), guest_ptr<void>(r + t.bytes), (n - 1 - i) * t.bytes);
    put<uint32_t>(t.count, n - 1);
    return 1;
  }
  return 0;
}

extern "C" {

// The address is written only for a new record, so inserting a present id again keeps the address
// given first.
uint32_t dataInsertKeymap(uint32_t id, uint32_t address) {
  uint32_t r = 0;
  if (!data_sorted_insert(kDataKeymaps, id, &r)) return 0;
  put<uint32_t>(r + DTE_ADDRESS, address);
  return 1;
}

uint32_t dataInsertCurve(uint32_t id, uint32_t address) {
  uint32_t r = 0;
  if (!data_sorted_insert(kDataCurves, id, &r)) return 0;
  put<uint32_t>(r + DTE_ADDRESS, address);
  return 1;
}

uint32_t dataInsertLayer(uint32_t id, uint32_t address, uint32_t layerCount) {
  uint32_t r = 0;
  if (!data_sorted_insert(kDataLayers, id, &r)) return 0;
  put<uint32_t>(r + DLE_ADDRESS, address);
  put<uint16_t>(r + DLE_COUNT, uint16_t(layerCount));
  return 1;
}

uint32_t dataRemoveKeymap(uint32_t id) { return data_sorted_remove(kDataKeymaps, id); }
uint32_t dataRemoveCurve(uint32_t id) { return data_sorted_remove(kDataCurves, id); }
uint32_t dataRemoveLayer(uint32_t id) { return data_sorted_remove(kDataLayers, id); }

uint32_t dataGetCurve(uint32_t id) {
  const uint32_t r = data_sorted_find(kDataCurves, id);
  return r ? u32(r + DTE_ADDRESS) : 0;
}

uint32_t dataGetKeymap(uint32_t id) {
  const uint32_t r = data_sorted_find(kDataKeymaps, id);
  return r ? u32(r + DTE_ADDRESS) : 0;
}

// Leaves the caller's count untouched when the id is absent.
uint32_t dataGetLayer(uint32_t id, uint16_t* count) {
  const uint32_t r = data_sorted_find(kDataLayers, id);
  if (!r) return 0;
  *count = u16(r + DLE_COUNT);
  return u32(r + DLE_ADDRESS);
}

}  // extern "C"
