// Link-time wraps of the OS library's SP status write and raw SP DMA start;
// alone in this file because a wrap does not redirect calls inside the
// defining file.
#include "pc_hle_spdma_wrap.h"

#include "pc_hle_os_guest.h"
#include "pc_hle_spdma.h"
#include "pc_hle_svc.h"
#include "pc_hle_token.h"
#include "pc_run_state.h"

extern "C" int32_t __real___osSpRawStartDma(int32_t direction, uint32_t rsp_addr, uint32_t dram_addr,
                                            uint32_t length);
extern "C" void __real___osSpSetStatus(uint32_t flags);

extern "C" int32_t __wrap___osSpRawStartDma(int32_t direction, uint32_t rsp_addr, uint32_t dram_addr,
                                            uint32_t length) {
  const int32_t rc = __real___osSpRawStartDma(direction, rsp_addr, dram_addr, length);
  if (rc != 0) return rc;
  if (pc_sp_sinks().spdma_service_pending) {
    pc_sp_sinks().spdma_service_pending();
  } else {
    pc_sp_raw_dma_copy(direction, rsp_addr, dram_addr, length);
  }
  return rc;
}

extern "C" void __wrap___osSpSetStatus(uint32_t flags) {
  if (!g_virtual_mode) {
    if (flags & 0x1u) {
      pc_sp_dispatch_task(pc_hle_guest_load32(PC_OSTASK_ADDR + PC_OSTASK_TYPE),
                          pc_hle_guest_load32(PC_OSTASK_ADDR + PC_OSTASK_DATA_PTR),
                          pc_hle_guest_load32(PC_OSTASK_ADDR + PC_OSTASK_DATA_SIZE));
    }
    __real___osSpSetStatus(flags);
    return;
  }
  pc_hle_guest_store32(PC_REG_SP_STATUS, pc_sp_status_apply(pc_hle_guest_load32(PC_REG_SP_STATUS), flags));
  if (flags & 0x1u) pc_sp_start_task_virtual();
}
