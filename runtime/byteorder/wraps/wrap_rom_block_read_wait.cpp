/*
 * Waits for the real block read and then converts the delivered bytes in place, choosing by path
 * and offset. The real result is returned in every case; an unmatched or unhandled read only adds
 * a log line.
 */
#include <cstdio>

#include "pc_asset_endian.h"
#include "pc_asset_links.h"
#include "pc_asset_state.h"
#include "pc_guestmem.h"

namespace {
constexpr size_t kMaxGeoEntries = 4096;
}

// A direct block read, converted by the open file's path.
extern "C" int32_t __wrap_rom_block_read_wait(uint32_t handle, uint32_t offset, uint32_t length, uint32_t ram) {
  const int32_t r = __real_rom_block_read_wait(handle, offset, length, ram);
  // Only a read that returned 0 with a positive length and a valid guest range holds data to
  // convert.
  if (int32_t(length) <= 0 || !ram || r != 0 || !pc_asset_guest_range_ok(ram, length)) return r;
  char path[PC_ASSET_PATH_MAX + 1] = "";
  pc_asset_handle_path(handle, path, sizeof path);
  static const uint8_t* entries[kMaxGeoEntries];
  PcAssetReadContext ctx;
  ctx.geo_entries = entries;
  ctx.geo_count = pc_asset_world_geo_entries(entries, kMaxGeoEntries);
  const PcAssetResult res = pc_asset_convert_block(path, offset, guest_ptr<uint8_t>(ram), length, ctx);
  // The converter reports back through the context, so this is read after the call and apart from
  // its result.
  if (ctx.geo_unmatched)
    std::fprintf(stderr, "[pc_asset] WARN level/ogeo rom_block_read_wait unmatched off=0x%x sz=%d\n", offset,
                 int32_t(length));
  if (res == PC_ASSET_UNHANDLED)
    std::fprintf(stderr, "[pc_asset] UNHANDLED rom_block_read_wait '%s' off=0x%x sz=%d dst=0x%08x\n", path, offset,
                 int32_t(length), ram);
  return r;
}
