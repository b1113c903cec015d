/*
 * Keeps one table of function pointers through which the scheduler reaches the device service, and
 * forwards each wrapper call to its entry. The table starts with defaults and the setter refills
 * it entry by entry, so no pointer in it is null and the wrappers call without a check. Nothing
 * here takes a lock, so a table has to be in place before other threads call through it.
 */
#include "pc_hle_service_seam.h"

namespace {

int no_service_due(void) { return 0; }
// All ones is the largest 64-bit tick, so it stands for no pass ahead.
uint64_t no_service_pass(void) { return ~uint64_t(0); }
int no_event(void) { return 0; }
int target_never(void) { return 0; }
uint64_t no_pass_tick(void) { return ~uint64_t(0); }
int no_request(void) { return 0; }
void no_service_request(void) {}
void no_destroy_notice(uint64_t) {}

const PcHleServiceSeam kDefaults = {
    no_service_due, no_service_pass, no_event, target_never, no_pass_tick,
    no_request,     no_service_request, no_destroy_notice,
};

PcHleServiceSeam g_seam = kDefaults;

}  // namespace

void pc_hle_service_seam_set(const PcHleServiceSeam* seam) {
  // Going back to the defaults first drops every entry of an earlier table: a second call with
  // only service_due set leaves the other seven at their defaults.
  g_seam = kDefaults;
  if (!seam) return;
  if (seam->service_due) g_seam.service_due = seam->service_due;
  if (seam->service_pass) g_seam.service_pass = seam->service_pass;
  if (seam->advance_next_event) g_seam.advance_next_event = seam->advance_next_event;
  if (seam->target_reached) g_seam.target_reached = seam->target_reached;
  if (seam->predict_pass_tick) g_seam.predict_pass_tick = seam->predict_pass_tick;
  if (seam->state_request_pending) g_seam.state_request_pending = seam->state_request_pending;
  if (seam->state_service_pending) g_seam.state_service_pending = seam->state_service_pending;
  if (seam->thread_destroyed) g_seam.thread_destroyed = seam->thread_destroyed;
}

const PcHleServiceSeam* pc_hle_service_seam(void) { return &g_seam; }

int pc_hle_service_seam_service_due(void) { return g_seam.service_due(); }
uint64_t pc_hle_service_seam_service_pass(void) { return g_seam.service_pass(); }
int pc_hle_service_seam_advance_next_event(void) { return g_seam.advance_next_event(); }
int pc_hle_service_seam_target_reached(void) { return g_seam.target_reached(); }
uint64_t pc_hle_service_seam_predict_pass_tick(void) { return g_seam.predict_pass_tick(); }
int pc_hle_service_seam_state_request_pending(void) { return g_seam.state_request_pending(); }
void pc_hle_service_seam_state_service_pending(void) { g_seam.state_service_pending(); }
void pc_hle_service_seam_thread_destroyed(uint64_t guest_thread) { g_seam.thread_destroyed(guest_thread); }
