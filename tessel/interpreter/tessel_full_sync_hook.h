// How the walks finish a frame at once (a walk cut off by its caps, a full
// sync inside a command list): the renderer's frame sealing is installed
// here by whoever owns it. Until one is installed, finishing a frame closes
// the pending draw call only.
#pragma once

#include "tessel_gbi.h"

namespace Tessel {

using FullSyncFunction = void (*)(State* state);

// Installs the frame sealing; null restores the default.
void setFullSyncFunction(FullSyncFunction function);
// Finishes the frame with the installed function.
void runFullSync(State* state);

}  // namespace Tessel
