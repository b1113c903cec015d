// Link-time wrap of the OS library's raw SI DMA start. It lives alone in this
// file because a wrap does not redirect calls made inside the defining file.
#include "pc_joybus_si_wrap.h"

#include "pc_hle_os_guest.h"
#include "pc_hle_svc.h"
#include "pc_hle_token.h"
#include "pc_joybus.h"
#include "pc_run_state.h"

extern "C" int32_t __real___osSiRawStartDma(int32_t direction, uint32_t buffer);

namespace {

bool in_game_memory(uint32_t a) {
  return (a >= PC_GUEST_STACK_WINDOW_LO && a <= PC_GUEST_STACK_WINDOW_HI) || (a >= 0x40000000u && a <= 0x9FFFFFFFu);
}

}  // namespace

extern "C" int32_t __wrap___osSiRawStartDma(int32_t direction, uint32_t buffer) {
  const int32_t rc = __real___osSiRawStartDma(direction, buffer);
  if (rc != 0 || !g_virtual_mode) return rc;
  pc_hle_token_service_enter();
  {
    PcSvcLock lock;
    if (direction == 0) {
      if (in_game_memory(buffer)) {
        pif_service_buffer(buffer);
      } else {
        pif_service_os_buffers();
      }
    }
    pc_hle_guest_store32(PC_REG_SI_PIF_RD64B, 0);
    pc_hle_guest_store32(PC_REG_SI_PIF_WR64B, 0);
    svc_post_event(PC_OS_EVENT_SI);
    ++g_si_unblock;
  }
  pc_hle_token_service_leave();
  return rc;
}
