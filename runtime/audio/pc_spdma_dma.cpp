/*
 * Performs the DMA requests left in the SP registers. A nonzero length register is a request;
 * pc_spdma_service_pending passes it to serve, which copies between RDRAM and RSP memory and then
 * clears the register. Longer transfers can add to a pending time charge that
 * pc_spdma_flush_charge later moves into virtual time, and task records arriving in DMEM are kept
 * for pc_spdma_task_snapshot. The state's lock must be held around serve and note_task; the charge
 * is atomic and needs no lock.
 */
#include "pc_spdma_dma.h"

#include <cstdio>

#include "pc_config.h"
#include "pc_guestmem.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "pc_pi_dma_copy.h"
#include "pc_spdma.h"
#include "pc_switches.h"

#include <cstring>

namespace {

constexpr uint32_t kStatusDmaBits = 0x1Cu;  // DMA busy, DMA full, IO full

volatile uint32_t& reg(uint32_t addr) { return *guest_ptr<volatile uint32_t>(addr); }

bool charge_allowed() {
  return pc_switch_on(PcSwitch::QAVO_SPDMA_TIMING) && pc_hle_token_enabled() && pc_hle_virtual_inject_enabled();
}

// A task record arriving in DMEM: kept among the snapshots when new.
void note_task(PcSpdmaState& st, const uint8_t* task, uint32_t reads) {
  uint32_t w[8];
  std::memcpy(w, task, sizeof w);
  const PcSpTaskSnapshot t{w[0], w[4], w[6]};
  bool known = false;
  for (uint32_t i = 0; i < st.snap_n; ++i)
    known |= st.snap[i].type == t.type && st.snap[i].ucode == t.ucode && st.snap[i].ucode_data == t.ucode_data;
  if (!known) {
    // When full, the oldest is shifted out, which keeps the newest at snap_n - 1 as
    // pc_spdma_task_snapshot expects. A task seen again keeps its old place.
    if (st.snap_n == PC_SPDMA_SNAPSHOTS) {
      for (uint32_t i = 1; i < PC_SPDMA_SNAPSHOTS; ++i) st.snap[i - 1] = st.snap[i];
      --st.snap_n;
    }
    st.snap[st.snap_n++] = t;
  }
  if (pc_verbose() && (!known || reads <= 5))
    std::fprintf(stderr,
                 "[spdma] OSTask @DMEM+0xFC0: type=0x%x flags=0x%x ucode_boot=0x%x boot_size=0x%x ucode=0x%x "
                 "ucode_size=0x%x ucode_data=0x%x data_size=0x%x%s\n",
                 w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], known ? "" : " [snapshot]");
}

