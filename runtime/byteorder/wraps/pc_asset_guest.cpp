/*
 * Reads the game's memory to tell the asset conversion which file an open handle stands for and
 * where the world's geometry entries lie. Addresses found in guest cells pass the range check
 * before the directory and geometry tables are walked. Rebuilt paths go into the shared path
 * cache, so the directory walk runs only on a miss. The trace switch and the decoding time charge
 * live here too.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drive_cells.h"
#include "pc_asset_links.h"
#include "pc_asset_state.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_vtime.h"
#include "pc_switches.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
uint8_t u8(uint32_t a) { return *guest_ptr<uint8_t>(a); }
uint16_t u16(uint32_t a) { return *guest_ptr<uint16_t>(a); }

constexpr int kMaxLevels = 8;
}  // namespace

bool pc_asset_guest_range_ok(uint32_t addr, uint64_t length) {
  // Added in 64 bits so the end can't wrap: 0xFFFFFFF0 + 0x20 would otherwise come out as 0x10 and
  // could pass.
  const uint64_t end = uint64_t(addr) + length;
  auto inside = [&](uint64_t lo, uint64_t size) { return addr >= lo && end <= lo + size; };
  return inside(PC_KUSEG_BASE, PC_KUSEG_SIZE) || inside(PC_KSEG0_BASE, PC_RDRAM_SIZE) ||
         inside(PC_KSEG1_BASE, PC_RDRAM_SIZE);
}

namespace {
bool in_ram(uint32_t a, uint64_t n) { return pc_asset_guest_range_ok(a, n); }
}  // namespace

bool pc_asset_handle_path(uint32_t handle, char* out, size_t out_size) {
  if (handle >= DRIVE_HANDLES) return false;
  const uint32_t h = DRIVE_HANDLE_TABLE + HANDLE_BYTES * handle;
  if (!u8(h + HANDLE_OPEN)) return false;
  const uint32_t target = ld(h + HANDLE_NODE), m = DRIVE_SLOT_ENTRIES + MOUNT_BYTES * (ld(h + HANDLE_MOUNT) & 1);
  const uint32_t dir = ld(m + MOUNT_DIRECTORY), nodes = ld(m + MOUNT_NODES);
  // The key holds directory and node besides the handle, so a reused handle doesn't return the old
  // path.
  if (pc_asset_path_get(handle, dir, target, out, out_size)) return true;
  if (!dir || !in_ram(dir, uint64_t(nodes) * NODE_BYTES)) return false;
  // Walk the depth-first directory from its start, keeping the chain of
  // directories that enclose the current node.
  uint32_t chain[kMaxLevels], ends[kMaxLevels];
  int depth = 0;
  for (uint32_t i = 0; i < nodes; ++i) {
    while (depth > 0 && i >= ends[depth - 1]) --depth;
    const uint32_t node = dir + NODE_BYTES * i;
    if (node == target) {
      std::string path;
      for (int d = 0; d < depth; ++d) {
        path.append(guest_ptr<const char>(chain[d] + NODE_NAME), strnlen(guest_ptr<const char>(chain[d] + NODE_NAME), 16));
        path += '/';
      }
      // A name that fills all 16 bytes has no terminator, hence the bounded length.
      path.append(guest_ptr<const char>(node + NODE_NAME), strnlen(guest_ptr<const char>(node + NODE_NAME), 16));
      if (path.size() > PC_ASSET_PATH_MAX) path.resize(PC_ASSET_PATH_MAX);
      pc_asset_path_put(handle, dir, target, path.c_str());
      std::snprintf(out, out_size, "%s", path.c_str());
      return true;
    }
    if ((u8(node + NODE_FLAGS) & NODE_FLAG_DIR) && depth < kMaxLevels) {
      const uint32_t subtree = u16(node + NODE_SUBTREE) / NODE_BYTES;
      if (subtree == 0) return false;
      chain[depth] = node;
      // The subtree counts the directory itself: at index 4 with 3 nodes it encloses up to 6 and
      // is dropped at 7. A count of 0 can't be valid, so it ends the search.
      ends[depth] = i + subtree;
      ++depth;
    }
  }
  return false;
}

size_t pc_asset_world_geo_entries(const uint8_t** out, size_t capacity) {
  const uint32_t world = ld(PC_ASSET_WORLD_PTR);
  if (!world || !in_ram(world, 256)) return 0;
  const uint32_t table = ld(world + PC_ASSET_WORLD_GEO_TABLE);
  const uint32_t count = u16(world + PC_ASSET_WORLD_GEO_COUNT);
  if (!table || !in_ram(table, 16)) return 0;
  const uint32_t index = ld(table + 8), base = ld(table + 12);
  if (!in_ram(index, uint64_t(count) * 2)) return 0;
  size_t n = 0;
  for (uint32_t i = 0; i < count && n < capacity; ++i) {
    const uint32_t e = base + u16(index + 2 * i);
    // Requires the 34-byte head and 64 descriptors of 22 bytes to be readable. Other entries are
    // skipped, so fewer than count may be returned.
    if (in_ram(e, 34 + 22 * 64)) out[n++] = guest_ptr<const uint8_t>(e);
  }
  return n;
}

bool pc_asset_trace(void) { return pc_switch_on(PcSwitch::PC_ASSET_TRACE); }

void pc_asset_charge(uint64_t units, PcSwitch k_switch, uint64_t k_default) {
  if (!units || !pc_switch_on(PcSwitch::QAVO_DECOMPCHARGE)) return;
  uint64_t k = k_default;
  if (const char* t = pc_switch_text(k_switch)) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(t, &end, 0);
    // Text without a number keeps the default.
    if (end != t) k = v;
  }
  // k is in thousandths: 500 units at 2000 charge 1000.
  pc_hle_charge_add(units * k / 1000);
}
