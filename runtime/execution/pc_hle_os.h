// The N64 OS primitives the runtime stands in for: message queues on the
// game's own records in guest memory, and the OS library's thread-list
// helpers. Blocking is handed to the tick-token scheduler.
#pragma once

#include "pc_hle_os_mesg.h"
#include "pc_hle_os_threadq.h"
