#include "pc_asset_links.h"
#include "pc_asset_state.h"

// Each slot's request is kept so that what lands can be told apart when the
// slot completes.
extern "C" uint32_t __wrap_drive_dma_read_slot_request(uint32_t cart, uint32_t ram, uint32_t length) {
  const uint32_t slot = __real_drive_dma_read_slot_request(cart, ram, length);
  pc_asset_dma_record(slot, cart, ram, length);
  return slot;
}
