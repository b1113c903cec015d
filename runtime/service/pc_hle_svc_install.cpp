// Plugs the device service and the event advance into the scheduler.
#include "pc_hle_svc_install.h"

#include "pc_asset_state.h"
#include "pc_hle_advance.h"
#include "pc_hle_service_seam.h"
#include "pc_hle_svc.h"
#include "pc_upward_links.h"

namespace {

uint64_t locked_pass() {
  PcSvcLock lock;
  return poller_service_pass();
}

int state_pending() { return svc_state_request_pending() ? 1 : 0; }

void asset_thread_destroyed(uint64_t guest_thread) { pc_asset_endian_on_thread_destroy(uint32_t(guest_thread)); }

}  // namespace

void svc_install_seam() {
  static PcHleServiceSeam seam{};
  seam.service_due = pc_virtual_service_due;
  seam.service_pass = locked_pass;
  seam.advance_next_event = pc_virtual_advance_next_event;
  seam.target_reached = pc_virtual_target_reached;
  seam.predict_pass_tick = pc_ai_predict_pass_tick;
  seam.state_request_pending = state_pending;
  seam.state_service_pending = pc_state_service_pending;  // null when the front end is not linked
  seam.thread_destroyed = asset_thread_destroyed;
  pc_hle_service_seam_set(&seam);
}
