#include "bundle_fakes.h"

#include <cstring>

#include "pc_asset_links.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

// A stand-in for the front end's bundle builder: a zeroed bundle whose front
// and back tiles have their own texture records and quads; it emits its
// render records itself, as the real one does.
BundleCalls g_bundle;

extern "C" uint32_t scene_bundle_build(uint32_t, uint32_t, uint32_t W, uint32_t H, uint32_t w, uint32_t h,
                                       uint32_t emit, uint32_t) {
  ++g_bundle.builds;
  g_bundle.last_emit = emit;
  std::memset(guest_ptr<void>(kBundle), 0, BUNDLE_BYTES);
  const uint32_t tiles = (W / w) * (H / h);
  for (uint32_t t = 0; t < tiles && t < BUNDLE_QUADS; ++t) {
    for (uint32_t side = 0; side < 2; ++side) {
      const uint16_t id = uint16_t(side * 108 + t);
      *guest_ptr<uint16_t>(kBundle + (side ? BUNDLE_BACK_IDS : BUNDLE_FRONT_IDS) + 2 * t) = id;
      *guest_ptr<uint16_t>(kTexmat + 4 * id + 2) = id;
      std::memset(guest_ptr<void>(kRecords + TEXREC_BYTES * id), 0, TEXREC_BYTES);
      pc_hle_guest_store32(kRecords + TEXREC_BYTES * id, TEXREC_KIND_TILE);
      const uint32_t quad = kBundle + (side ? BUNDLE_BACK_QUADS : BUNDLE_FRONT_QUADS) + BUNDLE_QUAD_BYTES * t;
      *guest_ptr<uint16_t>(quad + BUNDLE_QUAD_TEXTURE) = id;
      const uint16_t coords[8] = {0, 0, 0, 0x1000, 0x1000, 0x1000, 0x1000, 0};
      std::memcpy(guest_ptr<void>(quad + BUNDLE_QUAD_COORDS), coords, 16);
    }
  }
  for (uint32_t n = 0; n < BUNDLE_RENDER_NODE_COUNT; ++n) record_emit_driver(kBundle + BUNDLE_RENDER_NODES + 68 * n);
  return kBundle;
}

