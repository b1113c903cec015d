#include "drive_mount.h"

// Apart from the slot routines it calls: the asset conversion wraps both at
// link time, and a wrap only redirects calls from other files.
extern "C" int32_t drive_dma_slot_request_then_remainder_pump(uint32_t cart, uint32_t ram, uint32_t length) {
  const uint32_t slot = drive_dma_read_slot_request(cart, ram, length);
  if (slot == 0xFFFFFFFFu) return -1;
  drive_dma_remainder_chunk_pump(slot);
  return 0;
}
