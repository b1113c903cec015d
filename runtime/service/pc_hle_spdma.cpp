/*
 * Carries a started SP task from its record in DMEM to work on the host, and emulates the SP
 * status bits and plain RSP DMA beside that path. A virtual-mode start reads the record,
 * dispatches it by type at once, then arms a later due tick for the completion. Display lists pass
 * to the door's worker when that is enabled, otherwise to the installed sink; audio tasks go
 * straight to their sink. The sink table is shared by all of these and is replaced whole, so it
 * should be installed before tasks start.
 */
#include "pc_hle_spdma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc_config.h"
#include "pc_door.h"
#include "pc_gfx_tessel.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_svc.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"
#include "pc_switches.h"
#include "pc_upward_links.h"

namespace {

// The sink's form drops the decoder's result: a refused task is counted and
// shown by the decoder, and the start goes on either way.
void exec_audio(uint32_t data_ptr, uint32_t records) { pc_spdma_exec_audio_task(data_ptr, records); }

// The headless bridge for display lists; the RSP emulation for audio tasks
// and RSP DMA when the program links it.
PcSpTaskSinks default_sinks() {
  // Entries follow the field order of PcSpTaskSinks. exec_audio itself always has an address, so
  // the decoder's own is tested to leave the entry null when the program does not link it.
  return {pc_gfx_submit_dl, pc_spdma_exec_audio_task ? exec_audio : nullptr, pc_spdma_service_pending};
}
PcSpTaskSinks g_sinks = default_sinks();

void submit_plain(uint32_t phys, uint32_t length) {
  // The door comes first: while its worker is enabled, an installed submit_dl is not called from
  // here.
  if (door_worker_enabled()) {
    door_enqueue({phys, length, 0, 0, 0});
  } else if (g_sinks.submit_dl) {
    g_sinks.submit_dl(phys, length);
  }
}

}  // namespace

// The table is copied, so the caller's need not outlive the call. Null entries in a given table
// stay null and are not filled from the defaults.
void pc_sp_set_sinks(const PcSpTaskSinks* sinks) { g_sinks = sinks ? *sinks : default_sinks(); }
const PcSpTaskSinks& pc_sp_sinks() { return g_sinks; }

// Works pair by pair on the running status. Status 0x1 with flags 0x401 loses the halt bit and
// gains signal 0, giving 0x80; flags 0x3 clears halt and sets it again, so it ends set.
uint32_t pc_sp_status_apply(uint32_t status, uint32_t flags) {
  // {clear flag, set flag, status bit}; the set is applied after the clear.
  static const uint32_t kPairs[][3] = {
      {0x1u, 0x2u, 0x1u},          // halt
      {0x4u, 0u, 0x2u},            // broke: clear only
      {0x20u, 0x40u, 0x20u},       // single step
      {0x80u, 0x100u, 0x40u},      // interrupt on break
      {0x200u, 0x400u, 0x80u},     // signal 0
      {0x800u, 0x1000u, 0x100u},   // signal 1
      {0x2000u, 0x4000u, 0x200u},  // signal 2
  };
  for (const auto& p : kPairs) {
    if (flags & p[0]) status &= ~p[2];
    if (p[1] && (flags & p[1])) status |= p[2];
  }
  return status & ~0x1Cu;
}

void pc_sp_dispatch_task(uint32_t type, uint32_t data_ptr, uint32_t data_size) {
  // An audio task ends here even with no sink. With a zero data pointer it falls through to the
  // DPC range below, as a graphics task does.
  if (type == PC_SP_TASK_AUDIO && data_ptr) {
    if (g_sinks.exec_audio_task) g_sinks.exec_audio_task(data_ptr, data_size);
    return;
  }
  if (type == PC_SP_TASK_GRAPHICS && data_ptr) {
    // The mask strips the segment bits, so 0x80123400 becomes physical 0x00123400; length 0 lets
    // the list run to its own end.
    submit_plain(data_ptr & 0x1FFFFFFFu, 0);
    return;
  }
  if (!g_virtual_mode) return;
  const uint32_t start = pc_hle_guest_load32(PC_REG_DPC_START), end = pc_hle_guest_load32(PC_REG_DPC_END);
  // An empty or reversed DPC range submits nothing. The line for an unknown type is printed for
  // the first five and then for every hundredth.
  if (start < end) {
    submit_plain(start & 0x1FFFFFFFu, end - start);
  } else if (type != PC_SP_TASK_GRAPHICS && type != PC_SP_TASK_AUDIO) {
    static uint32_t unknown = 0;
    if (++unknown <= 5 || unknown % 100 == 0)
      std::fprintf(stderr, "[boot] SP task of unknown type %u completed without work (#%u)\n", type, unknown);
  }
}

