/*
 * Loads, starts and yields SP tasks held in guest memory, and sets the audio output rate.
 * osSpTaskLoad works on a translated copy of the task and sends first the task and then its boot
 * code to the SP. It returns while the second transfer may still be running, and osSpTaskStartGo
 * waits for that before it starts the SP. All register access goes through the ld and st helpers.
 */
#include "sptask.h"

#include <cstring>
#include <initializer_list>

#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_token.h"

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

}  // namespace

extern "C" {

// There is a single temporary copy, so each call overwrites the one before. The caller's task
// keeps its own addresses, and zero pointers stay zero.
uint32_t _VirtualToPhysicalTask(uint32_t task) {
  std::memmove(guest_ptr<void>(OS_SP_TMP_TASK), guest_ptr<void>(task), OS_TASK_BYTES);
  for (uint32_t off : {OS_TASK_UCODE, OS_TASK_UCODE_DATA, OS_TASK_DRAM_STACK, OS_TASK_OUTPUT_BUFF,
                       OS_TASK_OUTPUT_BUFF_SIZE, OS_TASK_DATA_PTR, OS_TASK_YIELD_DATA_PTR}) {
    const uint32_t v = ld(OS_SP_TMP_TASK + off);
    if (v) st(OS_SP_TMP_TASK + off, osVirtualToPhysical(v));
  }
  return OS_SP_TMP_TASK;
}

int32_t osSpTaskLoad(uint32_t task) {
  const uint32_t tp = _VirtualToPhysicalTask(task);
  if (ld(tp + OS_TASK_FLAGS) & OS_TASK_YIELDED) {
    st(tp + OS_TASK_UCODE_DATA, ld(tp + OS_TASK_YIELD_DATA_PTR));
    // The flag is cleared in the caller's task only, so the next load starts afresh; the copy
    // still has it.
    st(task + OS_TASK_FLAGS, ld(task + OS_TASK_FLAGS) & ~OS_TASK_YIELDED);
    if (ld(tp + OS_TASK_FLAGS) & OS_TASK_LOADABLE) {
      const uint32_t yield = ld(task + OS_TASK_YIELD_DATA_PTR);
      // The microcode address is read from inside the yield buffer through the uncached segment. A
      // buffer at 0x80200000 is read at 0xA0200BFC.
      st(tp + OS_TASK_UCODE, ld(((yield + 0xBFCu) & 0x1FFFFFFFu) | 0xA0000000u));
    }
  }
  __osSpSetStatus(0x2B00u);
  // The SP must be halted: a task still running halts when its completion
  // falls due, which only comes while this thread gives the token away.
  while (__osSpSetPc(OS_SP_IMEM_START) == -1) pc_hle_token_yield_for_event();
  while (__osSpRawStartDma(1, OS_SP_DMEM_TASK, tp, OS_TASK_BYTES) == -1) {
  }
  while (__osSpDeviceBusy()) {
  }
  int32_t rc;
  while ((rc = __osSpRawStartDma(1, OS_SP_IMEM_START, ld(tp + OS_TASK_UCODE_BOOT), ld(tp + OS_TASK_UCODE_BOOT_SIZE))) ==
         -1) {
  }
  return rc;
}

int32_t osSpTaskStartGo(uint32_t) {
  while (__osSpDeviceBusy()) {
  }
  __osSpSetStatus(0x125u);
  return 0;
}

void osSpTaskYield(void) { __osSpSetStatus(0x400u); }

uint32_t osSpTaskYielded(uint32_t task) {
  const uint32_t status = __osSpGetStatus();
  const uint32_t yielded = (status & 0x100u) ? 1u : 0u;
  if (status & 0x80u) {
    // The low two flag bits are replaced by the yield result, so an older yielded mark cannot
    // linger.
    const uint32_t f = ld(task + OS_TASK_FLAGS);
    st(task + OS_TASK_FLAGS, (f & ~0x3u) | yielded);
  }
  return yielded;
}

uint32_t __osSpGetStatus(void) { return ld(OS_SP_STATUS); }

int32_t __osSpSetPc(uint32_t pc) {
  if (!(ld(OS_SP_STATUS) & 1u)) return -1;
  st(OS_SP_PC, pc);
  return 0;
}

uint32_t __osSpDeviceBusy(void) { return ld(OS_SP_STATUS) & 0x1Cu; }

uint32_t osAiSetFrequency(uint32_t frequency) {
  const uint32_t clock = ld(OS_VI_CLOCK_CELL);
  // Adding 0.5 rounds to the nearest divider. A clock of 48000000 and a frequency of 32000 give
  // 1500; 1500 / 66 is 22, capped at 16, so 1499 and 15 are stored and 32000 is returned.
  const float f = static_cast<float>(clock) / static_cast<float>(frequency) + 0.5f;
  const uint32_t dac = static_cast<uint32_t>(f);
  if (dac < 132) return 0xFFFFFFFFu;
  uint32_t bitrate = dac / 66;
  if (bitrate > 16) bitrate = 16;
  st(OS_AI_DACRATE, dac - 1);
  st(OS_AI_BITRATE, bitrate - 1);
  st(OS_AI_CONTROL, 1);
  return clock / dac;
}

uint32_t __osAiDeviceBusy(void) { return ld(OS_AI_STATUS) & 0x80000000u; }

}  // extern "C"
