// The save-state hook record as the runtime registered it.
#pragma once

#include "pc_savestate_hooks.h"

// A copy of the registered hooks (all null when none).
PcSavestateHooks pc_savestate_registered_hooks(void);
