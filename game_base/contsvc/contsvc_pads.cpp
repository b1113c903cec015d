/*
 * Binds the game's pad records and copies the service's latest readings into them on request. The
 * copy runs under the controller lock, so it cannot see a half-finished service round.
 */
#include "contsvc.h"
#include "contsvc_guest.h"

using namespace contsvc;

extern "C" {

uint32_t drive_mount_cells_store(uint32_t kind, uint32_t pad_records) {
  if (kind != 1) return 0;
  st(PAD_RECORDS_BOUND, pad_records);
  if (pad_records)
    for (uint32_t c = 0; c < CONTROLLERS; ++c) u8_at(pad_records + PAD_BYTES * c + PAD_PRESENT) = 0;
  return 1;
}

uint32_t pad_records_pump(void) {
  const uint32_t pads = ld(PAD_RECORDS_BOUND);
  if (!pads) return 1;
  lock();
  for (uint32_t c = 0; c < CONTROLLERS; ++c) {
    const uint32_t status = PAD_STATUSES + STATUS_BYTES * c;
    const uint32_t reading = PAD_READINGS + READING_BYTES * c;
    const uint32_t pad = pads + PAD_BYTES * c;
    const bool present = !absent_code(u8_at(status + STATUS_ERROR)) && !absent_code(u8_at(reading + READING_ERROR)) &&
                         (*guest_ptr<uint16_t>(status + STATUS_TYPE) & 1u);
    // An absent controller keeps its last buttons and stick values, so readers must check the
    // present byte first.
    if (present) {
      *guest_ptr<uint16_t>(pad + PAD_BUTTONS) = *guest_ptr<uint16_t>(reading + READING_BUTTONS);
      u8_at(pad + PAD_X) = u8_at(reading + READING_X);
      u8_at(pad + PAD_Y) = u8_at(reading + READING_Y);
    }
    u8_at(pad + PAD_PRESENT) = present ? 1 : 0;
  }
  unlock();
  return 1;
}

}  // extern "C"
