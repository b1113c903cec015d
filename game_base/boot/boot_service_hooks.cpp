#include "boot.h"
#include "osevent.h"
#include "pc_hle_svc.h"
#include "pimgr.h"
#include "vimgr.h"

// What the runtime's device service needs of the OS library: the video
// contexts it swaps at each field, the timer list it expires, and the PI
// manager's event queue. Installed before anything of the OS starts.
void boot_service_hooks_install(void) {
  static PcSvcHooks hooks{};
  hooks.vi_current_context = __osViGetCurrentContext;
  hooks.vi_swap_context = __osViSwapContext;
  hooks.timer_list_cell = uint32_t(uintptr_t(&__osTimerList));
  hooks.insert_timer = [](uint32_t t) { __osInsertTimer(t); };
  hooks.pi_event_queue = pimgr_event_queue();
  svc_set_hooks(&hooks);
}
