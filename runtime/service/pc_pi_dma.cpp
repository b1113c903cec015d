// The PI request registers, the timed queue and the transfer-time model.
#include "pc_pi_dma.h"
#include "pc_svc_saved_state.h"

#include <cstdio>
#include <cstdlib>

#include "pc_config.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_svc.h"
#include "pc_hle_vtime.h"
#include "pc_pi_dma_copy.h"
#include "pc_run_state.h"
#include "pc_switches.h"

// Carried by machine save states (pc_svc_saved_state.h).
PcPiRequest g_pi_q[PC_PI_QUEUE_CAP];
// Head is the oldest entry and tail the next free slot; the two are equal both when the ring is
// empty and when it is full, so the count tells these apart.
int g_pi_q_head;
int g_pi_q_tail;
int g_pi_q_count;
// Set while a request of that direction is queued. Its length register stays non-zero until
// completion, so without the flag each service run would queue the same request again.
int g_pi_inflight_dir[2];

namespace {


int g_timing = -1;  // QAVO_PI_TIMING, read once
int g_trace = -1;   // PC_BOOT_TRACE_PI, read once

bool timing_allowed() {
  if (g_timing < 0) {
    g_timing = pc_switch_on(PcSwitch::QAVO_PI_TIMING);
  }
  return g_timing != 0;
}

bool trace_on() {
  if (g_trace < 0) g_trace = pc_switch_on(PcSwitch::PC_BOOT_TRACE_PI);
  return g_trace != 0;
}

// WR and RD are named from the RAM's side: a cartridge read writes RAM.
uint32_t length_register(int direction) { return direction == 0 ? PC_REG_PI_WR_LEN : PC_REG_PI_RD_LEN; }

void status_set_busy(bool busy) {
  const uint32_t st = pc_hle_guest_load32(PC_REG_PI_STATUS);
  pc_hle_guest_store32(PC_REG_PI_STATUS, busy ? st | PC_PI_STATUS_DMA_BUSY : st & ~PC_PI_STATUS_DMA_BUSY);
}

void log_transfer(const PcPiRequest& r, int copied, const char* suffix) {
  if (!(g_pi_dma <= 20 || g_pi_dma % 200 == 0) || !pc_verbose()) return;
  std::fprintf(stderr, "[boot] PI DMA #%u dir=%d %s cart=0x%08x dram=0x%08x len=%u copied=%d%s\n", g_pi_dma,
               r.direction, r.direction == 0 ? "rd" : "wr", r.cart, r.dram, r.length, copied, suffix);
}

// Due ticks never fall along the queue, so looking at the head alone is enough. The entry is
// copied out before its slot is released, and busy drops only with the last entry, ahead of its
// completion post.
void complete_due(uint64_t tick) {
  while (g_pi_q_count > 0 && tick >= g_pi_q[g_pi_q_head].due_tick) {
    const PcPiRequest r = g_pi_q[g_pi_q_head];
    g_pi_q_head = (g_pi_q_head + 1) % PC_PI_QUEUE_CAP;
    --g_pi_q_count;
    g_pi_inflight_dir[r.direction] = 0;
    pc_hle_guest_store32(length_register(r.direction), 0);
    const int copied = pi_do_copy(r.direction, r.dram, r.cart, r.length);
    ++g_pi_dma;
    log_transfer(r, copied, " (timed)");
    if (g_pi_q_count == 0) status_set_busy(false);
    pi_post_complete();
  }
}

}  // namespace

// Counts the 512-byte cartridge pages touched, from the address rounded down to even. For offset
// 0, 128 bytes stay in one page: 3 * (23 * 64 + 107) / 200 = 23 ticks. 1024 bytes touch two pages
// with both ends aligned, so u = 2 and 3 * (158 + 11776 + 56) / 200 = 179.
uint64_t pi_dma_duration_ticks(uint32_t cart, uint32_t length) {
  const uint64_t L = length;
  const uint64_t c = cart >= PC_PI_CART_BASE ? cart - PC_PI_CART_BASE : cart;
  const uint64_t s = c & ~1ull;
  const uint64_t e = s + (L > 2 ? L : 2);
  const uint64_t p0 = s >> 9;
  const uint64_t p1 = (e - 2) >> 9;
  const uint64_t n = p1 - p0 + 1;
  if (n == 1) {
    const uint64_t k = L == 128 ? 107 : L + 79;
    return 3 * (23 * (L >> 1) + k) / 200;
  }
  const uint64_t head = (c & 0x1FE) ? 512 - (c & 0x1FE) : 0;
  const uint64_t tail = (e & 0x1FF) ? ((e - 2) & 0x1FF) + 2 : 0;
  const uint64_t u = ((c & 0x1FE) == 0 ? 1 : 0) + ((e & 0x1FF) == 0 ? 1 : 0);
  // The second term counts only from three pages up: 4 for each page between the first and the
  // last.
  const uint64_t x = u + (p0 + 1 < p1 ? 4 * n - 8 : 0);
  const uint64_t T = 3 * (79 * n + 23 * (L >> 1) + head + tail + 28 * x);
  return T > 199 ? T / 200 : 1;
}

