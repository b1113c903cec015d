// The sound critical section: a one-slot lock whose token the mixer update
// holds while it runs; the synthesiser's callers take it with a nesting count.
#pragma once
#include <cstdint>

extern "C" {
void hwInitSyncQueue(void);
// Nestable enter and leave.
void hwDisableIrq(void);
void hwEnableIrq(void);
// Plain take and give back (the mixer update).
void hwIRQEnterCritical(void);
void hwIRQLeaveCritical(void);
}
