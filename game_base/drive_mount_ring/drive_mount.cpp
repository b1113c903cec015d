/*
 * Loads the volume table into the heap and mounts volumes from it by copying their directories out
 * of the cartridge. drive_volume_table_read has to run first, because drive_mount_load takes the
 * table address, entry count and data base from the cells it fills. A mount goes from table entry
 * to volume header to directory, checking each range before it fills a slot record. Release undoes
 * this by closing the slot's handles and freeing the directory copy.
 */
#include <cstdio>
#include <cstring>

#include "drive_mount.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint8_t& byte_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }
uint32_t mount(uint32_t slot) { return DRIVE_SLOT_ENTRIES + MOUNT_BYTES * slot; }
uint32_t handle_rec(uint32_t h) { return DRIVE_HANDLE_TABLE + HANDLE_BYTES * h; }
// Handles are closed before the directory is freed because they refer to nodes by address.
// Clearing MOUNT_MOUNTED makes a second release a no-op instead of a double free.
void unmount_one(uint32_t slot) {
  const uint32_t m = mount(slot);
  if (!byte_at(m + MOUNT_MOUNTED)) return;
  for (uint32_t h = 0; h < DRIVE_HANDLES; ++h)
    if (byte_at(handle_rec(h) + HANDLE_OPEN) && ld(handle_rec(h) + HANDLE_MOUNT) == slot)
      byte_at(handle_rec(h) + HANDLE_OPEN) = 0;
  heap_free(ld(m + MOUNT_DIRECTORY));
  st(m + MOUNT_DIRECTORY, 0);
  byte_at(m + MOUNT_MOUNTED) = 0;
}
}  // namespace

extern "C" {

void drive_volume_table_read(void) {
  // 64 / 32 gives two entries.
  st(DRIVE_DIR_ENTRY_COUNT, DRIVE_VOLUME_TABLE_BYTES / DIRENT_BYTES);
  st(DRIVE_BLOB_DATA_BASE, DRIVE_DATA_BASE_CART);
  const uint32_t table = heap_alloc(DRIVE_VOLUME_TABLE_BYTES, 0x80);
  st(DRIVE_DIR_TABLE_BASE, table);
  if (!table) {
    std::fprintf(stderr, "[drive] no heap for the volume table\n");
    return;
  }
  std::memset(guest_ptr<void>(table), 0, DRIVE_VOLUME_TABLE_BYTES);
  if (drive_dma_slot_request_then_remainder_pump(DRIVE_VOLUME_TABLE_CART, table, DRIVE_VOLUME_TABLE_BYTES) != 0)
    return;  // an empty table: no volume mounts
}

int32_t drive_mount_load(uint32_t name) {
  const uint32_t table = ld(DRIVE_DIR_TABLE_BASE);
  const char* wanted = guest_ptr<const char>(name);
  int32_t volume = -1;
  // The length test refuses names of 24 or more characters, which strncmp alone would accept on
  // their first 24. The loop does not stop at a hit, so of two equal names the later entry wins. A
  // null table skips the loop and ends as an unknown name.
  for (uint32_t v = 0; table && v < ld(DRIVE_DIR_ENTRY_COUNT) && v < 2; ++v)
    if (strncmp(guest_ptr<const char>(table + DIRENT_BYTES * v), wanted, 24) == 0 && strnlen(wanted, 25) < 24)
      volume = int32_t(v);
  if (volume < 0) {
    std::fprintf(stderr, "[drive] mount: no volume named \"%.24s\" in the volume table\n", wanted);
    return -1;
  }
  const uint32_t slot = !byte_at(mount(0) + MOUNT_MOUNTED) ? 0 : !byte_at(mount(1) + MOUNT_MOUNTED) ? 1 : 2;
  if (slot == 2) {
    std::fprintf(stderr, "[drive] mount: both mount slots are taken; \"%.24s\" not mounted\n", wanted);
    return -1;
  }
  const uint32_t entry = table + DIRENT_BYTES * uint32_t(volume);
  // An entry marked as having no directory gets the free slot's number, but the slot stays
  // unmounted.
  if (ld(entry + DIRENT_NO_DIRECTORY)) return int32_t(slot);
  const uint32_t base = ld(DRIVE_BLOB_DATA_BASE) + ld(entry + DIRENT_HEADER_OFFSET);
  const uint32_t header = heap_alloc(8, 0x08);
  if (!header) {
    std::fprintf(stderr, "[drive] mount: no heap for a volume header\n");
    return -1;
  }
  // A base below the data base means the 32-bit addition wrapped.
  if (base < ld(DRIVE_BLOB_DATA_BASE) || drive_dma_slot_request_then_remainder_pump(base, header, 8) != 0) {
    std::fprintf(stderr, "[drive] mount: the header of \"%.24s\" lies outside the cartridge\n", wanted);
    heap_free(header);
    return -1;
  }
  // The header is two words: the directory's offset from the volume base and its size in bytes,
  // whose top bit is dropped. A size word of 0xFFFFFFE0 becomes 0x7FFFFFE0.
  const uint32_t dir_offset = ld(header), size = ld(header + 4) & 0x7FFFFFFFu;
  heap_free(header);
  const uint32_t nodes = size >> 5;
  const uint64_t dir_cart = uint64_t(base) + dir_offset;
  // The range is checked before the allocation, so a bad size never reaches the heap. A size under
  // 32 bytes gives 0 nodes and is refused too.
  if (nodes == 0 || dir_cart > 0xFFFFFFFFu || !drive_cart_range_ok(uint32_t(dir_cart), size)) {
    std::fprintf(stderr, "[drive] mount: the directory of \"%.24s\" (%u bytes at +0x%x) lies outside the cartridge\n",
                 wanted, size, dir_offset);
    return -1;
  }
  const uint32_t dir = heap_alloc(size, 0x08);
  if (!dir) {
    std::fprintf(stderr, "[drive] mount: no heap for a directory of %u bytes\n", size);
    return -1;
  }
  const uint32_t m = mount(slot);
  // Clearing the record also empties its current path, so lookups on a fresh mount start at the
  // root.
  std::memset(guest_ptr<void>(m), 0, MOUNT_BYTES);
  st(m + MOUNT_NODES, nodes);
  st(m + MOUNT_DIRECTORY, dir);
  st(m + MOUNT_BASE, base);
  byte_at(m + MOUNT_MOUNTED) = 1;
  drive_dma_slot_request_then_remainder_pump(uint32_t(dir_cart), dir, size);
  return int32_t(slot);
}

// A slot number other than -1, 0 or 1 does nothing and still returns 1.
uint32_t drive_mount_release(int32_t slot) {
  if (slot == -1) {
    unmount_one(0);
    unmount_one(1);
  } else if (slot == 0 || slot == 1) {
    unmount_one(uint32_t(slot));
  }
  return 1;
}
}
