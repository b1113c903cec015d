/*
 * Runs the real pump for a drive DMA slot, then converts what landed in guest memory if the slot's
 * recorded request shows it to be a volume header or a mount's directory. Other data stays as it
 * arrived.
 */
#include <cstdio>

#include "drive_cells.h"
#include "pc_asset_endian.h"
#include "pc_asset_links.h"
#include "pc_asset_state.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }

// A volume header: 8 bytes from the data base plus a volume's header offset.
bool is_volume_header(const PcAssetDmaRecord& r, uint32_t* volume) {
  if (r.length != 8) return false;
  const uint32_t table = ld(DRIVE_DIR_TABLE_BASE), count = ld(DRIVE_DIR_ENTRY_COUNT);
  if (!table || count > 64 || !pc_asset_guest_range_ok(table, uint64_t(count) * DIRENT_BYTES)) return false;
  // A header matches by its cart address: data base 0x1000 plus header offset 0x40 matches a read
  // from 0x1040.
  for (uint32_t v = 0; v < count; ++v)
    if (ld(DRIVE_BLOB_DATA_BASE) + ld(table + DIRENT_BYTES * v + DIRENT_HEADER_OFFSET) == r.cart) {
      *volume = v;
      return true;
    }
  return false;
}
}  // namespace

// What a drive DMA slot brought: a volume header or a mount's directory.
extern "C" void __wrap_drive_dma_remainder_chunk_pump(uint32_t slot) {
  // The real pump goes first, as the conversion works in place on what it leaves in memory.
  __real_drive_dma_remainder_chunk_pump(slot);
  PcAssetDmaRecord r;
  if (!pc_asset_dma_take(slot, &r) || !pc_asset_guest_range_ok(r.ram, r.length)) return;
  uint32_t volume = 0;
  if (is_volume_header(r, &volume)) {
    pc_asset_convert_volume_header(guest_ptr<uint8_t>(r.ram), 8);
    if (pc_asset_trace())
      std::fprintf(stderr, "[pc_asset] volume header '%.24s' dir=0x%x size=0x%x\n",
                   guest_ptr<const char>(ld(DRIVE_DIR_TABLE_BASE) + DIRENT_BYTES * volume), ld(r.ram),
                   ld(r.ram + 4) & 0x7FFFFFFFu);
    return;
  }
  for (uint32_t m = 0; m < DRIVE_MOUNT_SLOTS; ++m) {
    const uint32_t mount = DRIVE_SLOT_ENTRIES + MOUNT_BYTES * m;
    // The product is taken in 64 bits so a huge node count cannot wrap round to the request's
    // length.
    if (ld(mount + MOUNT_DIRECTORY) == r.ram && uint64_t(ld(mount + MOUNT_NODES)) * NODE_BYTES == r.length) {
      pc_asset_convert_directory(guest_ptr<uint8_t>(r.ram), r.length);
      if (pc_asset_trace())
        std::fprintf(stderr, "[pc_asset] directory of mount %u: %u nodes at 0x%08x\n", m, r.length / NODE_BYTES,
                     r.ram);
      // Stopping at the first match keeps a directory shared by two mounts from being converted
      // twice.
      return;
    }
  }
}
