// The device service's internal functions, shared between its files.
#pragma once
#include <cstdint>

void svc_service_timers();
void svc_timers_reset();
void svc_service_ai(uint64_t tick, bool at_boundary, bool boundary_only);
uint64_t svc_ai_play_ticks(uint32_t length);
void svc_ai_reset();
