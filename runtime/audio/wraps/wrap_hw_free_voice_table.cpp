// Freeing the voice table waits for the sample DMA list in flight; the wrap
// yields through that wait, so the routine's own spin ends at once.
#include "pc_guestmem.h"
#include "pc_hle_token.h"
#include "pc_run_state.h"
#include "pc_sound_links.h"

extern "C" void __wrap_hwFreeVoiceTable(void) {
  if (!__real_hwFreeVoiceTable) pc_sound_wrap_missing("hwFreeVoiceTable");
  if (g_virtual_mode) {
    volatile uint8_t* busy = guest_ptr<uint8_t>(PC_SND_RSP_BUSY);
    while (*busy) pc_hle_token_yield_for_event();
  }
  __real_hwFreeVoiceTable();
}
