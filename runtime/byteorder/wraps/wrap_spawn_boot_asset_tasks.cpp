#include <cstdio>

#include "drive_cells.h"
#include "pc_asset_endian.h"
#include "pc_asset_links.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

// The drive start reads the volume table; its two words per entry arrive
// big-endian.
extern "C" void __wrap_spawn_boot_asset_tasks(void) {
  __real_spawn_boot_asset_tasks();
  const uint32_t table = pc_hle_guest_load32(DRIVE_DIR_TABLE_BASE);
  const uint32_t count = pc_hle_guest_load32(DRIVE_DIR_ENTRY_COUNT);
  if (!table || count > 64 || !pc_asset_guest_range_ok(table, uint64_t(count) * DIRENT_BYTES)) return;
  pc_asset_convert_volume_table(guest_ptr<uint8_t>(table), size_t(count) * DIRENT_BYTES);
  if (pc_asset_trace())
    std::fprintf(stderr, "[pc_asset] volume table converted: %u entries at 0x%08x\n", count, table);
}
