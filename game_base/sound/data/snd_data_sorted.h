// The sorted, reference-counted tables of curves, keymaps and layers share
// one shape: a guest array of fixed-size records with the 16-bit id at byte
// 4 and a 16-bit reference count, and a 32-bit count cell.
#pragma once
#include <cstdint>

struct DataSortedTable {
  uint32_t base;      // first record
  uint32_t count;     // u32 count cell
  uint32_t capacity;  // records
  uint32_t bytes;     // record size
  uint32_t refs;      // offset of the u16 reference count
  uint32_t search;    // DATA_SEARCH_* block of its lookups
  int32_t (*compare)(uint32_t, uint32_t);
};

extern const DataSortedTable kDataCurves, kDataKeymaps, kDataLayers;

// Inserts `id` before the first larger id with reference count 1 and returns
// its record, or raises the count of a present id; 0 when full or present.
uint32_t data_sorted_insert(const DataSortedTable& t, uint32_t id, uint32_t* record);
// Drops one reference; 1 when the record was removed.
uint32_t data_sorted_remove(const DataSortedTable& t, uint32_t id);
// The record of `id`, or 0, by binary search.
uint32_t data_sorted_find(const DataSortedTable& t, uint32_t id);
// Binary search for a 16-bit id at `idOffset` of a record-shaped key in
// search block `search`; the result is kept in the block.
uint32_t data_search(uint32_t search, uint32_t idOffset, uint32_t id, uint32_t base, uint32_t count,
                     uint32_t bytes, int32_t (*compare)(uint32_t, uint32_t));
