// One device service pass and the next-event rule.
#pragma once
#include <cstdint>

// One service pass; in virtual mode returns the next due tick.
uint64_t poller_service_pass();
// The earliest due event; stores it in g_next_pass_tick.
uint64_t svc_compute_next_event();
// 1 when virtual mode is on and the virtual tick has reached g_next_pass_tick.
int pc_virtual_service_due();
// The tick of the next pass (g_next_pass_tick).
uint64_t pc_ai_predict_pass_tick();
// Set by the device poller around a forced service.
int pc_virtual_service_from_driver();
void pc_virtual_set_service_from_driver(int on);

// Start-up's status line, called in fiber mode at each new field once the
// field count reaches g_next_report_vi; start-up installs it (null: none).
void svc_set_status_report(void (*report)());

// Puts the service state back to its start values (start-up and tests).
void svc_reset_state(uint64_t ticks_per_field);
