// The no-controller notice: one 2-D layer, scaled to the screen, whose
// colour pulses with the game clock.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "flow.h"
#include "flow_seams.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace {

// Word fields go through the guest store call; float, 16-bit and byte fields are written in place
// through guest_ptr.
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

// One colour channel cut to a byte; values outside 0..255 are held at the edge.
uint32_t channel(float v) {
  // The negated test also turns a NaN into 0, so the integer conversion below gets a number
  // between 0 and 255.
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255u : uint32_t(int32_t(v));
}

uint32_t make_layer() {
  const uint32_t layer = heap_alloc(LAYER_BYTES, 0);
  if (!layer) {
    std::fprintf(stderr, "[flow] no-controller notice: the heap has no %u bytes for its layer\n",
                 unsigned(LAYER_BYTES));
    return 0;
  }
  std::memset(guest_ptr<void>(layer), 0, LAYER_BYTES);
  const int16_t texture = tex_desc_load_register(FLOW_NOTICE_TEXTURE_NAME, 0, 0x20000000u);
  st(layer + LAYER_FLAGS, 0x00010001u);
  // The pointer leads back into the layer itself, to the texture handle written just below.
  st(layer + LAYER_TILES, layer + LAYER_TEXTURE);
  *guest_ptr<int16_t>(layer + LAYER_TEXTURE) = texture;
  st(layer + LAYER_WORD16, 643);
  *guest_ptr<int16_t>(layer + LAYER_WORD56) = 1276;
  *guest_ptr<uint8_t>(layer + LAYER_BYTE58) = 64;
  return layer;
}

}  // namespace

extern "C" {

uint32_t player_ctx_queue_slot_alloc_init(void) { return make_layer(); }

void no_controller_overlay_prepend(uint32_t holder, float alpha) {
  if (!*guest_ptr<uint8_t>(FLOW_NO_CONTROLLER)) return;
  uint32_t layer = pc_hle_guest_load32(FLOW_NOTICE_LAYER);
  if (!layer) {
    layer = make_layer();
    if (!layer) return;
    // Later calls find the layer here and reuse it; when make_layer fails the cell stays 0 and the
    // next call tries again.
    st(FLOW_NOTICE_LAYER, layer);
  }
  const int16_t* mode = guest_ptr<int16_t>(FLOW_MODE_RECORD);
  const uint16_t* extras = guest_ptr<uint16_t>(FLOW_MODE_RECORD + MODE_EXTRA_ABOVE);
  const float sx = float(mode[MODE_WIDTH / 2]) / 640.0f;
  const float sy = float(int32_t(mode[MODE_HEIGHT / 2]) + extras[0] + extras[1]) / 480.0f;
  *guest_ptr<float>(layer + LAYER_SCALE_X) = sx;
  *guest_ptr<float>(layer + LAYER_SCALE_Y) = sy;
  *guest_ptr<float>(layer + LAYER_X) = sx * 140.8f;
  *guest_ptr<float>(layer + LAYER_Y) = sy * 175.2f;
  // The pulse swings between 0.4 and 1.0, so the red channel runs from 83 to 208; one cycle takes
  // about 0.63 on the game clock.
  const float pulse = std::sin(10.0f * *guest_ptr<float>(FLOW_GAME_CLOCK)) * 0.3f + 0.7f;
  st(layer + LAYER_COLOUR, channel(alpha * 255.0f) << 24 | channel(pulse * 208.0f) << 16 |
                               channel(pulse * 224.0f) << 8 | channel(pulse * 240.0f));
  // The old head goes into the layer before the layer replaces it. A list that already starts with
  // this layer would end up linked to itself.
  st(layer + LAYER_NEXT, pc_hle_guest_load32(holder + LAYER_HOLDER_HEAD));
  st(holder + LAYER_HOLDER_HEAD, layer);
}

}  // extern "C"
