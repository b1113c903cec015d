// The idle query: callers poll it in a loop, so a busy answer gives the
// other guest threads one turn before it returns.
#include "pc_hle_token.h"
#include "pc_run_state.h"
#include "pc_sound_links.h"

extern "C" int32_t __wrap_sndIsIdle(void) {
  if (!__real_sndIsIdle) pc_sound_wrap_missing("sndIsIdle");
  const int32_t idle = __real_sndIsIdle();
  if (g_virtual_mode && idle == 0) pc_hle_token_yield_for_event();
  return idle;
}
