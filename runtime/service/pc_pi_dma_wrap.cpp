// Link-time wraps of the OS library's two raw PI start routines; alone in
// this file because a wrap does not redirect calls inside the defining file.
#include "pc_pi_dma_wrap.h"

#include "pc_hle_svc.h"
#include "pc_hle_token.h"
#include "pc_pi_dma.h"
#include "pc_run_state.h"

extern "C" int32_t __real___osPiRawStartDma(int32_t direction, uint32_t cart, uint32_t dram, uint32_t length);
extern "C" int32_t __real_osEPiRawStartDma(uint32_t handle, int32_t direction, uint32_t cart, uint32_t dram,
                                           uint32_t length);

namespace {

// In virtual mode the request is taken (or finished) before the game waits.
void serve_now() {
  pc_hle_token_service_enter();
  {
    PcSvcLock lock;
    service_pi_dma_locked();
  }
  pc_hle_token_service_leave();
}

}  // namespace

extern "C" int32_t __wrap___osPiRawStartDma(int32_t direction, uint32_t cart, uint32_t dram, uint32_t length) {
  const int32_t rc = __real___osPiRawStartDma(direction, cart, dram, length);
  if (rc == 0 && g_virtual_mode) serve_now();
  return rc;
}

extern "C" int32_t __wrap_osEPiRawStartDma(uint32_t handle, int32_t direction, uint32_t cart, uint32_t dram,
                                           uint32_t length) {
  const int32_t rc = __real_osEPiRawStartDma(handle, direction, cart, dram, length);
  if (rc == 0 && g_virtual_mode) serve_now();
  return rc;
}
