/*
 * Keeps one process-wide function pointer for finishing a frame, and flushes the state while it is
 * null.
 */
#include "tessel_full_sync_hook.h"

#include "tessel_state.h"

namespace Tessel {

namespace {
FullSyncFunction installed = nullptr;
}

void setFullSyncFunction(FullSyncFunction function) { installed = function; }

void runFullSync(State* state) {
  if (installed != nullptr)
    installed(state);
  else
    state->flush();
}

}  // namespace Tessel
