#include "pc_asset_endian.h"
#include "pc_asset_links.h"
#include "pc_guestmem.h"

// A decoded picture tile. A tile of a registered padded grid is rebuilt with
// its borders; any other is decoded as it is. The decoder stores its 16-bit
// texels in host order, while the texture region holds texels in the RDP's
// byte order (most significant byte first, as the texel upload writes them),
// so 16-bit tiles are swapped here. Decoding costs virtual CPU time when
// asked.
extern "C" int32_t __wrap_jpeg_decode_tile(uint32_t context, uint32_t dst, int32_t tmem_layout) {
  if (!context || !pc_asset_guest_range_ok(context, 4)) return __real_jpeg_decode_tile(context, dst, tmem_layout);
  const uint8_t* c = guest_ptr<const uint8_t>(context);
  const uint64_t texels = uint64_t(c[0]) * c[1];
  const bool sixteen_bit = c[3] == TEXREC_KIND_TILE;
  int32_t r = 0;
  if (!(tmem_layout && dst && pc_asset_tilepad_decode(context, dst, tmem_layout, &r))) {
    r = __real_jpeg_decode_tile(context, dst, tmem_layout);
    if (r == 1 && sixteen_bit && dst && pc_asset_guest_range_ok(dst, 2 * texels))
      pc_asset_swap_texels(guest_ptr<uint16_t>(dst), size_t(texels));
  }
  pc_asset_charge(texels, PcSwitch::QAVO_JPEGCHARGE_K, 6300);
  return r;
}
