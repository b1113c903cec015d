// The audio interface: a buffer handed over by the sound daemon (or by a
// direct register write) completes after its play time, then the AI event
// tells the daemon to hand over the next one.
#include "pc_hle_svc_ai.h"
#include "pc_svc_saved_state.h"

#include "pc_hle_os_guest.h"
#include "pc_hle_svc.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"
#include "pc_upward_links.h"

// Carried by machine save states (pc_svc_saved_state.h).
uint32_t g_ai_last_addr;
uint32_t g_ai_last_len;
uint32_t g_ai_last_hz;
int ai_due_in;

namespace {

constexpr uint32_t kAiBusy = 0x80000000u;
constexpr uint64_t kDacClock = 48681818;
constexpr uint64_t kMaxWallPasses = 100000;


// The rate the DAC register gives now, else the last rate known (0 = none).
uint32_t current_hz() {
  const uint32_t dac = pc_hle_guest_load32(PC_REG_AI_DACRATE) & 0x3FFFu;
  if (dac) g_ai_last_hz = static_cast<uint32_t>(kDacClock / (dac + 1));
  return g_ai_last_hz;
}

void set_busy(bool busy) {
  const uint32_t st = pc_hle_guest_load32(PC_REG_AI_STATUS);
  pc_hle_guest_store32(PC_REG_AI_STATUS, busy ? st | kAiBusy : st & ~kAiBusy);
}

void deliver() {
  set_busy(false);
  svc_post_event(PC_OS_EVENT_AI);
  ++g_ai_posts;
  if (g_interactive_on && g_ai_last_len && pc_interactive_audio_feed)
    pc_interactive_audio_feed(g_ai_last_addr, g_ai_last_len, current_hz());
}

}  // namespace

uint64_t svc_ai_play_ticks(uint32_t length) {
  const uint64_t tpf = pc_hle_ticks_per_field();
  const uint64_t hz = current_hz();
  if (length <= 3 || hz == 0) return tpf / 4;
  // 60 fields per second and 4 bytes per stereo sample.
  const uint64_t num = static_cast<uint64_t>(length & ~3u) * tpf * 15 + hz / 2;
  return num < hz ? 1 : num / hz;
}

void svc_service_ai(uint64_t tick, bool at_boundary, bool boundary_only) {
  const uint64_t tpf = pc_hle_ticks_per_field();
  uint64_t stamp = 0;
  if (g_virtual_mode && pc_hle_ai_reg_take(&stamp)) {
    set_busy(true);
    g_ai_last_addr = pc_hle_ai_reg_last_addr();
    g_ai_last_len = pc_hle_ai_reg_last_len();
    if (g_ai_due_tick == PC_TICK_NEVER) {
      g_ai_due_tick = stamp + svc_ai_play_ticks(g_ai_last_len);
      ++g_ai_kicks;
    }
  }
  const uint32_t len = pc_hle_guest_load32(PC_REG_AI_LEN);
  if (len) {
    g_ai_last_len = len & ~3u;
    g_ai_last_addr = pc_hle_guest_load32(PC_REG_AI_DRAM_ADDR) & 0x1FFFFFFFu;
    set_busy(true);
    pc_hle_guest_store32(PC_REG_AI_LEN, 0);
    const uint64_t play = svc_ai_play_ticks(g_ai_last_len);
    if (g_virtual_mode) {
      g_ai_due_tick = tick + play;
    } else {
      const uint64_t o = 80 * play + tpf - 1;
      ai_due_in = static_cast<int>(o < tpf ? 1 : (o / tpf < kMaxWallPasses ? o / tpf : kMaxWallPasses));
    }
    ++g_ai_kicks;
  }
  if (g_virtual_mode) {
    if (tick >= g_ai_due_tick && (!boundary_only || at_boundary)) {
      pc_hle_ai_last_due_set(g_ai_due_tick);
      g_ai_due_tick = PC_TICK_NEVER;
      deliver();
    }
  } else if (ai_due_in > 0 && --ai_due_in == 0) {
    deliver();
  }
}

void svc_ai_kick(uint32_t addr, uint32_t len, uint64_t tick) {
  g_ai_last_addr = addr & 0x1FFFFFFFu;
  g_ai_last_len = len & ~3u;
  pc_hle_guest_store32(PC_REG_AI_LEN, 0);
  set_busy(true);
  g_ai_due_tick = tick + svc_ai_play_ticks(len);
  ++g_ai_kicks;
}

void svc_ai_reset() {
  g_ai_last_addr = g_ai_last_len = g_ai_last_hz = 0;
  ai_due_in = 0;
}