// Text that is no number parses as 0 and gives 8, as does a value above 1000000, so the divisor is
// never zero.
uint32_t pc_sp_due_div() {
  static const uint32_t div = [] {
    const char* v = pc_switch_text(PcSwitch::QAVO_SP_DUE_DIV);
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n >= 1 && n <= 1000000 ? uint32_t(n) : 8u;
  }();
  return div;
}

void pc_sp_start_task_virtual() {
  PcSvcLock lock;
  const uint32_t n = ++g_sp_tasks;
  const uint32_t type = pc_hle_guest_load32(PC_OSTASK_ADDR + PC_OSTASK_TYPE);
  const uint32_t data_ptr = pc_hle_guest_load32(PC_OSTASK_ADDR + PC_OSTASK_DATA_PTR);
  const uint32_t data_size = pc_hle_guest_load32(PC_OSTASK_ADDR + PC_OSTASK_DATA_SIZE);
  if (pc_verbose() && (n <= 20 || n % 500 == 0))
    std::fprintf(stderr, "[boot] SP task #%u type=%u ucode=0x%08x data_ptr=0x%08x pc_dram=0x%08x DPC=[0x%08x,0x%08x)\n",
                 n, type, pc_hle_guest_load32(PC_OSTASK_ADDR + PC_OSTASK_UCODE), data_ptr,
                 pc_hle_guest_load32(PC_REG_SP_PC), pc_hle_guest_load32(PC_REG_DPC_START),
                 pc_hle_guest_load32(PC_REG_DPC_END));
  pc_sp_dispatch_task(type, data_ptr, data_size);
  // The tick is read after the dispatch. With 800000 ticks per field and a divisor of 8, the
  // completion falls due 100000 ticks later.
  g_sp_due_tick = pc_hle_virtual_tick() + pc_hle_ticks_per_field() / pc_sp_due_div();
  g_sp_armed = 1;
  // Called after arming so that the computation sees the new due tick; its return value is not
  // needed here.
  svc_compute_next_event();
}

int pc_sp_raw_dma_copy(int32_t direction, uint32_t rsp_addr, uint32_t dram_addr, uint32_t length) {
  const uint32_t rsp = rsp_addr & 0x1FFFu;
  uint8_t* ram = nullptr;
  // Summed in 64 bits, so a large length cannot wrap round and pass the range test.
  const uint64_t end = uint64_t(dram_addr) + length;
  if (dram_addr >= PC_KUSEG_BASE && end <= uint64_t(PC_KUSEG_BASE) + PC_KUSEG_SIZE) {
    ram = guest_ptr<uint8_t>(dram_addr);
  } else if ((dram_addr & 0x1FFFFFFFu) + uint64_t(length) <= PC_RDRAM_SIZE) {
    ram = guest_ptr<uint8_t>(kseg0_alias(dram_addr));
  }
  // Both ranges are checked before the first byte moves, so a refused transfer leaves memory
  // untouched. A transfer running beyond IMEM is refused, not wrapped back to DMEM.
  if (!ram || rsp + uint64_t(length) > 0x2000u) {
    static uint32_t refused = 0;
    if (++refused <= 5 || refused % 100 == 0)
      std::fprintf(stderr, "[boot] SP DMA refused: rsp=0x%04x dram=0x%08x len=%u outside RSP or guest memory (#%u)\n",
                   rsp_addr, dram_addr, length, refused);
    return 0;
  }
  uint8_t* rsp_mem = guest_ptr<uint8_t>(PC_DMEM_BASE + rsp);
  if (rsp >= 0x1000u) rsp_mem = guest_ptr<uint8_t>(PC_IMEM_BASE + (rsp - 0x1000u));
  // DMEM and IMEM are reached through separate host pointers, so a crossing copy is split. Offset
  // 0xF00 with length 0x200 puts 0x100 bytes in DMEM and 0x100 at the start of IMEM.
  if (rsp < 0x1000u && rsp + length > 0x1000u) {  // DMEM then IMEM: two pieces
    const uint32_t first = 0x1000u - rsp;
    uint8_t* imem = guest_ptr<uint8_t>(PC_IMEM_BASE);
    if (direction == 1) {
      std::memcpy(rsp_mem, ram, first);
      std::memcpy(imem, ram + first, length - first);
    } else {
      std::memcpy(ram, rsp_mem, first);
      std::memcpy(ram + first, imem, length - first);
    }
    return 1;
  }
  if (direction == 1) std::memcpy(rsp_mem, ram, length);
  else std::memcpy(ram, rsp_mem, length);
  return 1;
}
