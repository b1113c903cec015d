#include "pc_hle_os_guest.h"
#include "pc_loader_fncheck.h"
#include "contsvc_cells.h"
#include "save_area.h"

extern "C" {

void set_engine_event_callback(uint32_t callback) { pc_hle_guest_store32(EEP_CALLBACK, callback); }

int32_t invoke_engine_event_cb_if_set(int32_t code) {
  const uint32_t word = pc_hle_guest_load32(EEP_CALLBACK);
  if (!word) return 0;
  // The word is game state: called only when it names a known function.
  auto* callback = pc_guest_function<int32_t(int32_t)>(word, "save-area callback");
  return callback ? callback(code) : 0;
}

void pak_workbuf_globals_bind(void) {
  pc_hle_guest_store32(EEP_SERIAL_QUEUE, SERVICE_SI_QUEUE);
  pc_hle_guest_store32(EEP_MASK_PTR, PAD_CONNECTED_MASK);
  pc_hle_guest_store32(EEP_STATUS_PTR, PAD_STATUSES);
}

}  // extern "C"
