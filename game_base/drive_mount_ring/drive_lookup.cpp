/*
 * Resolves slash-separated paths against the node array of a mounted volume, and reads raw bytes
 * of an open handle straight from the cartridge. The walk in dir_tree_find_entry_by_name is the
 * base: the slot search and the size queries call it and pass on its 0 for a miss. The direct read
 * starts from a handle record instead, turns it into a cartridge address and blocks on one PI DMA.
 * Lookups need a mounted slot with its directory in memory, and the mount and handle tables are
 * only read here.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "drive_mount.h"
#include "osevent.h"
#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pimgr.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
uint8_t& byte_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }
uint32_t mount(uint32_t slot) { return DRIVE_SLOT_ENTRIES + MOUNT_BYTES * slot; }
uint32_t handle_rec(uint32_t h) { return DRIVE_HANDLE_TABLE + HANDLE_BYTES * h; }
constexpr size_t kPathMax = 256;  // longer paths are refused

// The lengths must agree before the bytes are compared, so "map" does not match a node named
// "mapx" (3 against 4).
bool name_is(uint32_t node, const std::string& component) {
  const char* name = guest_ptr<const char>(node + NODE_NAME);
  const size_t len = strnlen(name, NODE_NAME_MAX);  // 16 characters carry no terminator
  return component.size() == len && std::memcmp(name, component.data(), len) == 0;
}
}  // namespace

uint32_t drive_node_loaded_size(uint32_t node) {
  return (byte_at(node + NODE_FLAGS) & NODE_FLAG_RAW_SIZED) ? ld(node + NODE_STORED) : ld(node + NODE_SIZE);
}

// The NODE_STORED_RAW mark takes the place of a stored size, so such a node's length comes from
// NODE_SIZE; a flagged node holds its real length in NODE_STORED.
bool drive_node_is_raw(uint32_t node) {
  return ld(node + NODE_STORED) == NODE_STORED_RAW || (byte_at(node + NODE_FLAGS) & NODE_FLAG_RAW_SIZED);
}

extern "C" {

uint32_t dir_tree_find_entry_by_name(int32_t slot, uint32_t path) {
  if (slot != 0 && slot != 1) return 0;
  const uint32_t m = mount(uint32_t(slot));
  if (!byte_at(m + MOUNT_MOUNTED) || !ld(m + MOUNT_DIRECTORY)) return 0;
  const char* p = guest_ptr<const char>(path);
  // Scanning one character past the limit tells a path of exactly 256 characters from a longer one
  // without reading further.
  const size_t plen = strnlen(p, kPathMax + 1);
  if (plen > kPathMax) {
    std::fprintf(stderr, "[drive] lookup: a path longer than %zu characters\n", kPathMax);
    return 0;
  }
  std::string full(guest_ptr<const char>(m + MOUNT_PATH), strnlen(guest_ptr<const char>(m + MOUNT_PATH), MOUNT_PATH_MAX));
  if (!full.empty() && full.back() != '/') full += '/';
  full.append(p, plen);
  // With a slash after the last component too, next_component needs no special case for the end. A
  // mount path "levels/one" and the path "map" give "levels/one/map/", which splits into "levels",
  // "one" and "map".
  full += '/';

  size_t at = 0;
  auto next_component = [&](std::string* out) {
    const size_t slash = full.find('/', at);
    if (slash == std::string::npos) return false;
    *out = full.substr(at, slash - at);
    at = slash + 1;
    return true;
  };
  std::string component;
  next_component(&component);
  uint32_t node = ld(m + MOUNT_DIRECTORY);
  uint32_t n = ld(m + MOUNT_NODES);
  while (n > 0) {
    const bool dir = byte_at(node + NODE_FLAGS) & NODE_FLAG_DIR;
    // The subtree field counts bytes and includes the directory itself: 96 / 32 = 3 nodes, the
    // directory and two below it.
    const uint32_t subtree = dir ? uint32_t(*guest_ptr<uint16_t>(node + NODE_SUBTREE)) / NODE_BYTES : 1;
    // A subtree of 0 would leave node and n unchanged and loop forever; one larger than n would
    // wrap the unsigned count when subtracted.
    if (dir && (subtree == 0 || subtree > n)) {
      std::fprintf(stderr, "[drive] lookup: directory node \"%.16s\" has a subtree of %u nodes where %u remain\n",
                   guest_ptr<const char>(node + NODE_NAME), subtree, n);
      return 0;
    }
    if (!name_is(node, component)) {
      node += NODE_BYTES * subtree;
      n -= subtree;
      continue;
    }
    // A matching file ends the walk at once, even with components left over, so "big.z/more" finds
    // big.z.
    if (!dir) return node;
    if (!next_component(&component)) return 0;  // the path names a directory
    // Descending narrows n to the directory's own contents, so the walk never returns to the
    // siblings of a directory whose name matched.
    node += NODE_BYTES;
    n = subtree - 1;
  }
  return 0;
}

uint32_t find_drive_entry(uint32_t slot_cell, uint32_t path) {
  const int32_t slot = int32_t(ld(slot_cell));
  if (slot != -1) return dir_tree_find_entry_by_name(slot, path);
  for (int32_t v = 0; v < 2; ++v) {
    if (!byte_at(mount(uint32_t(v)) + MOUNT_MOUNTED)) continue;
    if (const uint32_t node = dir_tree_find_entry_by_name(v, path)) {
      // Only a hit is written back. After a miss the cell still holds -1, and the next call
      // searches both volumes again.
      pc_hle_guest_store32(slot_cell, uint32_t(v));
      return node;
    }
  }
  return 0;
}

// Takes the slot by value, so unlike find_drive_entry it does not report which volume matched. A
// result of 0 means either no such file or a file of size 0.
uint32_t drive_entry_stored_size(int32_t slot, uint32_t path) {
  uint32_t found = 0;
  if (slot != -1) {
    found = dir_tree_find_entry_by_name(slot, path);
  } else {
    for (int32_t v = 0; v < 2 && !found; ++v) found = dir_tree_find_entry_by_name(v, path);
  }
  return found ? drive_node_loaded_size(found) : 0;
}

uint32_t drive_entry_size_field_select(int32_t slot, uint32_t path) { return drive_entry_stored_size(slot, path); }

uint32_t drive_handle_position_compute(uint32_t handle) {
  if (handle >= DRIVE_HANDLES || !byte_at(handle_rec(handle) + HANDLE_OPEN)) return 0;
  const uint32_t h = handle_rec(handle);
  // The mask keeps the slot index at 0 or 1. The node's data offset counts from the volume's base:
  // 0xB0200000 + 0x400 gives 0xB0200400.
  return ld(mount(ld(h + HANDLE_MOUNT) & 1) + MOUNT_BASE) + ld(ld(h + HANDLE_NODE) + NODE_DATA);
}

uint32_t drive_handle_position_forward(uint32_t handle) { return drive_handle_position_compute(handle); }

int32_t rom_block_read_wait(uint32_t handle, uint32_t offset, uint32_t length, uint32_t ram) {
  const uint32_t position = drive_handle_position_compute(handle);
  // Summed in 64 bits so that a large offset is refused instead of wrapping: 0xB0200000 +
  // 0x60000000 is 0x110200000, above the 32-bit limit.
  const uint64_t cart = uint64_t(position) + offset;
  if (!position || length == 0 || cart > 0xFFFFFFFFu || !drive_cart_range_ok(uint32_t(cart), length) ||
      !drive_ram_range_ok(ram, length)) {
    std::fprintf(stderr, "[drive] direct read of %u bytes at +%u of handle %u refused\n", length, offset, handle);
    return -1;
  }
  // Invalidating discards whole 16-byte cache lines, so a partly covered last line is written back
  // first to keep its neighbours' bytes. For an aligned buffer and length 0x28 that is the line at
  // ram + 0x20.
  if (length & 0xF) osWritebackDCache(ram + (length & ~0xFu), 16);
  osInvalDCache(ram, int32_t(length));
  osPiStartDma(DRIVE_DIRECT_IO_MSG, 0, 0, uint32_t(cart), ram, length, DRIVE_DIRECT_DONE_QUEUE);
  osRecvMesg(DRIVE_DIRECT_DONE_QUEUE, 0, PC_OS_MESG_BLOCK);
  return 0;
}
}
