// Alone in this file because a wrap does not redirect calls inside the
// defining file.
#include "pc_ai_wrap.h"

#include "pc_hle_svc.h"
#include "pc_hle_svc_ai.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"

extern "C" int32_t __real_osAiSetNextBuffer(uint32_t buffer, uint32_t length);

extern "C" int32_t __wrap_osAiSetNextBuffer(uint32_t buffer, uint32_t length) {
  const int32_t rc = __real_osAiSetNextBuffer(buffer, length);
  if (!g_virtual_mode || rc != 0 || length == 0) return rc;
  PcSvcLock lock;
  // The address passed, not the register: the OS routine may have moved the
  // register back by 0x2000 for a hardware fault the emulated AI does not have.
  svc_ai_kick(buffer, length, pc_hle_virtual_tick());
  svc_compute_next_event();
  return rc;
}
