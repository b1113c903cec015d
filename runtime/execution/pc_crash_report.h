// The fatal-fault report of dovrun: two lines on stderr (fault code, pointers,
// address and access kind; then the general registers), after which the fault
// takes its default course and the process ends.
#pragma once
#include "plat_crash.h"

// Installs the report as the process's fault handler.
void pc_crash_install();
// Registers the query that recognises a guest stack's guard page (and names
// the guest thread it belongs to). May be called before or after install; the
// query runs in signal context, so it may only read memory and format text.
void pc_crash_set_guard_query(PlatGuardQuery q);
