// The scheduler's view of the device service and the event advance. The real
// functions live with the device service, which installs them at start-up;
// until then (and in the scheduler's own tests) the table below stands in.
#pragma once
#include <cstdint>

struct PcHleServiceSeam {
  // pc_virtual_service_due: 1 when a service pass is due at the current tick.
  int (*service_due)(void);
  // One service pass (`poller_service_pass`); returns the next due tick. In
  // thread mode the bound function takes the service lock itself.
  uint64_t (*service_pass)(void);
  // pc_virtual_advance_next_event: jump to the next due event and serve it;
  // 1 to go on, 0 when the run is to stop.
  int (*advance_next_event)(void);
  // pc_virtual_target_reached: 1 once the run's target is reached.
  int (*target_reached)(void);
  // pc_ai_predict_pass_tick: tick of the next due pass.
  uint64_t (*predict_pass_tick)(void);
  // pc_state_request_pending / pc_state_service_pending (host front end).
  int (*state_request_pending)(void);
  void (*state_service_pending)(void);
  // pc_asset_endian_on_thread_destroy: a guest thread is being destroyed.
  void (*thread_destroyed)(uint64_t guest_thread);
};

// Installs a table; null entries (or a null table) fall back to do-nothing
// defaults: nothing due, no event to advance to, target never reached.
void pc_hle_service_seam_set(const PcHleServiceSeam* seam);
const PcHleServiceSeam* pc_hle_service_seam(void);

int pc_hle_service_seam_service_due(void);
uint64_t pc_hle_service_seam_service_pass(void);
int pc_hle_service_seam_advance_next_event(void);
int pc_hle_service_seam_target_reached(void);
uint64_t pc_hle_service_seam_predict_pass_tick(void);
int pc_hle_service_seam_state_request_pending(void);
void pc_hle_service_seam_state_service_pending(void);
void pc_hle_service_seam_thread_destroyed(uint64_t guest_thread);
