// SP task start: the OS library copies a task record into RSP data memory and
// clears the SP's halt bit with a status write. No RSP exists here: the wrap
// of the status write emulates the status bits and, on a start, reads the
// task and runs it on the host. A graphics task's display list goes to the
// renderer (directly or through the hand-off door), an audio task to the
// audio-task emulation; the completion falls due a fraction of a field later
// and the service pass posts it.
#pragma once
#include <cstdint>

// OSTask: sixteen u32 at DMEM 0xFC0, pointers physical.
enum : uint32_t {
  PC_OSTASK_ADDR = 0x44000FC0u,
  PC_OSTASK_TYPE = 0x00,
  PC_OSTASK_FLAGS = 0x04,
  PC_OSTASK_UCODE = 0x10,
  PC_OSTASK_DATA_PTR = 0x30,
  PC_OSTASK_DATA_SIZE = 0x34,
  PC_OSTASK_BYTES = 64,
  PC_SP_TASK_GRAPHICS = 1,
  PC_SP_TASK_AUDIO = 2,
};

// Where started tasks go: by default the renderer bridge and, when the
// program links it, the RSP emulation; tests capture with their own. A null
// entry drops the work (a null DMA service leaves the plain copy).
struct PcSpTaskSinks {
  void (*submit_dl)(uint32_t phys, uint32_t length);             // pc_gfx_submit_dl
  void (*exec_audio_task)(uint32_t data_ptr, uint32_t records);  // pc_spdma_exec_audio_task
  void (*spdma_service_pending)();                               // pc_spdma_service_pending
};
// Installs the sinks (null: the defaults, the headless bridge for display
// lists, and the RSP emulation's decoder and DMA service when the program
// links it, else nothing for audio and the plain copy for RSP DMA).
void pc_sp_set_sinks(const PcSpTaskSinks* sinks);
const PcSpTaskSinks& pc_sp_sinks();

// The new SP status after a status write of `flags` (set wins over clear;
// bits 2 to 4 always clear).
uint32_t pc_sp_status_apply(uint32_t status, uint32_t flags);
// Runs a task read from DMEM by its type (both modes).
void pc_sp_dispatch_task(uint32_t type, uint32_t data_ptr, uint32_t data_size);
// The virtual-mode start: count, read, dispatch and set the due tick.
void pc_sp_start_task_virtual();
// Copies one RSP DMA at once (direction 1 RAM to RSP memory, else back), for
// when no RSP emulation serves the pending DMA. The RSP address is an offset
// into DMEM (0x0000) and IMEM (0x1000); RAM is guest RDRAM or the game's
// window. A transfer outside either is refused with a line. 1 when copied.
int pc_sp_raw_dma_copy(int32_t direction, uint32_t rsp_addr, uint32_t dram_addr, uint32_t length);
// QAVO_SP_DUE_DIV, read once: the completion comes ticks-per-field / D after
// the start (unset or below 1: 8).
uint32_t pc_sp_due_div();

extern "C" {
int32_t __wrap___osSpRawStartDma(int32_t direction, uint32_t rsp_addr, uint32_t dram_addr, uint32_t length);
void __wrap___osSpSetStatus(uint32_t flags);
}