void service_pi_dma_locked() {
  const bool timed = g_virtual_mode && timing_allowed();
  const uint64_t tick = pc_hle_virtual_tick();
  // Completing first clears the finished direction's flag and length register before the loop
  // below looks at them.
  if (timed) complete_due(tick);

  for (int dir = 0; dir < 2; ++dir) {
    const uint32_t len_reg = length_register(dir);
    const uint32_t raw_len = pc_hle_guest_load32(len_reg);
    if (g_pi_inflight_dir[dir] || raw_len == 0) continue;
    // The register holds the length minus one in its low 22 bits: 0xFFF means 4096 bytes, and the
    // largest value gives 0x400000.
    PcPiRequest r{dir, pc_hle_guest_load32(PC_REG_PI_DRAM_ADDR), pc_hle_guest_load32(PC_REG_PI_CART_ADDR),
                  (raw_len & 0x3FFFFFu) + 1, 0};
    if (trace_on() && pc_verbose())
      std::fprintf(stderr, "[boot] PI-DMA-TRACE #%u dir=%d cart=0x%08x dram=0x%08x len=%u\n", g_pi_dma + 1, dir,
                   r.cart, r.dram, r.length);
    if (!timed) {
      const int copied = pi_do_copy(dir, r.dram, r.cart, r.length);
      ++g_pi_dma;
      log_transfer(r, copied, "");
      pc_hle_guest_store32(len_reg, 0);
      status_set_busy(false);
      pi_post_complete();
      continue;
    }
    if (dir == 0 && !pi_dma_destination(r.dram, r.length)) {
      // Completed anyway, so the game's PI manager does not wait for ever.
      pi_dma_report_refused(r.cart, r.dram, r.length);
      pc_hle_guest_store32(len_reg, 0);
      ++g_pi_dma;
      pi_post_complete();
      continue;
    }
    // The length register is left as it was, so a later run finds the request again.
    if (g_pi_q_count == PC_PI_QUEUE_CAP) {
      if (dir == 0) continue;
      break;
    }
    // Transfers run one after another: at tick 100, behind an entry due at 130, a 23-tick transfer
    // is due at 153.
    uint64_t start = tick;
    if (g_pi_q_count > 0) {
      const PcPiRequest& last = g_pi_q[(g_pi_q_tail + PC_PI_QUEUE_CAP - 1) % PC_PI_QUEUE_CAP];
      if (last.due_tick > start) start = last.due_tick;
    }
    r.due_tick = start + pi_dma_duration_ticks(r.cart, r.length);
    g_pi_q[g_pi_q_tail] = r;
    g_pi_q_tail = (g_pi_q_tail + 1) % PC_PI_QUEUE_CAP;
    ++g_pi_q_count;
    g_pi_inflight_dir[dir] = 1;
    status_set_busy(true);
    svc_compute_next_event();
  }
}

int pi_dma_queue_count() { return g_pi_q_count; }

const PcPiRequest* pi_dma_queue_at(int index) {
  if (index < 0 || index >= g_pi_q_count) return nullptr;
  return &g_pi_q[(g_pi_q_head + index) % PC_PI_QUEUE_CAP];
}

uint64_t pi_dma_queue_head_due() { return g_pi_q_count ? g_pi_q[g_pi_q_head].due_tick : PC_TICK_NEVER; }

// Clears only the bookkeeping. A length register that is still non-zero is taken as a new request
// by the next service run.
void pi_dma_queue_reset() {
  g_pi_q_head = g_pi_q_tail = g_pi_q_count = 0;
  g_pi_inflight_dir[0] = g_pi_inflight_dir[1] = 0;
}
