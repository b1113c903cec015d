/*
 * Lets the real ring read run first and then converts the bytes it delivered, in place at the
 * destination. The open file's path and the offset tell the converter what the bytes are, and a
 * context carries the geometry entries and the text string count it may need. The real call's
 * result goes back unchanged on every path, so callers see no difference in status.
 */
#include <cstdio>
#include <cstring>

#include "pc_asset_endian.h"
#include "pc_asset_links.h"
#include "pc_asset_state.h"
#include "pc_guestmem.h"

namespace {
constexpr size_t kMaxGeoEntries = 4096;
}

// A direct read of part of a file, converted by the open file's path.
extern "C" int32_t __wrap_drive_ring_post_read(uint32_t reply, uint32_t handle, uint32_t offset, uint32_t length,
                                               uint32_t dest) {
  const int32_t r = __real_drive_ring_post_read(reply, handle, offset, length, dest);
  // The signed test also turns away lengths of 0x80000000 and above, which become negative as
  // int32_t.
  if (pc_asset_depth() > 0 || !dest || int32_t(length) <= 0) return r;
  char path[PC_ASSET_PATH_MAX + 1] = "";
  pc_asset_handle_path(handle, path, sizeof path);
  if (reply) {  // the bytes land later; the reader converts them
    if (pc_asset_trace())
      std::fprintf(stderr, "[pc_asset] ASYNC drive_ring_post_read '%s' off=0x%x sz=%d\n", path, offset, int32_t(length));
    return r;
  }
  if (r != 0 || !pc_asset_guest_range_ok(dest, length)) return r;  // nothing (trustworthy) arrived
  // Static, so that 4096 pointers do not sit on the stack; each converting call refills the table
  // before using it.
  static const uint8_t* entries[kMaxGeoEntries];
  PcAssetReadContext ctx;
  ctx.geo_entries = entries;
  ctx.geo_count = pc_asset_world_geo_entries(entries, kMaxGeoEntries);
  ctx.text_string_count = pc_asset_link_text_string_count ? pc_asset_link_text_string_count() : 0;
  const PcAssetResult res = pc_asset_convert_direct(path, offset, guest_ptr<uint8_t>(dest), length, ctx);
  if (res == PC_ASSET_CONVERTED && pc_asset_trace() && std::strncmp(path, "txt_", 4) == 0) {
    if (offset == 0)
      std::fprintf(stderr, "[pc_asset] DriveDirSeg '%s' converted\n", path);
    else
      std::fprintf(stderr, "[pc_asset] '%s' pool %u u16 offsets swapped (XOR stream raw)\n", path,
                   ctx.text_string_count);
  }
  if (res == PC_ASSET_UNHANDLED)
    std::fprintf(stderr, "[pc_asset] UNHANDLED direct drive_ring_post_read '%s' off=0x%x sz=%d dst=0x%08x\n", path,
                 offset, int32_t(length), dest);
  return r;
}
