// Effect tables, in registration order; the first table holding an effect
// id answers for it.
#include <cstring>

#include "hw_guest.h"
#include "snd_data.h"
#include "snd_guest.h"
#include "snd_data_sorted.h"

using namespace hwmem;

namespace {
uint32_t group_addr(uint32_t i) { return DATA_FX_GROUPS + i * DFG_BYTES; }
}  // namespace

extern "C" {

uint32_t dataInsertFX(uint32_t groupId, uint32_t entries, uint32_t count) {
  const uint32_t n = u32(DATA_FX_GROUP_NUM);
  if (n >= DATA_FX_CAPACITY) return 0;
  for (uint32_t i = 0; i < n; ++i)
    if (u16(group_addr(i) + DFG_ID) == uint16_t(groupId)) return 0;
  count &= 0xFFFF;
  // The table lies in the project file: its entries are written below, so
  // they must lie inside the block the file was loaded into.
  if (!snd_file_has(snd_file_of(entries), entries, uint64_t(count) * FXE_BYTES)) {
    static bool told = false;
    snd_report_once(&told, "effect table at 0x%08x (%u entries) of group %u runs past its file: not registered",
                    entries, count, groupId);
    return 0;
  }
  for (uint32_t k = 0; k < count; ++k) put<uint8_t>(entries + k * FXE_BYTES + FXE_VOLUME_GROUP, FX_DEFAULT_VOLUME_GROUP);
  const uint32_t g = group_addr(n);
  put<uint16_t>(g + DFG_ID, uint16_t(groupId));
  put<uint16_t>(g + DFG_COUNT, uint16_t(count));
  put<uint32_t>(g + DFG_ENTRIES, entries);
  put<uint32_t>(DATA_FX_GROUP_NUM, n + 1);
  return 1;
}

uint32_t dataRemoveFX(uint32_t groupId) {
  const uint32_t n = u32(DATA_FX_GROUP_NUM);
  for (uint32_t i = 0; i < n; ++i) {
    if (u16(group_addr(i) + DFG_ID) != uint16_t(groupId)) continue;
    std::memmove(guest_ptr<void>(group_addr(i)), guest_ptr<void>(group_addr(i + 1)), (n - 1 - i) * DFG_BYTES);
    put<uint32_t>(DATA_FX_GROUP_NUM, n - 1);
    return 1;
  }
  return 0;
}

uint32_t dataGetFX(uint32_t fxId) {
  const uint32_t n = u32(DATA_FX_GROUP_NUM);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t g = group_addr(i);
    const uint32_t e = data_search(DATA_SEARCH_FX, FXE_ID, fxId, u32(g + DFG_ENTRIES), u16(g + DFG_COUNT), FXE_BYTES,
                                   fxcmp);
    if (e) return e;
  }
  return 0;
}

}  // extern "C"
