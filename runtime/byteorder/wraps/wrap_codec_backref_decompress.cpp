#include "pc_asset_endian.h"
#include "pc_asset_links.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

// A decompressed block: one thing record when it lands in the world's thing
// area, else 16-bit words. The size is the stream's own 24-bit header.
extern "C" int32_t __wrap_codec_backref_decompress(uint32_t src, uint32_t src_end, uint32_t dst, uint32_t dst_end) {
  uint32_t n = 0;
  if (src && pc_asset_guest_range_ok(src, 3)) {
    const uint8_t* s = guest_ptr<const uint8_t>(src);
    n = uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
  }
  const int32_t r = __real_codec_backref_decompress(src, src_end, dst, dst_end);
  pc_asset_charge(n, PcSwitch::QAVO_CODECCHARGE_K, 100);
  if (!dst || r != 0) return r;
  if (pc_asset_link_hud_scratch_buffer && src == pc_asset_link_hud_scratch_buffer()) return r;
  const uint32_t world = pc_asset_guest_range_ok(PC_ASSET_WORLD_PTR, 4) ? pc_hle_guest_load32(PC_ASSET_WORLD_PTR) : 0;
  const uint32_t things = world && pc_asset_guest_range_ok(world, 256) ? pc_hle_guest_load32(world + PC_ASSET_WORLD_THINGS) : 0;
  const bool thing = things && dst >= things && dst < things + PC_ASSET_WORLD_THING_BYTES;
  if (n == 0 || !pc_asset_guest_range_ok(dst, n)) return r;
  pc_asset_convert_decompressed(guest_ptr<uint8_t>(dst), n, thing);
  return r;
}