// One request; `read` moves RDRAM into RSP memory.
void serve(PcSpdmaState& st, bool read) {
  const uint32_t len_reg = read ? PC_REG_SP_RD_LEN : PC_REG_SP_WR_LEN;
  // The low 12 bits hold the byte count less one: 0x7F asks for 128 bytes, 0xFFF for 4096.
  const uint32_t length = (reg(len_reg) & 0xFFFu) + 1;
  const uint32_t mem = reg(PC_REG_SP_MEM_ADDR);
  const uint32_t dram = reg(PC_REG_SP_DRAM_ADDR);
  const uint32_t offset = mem & 0xFFFu;
  const bool imem = (mem & 0x1000u) != 0;
  // Counted before the range check, so refused requests are part of rd and wr too.
  const uint32_t count = read ? ++st.rd : ++st.wr;
  const char* dir = read ? "rd" : "wr";
  uint8_t* sp = guest_ptr<uint8_t>((imem ? PC_IMEM_BASE : PC_DMEM_BASE) + offset);
  // The same RDRAM windows a cartridge transfer may reach: live guest stacks,
  // the mapped part of KUSEG, and RDRAM through KSEG0.
  uint8_t* host = offset + length <= PC_RSP_MEM_SIZE ? pi_dma_destination(dram, length) : nullptr;
  if (!host) {
    ++st.refused;
    std::fprintf(stderr, "[spdma] REFUSED #%u dir=%s spmem=0x%08x dram_raw=0x%08x len=%u (out of SP window/mirror)\n",
                 count, dir, mem, dram, length);
  } else {
    if (read)
      std::memmove(sp, host, length);
    else
      std::memmove(host, sp, length);
    if (length > 175 && charge_allowed()) st.pending_charge.fetch_add(pc_spdma_charge_of(length));
    if (pc_verbose() && (count <= 5 || count % 200 == 0))
      std::fprintf(stderr, "[spdma] #%u dir=%s %s+0x%x dram=0x%08x len=%u\n", count, dir, imem ? "IMEM" : "DMEM",
                   offset, dram, length);
    // Done after the copy, since note_task reads the record from DMEM; 32 bytes are the eight
    // words it takes.
    if (read && !imem && offset == PC_OSTASK_DMEM_OFFSET && length >= 32) note_task(st, sp, count);
  }
  // Refused requests are cleared as well: a length left nonzero would be served again on the next
  // pass.
  reg(len_reg) = 0;
  reg(PC_REG_SP_STATUS_WORD) = reg(PC_REG_SP_STATUS_WORD) & ~kStatusDmaBits;
}

}  // namespace

PcSpdmaState& pc_spdma_state(void) {
  static PcSpdmaState state;
  return state;
}

uint64_t pc_spdma_charge_of(uint32_t length) {
  if (length <= 175) return 0;
  // 175 is the last length that comes to 0: (183 >> 3) x 9 is 198, while 176 gives 23 x 9 = 207
  // and so 1 tick. 4096 bytes cost 23.
  return ((static_cast<uint64_t>(length) - 1 + 9) >> 3) * 9 / 200;
}

void pc_spdma_service_pending(void) {
  PcSpdmaState& st = pc_spdma_state();
  std::lock_guard<std::mutex> hold(st.lock);
  if (reg(PC_REG_SP_RD_LEN) != 0) serve(st, true);
  if (reg(PC_REG_SP_WR_LEN) != 0) serve(st, false);
}

void pc_spdma_flush_charge(void) {
  // Taken and cleared in one step, so a charge added meanwhile is either included or left for the
  // next flush, never lost or counted twice.
  const uint64_t ticks = pc_spdma_state().pending_charge.exchange(0);
  if (ticks) pc_hle_virtual_tick_add(ticks);
}

uint64_t pc_spdma_pending_charge(void) { return pc_spdma_state().pending_charge.load(); }

int pc_spdma_task_snapshot(int index, uint32_t* type, uint32_t* ucode, uint32_t* ucode_data) {
  PcSpdmaState& st = pc_spdma_state();
  std::lock_guard<std::mutex> hold(st.lock);
  if (index < 0 || static_cast<uint32_t>(index) >= st.snap_n) return 0;
  // Counts back from the newest: with 3 kept, index 0 reads snap[2].
  const PcSpTaskSnapshot& s = st.snap[st.snap_n - 1 - static_cast<uint32_t>(index)];
  if (type) *type = s.type;
  if (ucode) *ucode = s.ucode;
  if (ucode_data) *ucode_data = s.ucode_data;
  return 1;
}

uint32_t pc_spdma_rd_count(void) {
  PcSpdmaState& st = pc_spdma_state();
  std::lock_guard<std::mutex> hold(st.lock);
  return st.rd;
}
uint32_t pc_spdma_wr_count(void) {
  PcSpdmaState& st = pc_spdma_state();
  std::lock_guard<std::mutex> hold(st.lock);
  return st.wr;
}
uint32_t pc_spdma_refused_count(void) {
  PcSpdmaState& st = pc_spdma_state();
  std::lock_guard<std::mutex> hold(st.lock);
  return st.refused;
}
