#include "pc_asset_links.h"
#include "pc_guestmem.h"

// A decoded picture tile. The project's decoder already stores its 16-bit
// texels in host order, so nothing is swapped here (a swap would turn them
// back); decoding costs virtual CPU time when asked for.
extern "C" int32_t __wrap_jpeg_decode_tile(uint32_t context, uint32_t dst, int32_t tmem_layout) {
  const int32_t r = __real_jpeg_decode_tile(context, dst, tmem_layout);
  if (!context || !pc_asset_guest_range_ok(context, 4)) return r;
  const uint8_t* c = guest_ptr<const uint8_t>(context);
  pc_asset_charge(uint64_t(c[0]) * c[1], PcSwitch::QAVO_JPEGCHARGE_K, 6300);
  return r;
}
