// The thread-mode field hook and its lease watchdog: a holder that spins
// without reaching a scheduling point would starve everyone else, so after a
// number of fields its lease is revoked: the token goes to the next thread at
// once, and the revoked thread, still running its guest code, queues for the
// token again at its next scheduling point.
#include "pc_hle_threadmode_watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc_hle_threadmode.h"
#include "pc_hle_token.h"
#include "pc_hle_token_census.h"
#include "pc_hle_token_state.h"
#include "pc_hle_vtime.h"
#include "pc_switches.h"

namespace {

// kField measures how many fields one owner has kept the token. kFieldNull counts samples in a row
// with the same owner, and kDriverPass does so on driver calls only. kDriverField lets driver
// calls choose whom to track. kEpisode tracks the owner but revokes nothing here.
enum WatchdogMode : int { kField = 0, kEpisode = 1, kFieldNull = 2, kDriverPass = 3, kDriverField = 4 };

// Guarded by the token lock, which both public functions take before they touch it.
struct Watchdog {
  bool init = false;
  // Counted in fields, or in samples for kFieldNull and kDriverPass. It is used as a divisor, so
  // it must not be 0 after watchdog_init.
  uint64_t threshold = 0;
  int exempt_pri = 0;
  int mode = kDriverField;
  bool grant_gate = true;
  pc_thread_slot_t* tracked = nullptr;  // modes 0 to 3
  uint64_t track_start = 0;
  uint64_t samples = 0;
  pc_thread_slot_t* driver_tracked = nullptr;  // mode 4
  uint64_t driver_start = 0;
  uint64_t driver_grants = 0;
};
Watchdog g_wd;

// Runs once, on the first call, so later changes to the switches have no effect. The switches
// count only with virtual time; without it the mode is kField with a threshold of 8.
void watchdog_init() {
  if (g_wd.init) return;
  g_wd.init = true;
  const bool virt = pc_hle_virtual_inject_enabled() != 0;
  g_wd.threshold = virt ? 64 : 8;
  if (virt) {
    if (const char* text = pc_switch_text(PcSwitch::QAVO_REVOKE_FIELDS)) {
      long long v = std::strtoll(text, nullptr, 10);
      // Text that is not a number parses as 0, so it keeps the default of 64, as a negative value
      // does.
      if (v > 0) g_wd.threshold = uint64_t(v);
    }
    if (const char* text = pc_switch_text(PcSwitch::QAVO_REVOKE_EXEMPT_PRI)) g_wd.exempt_pri = int(std::strtol(text, nullptr, 10));
    const char* mode = pc_switch_text(PcSwitch::QAVO_REVOKE_MODE);
    g_wd.mode = kDriverField;
    if (mode && !std::strcmp(mode, "field")) g_wd.mode = kField;
    if (mode && !std::strcmp(mode, "episode")) g_wd.mode = kEpisode;
    if (mode && !std::strcmp(mode, "fieldnull")) g_wd.mode = kFieldNull;
    if (mode && !std::strcmp(mode, "driverpass")) g_wd.mode = kDriverPass;
    g_wd.grant_gate = pc_switch_on(PcSwitch::QAVO_REVOKE_GRANTGATE);
  } else {
    g_wd.mode = kField;
  }
}

unsigned long long frac_now() { return (unsigned long long)(pc_hle_virtual_tick() % pc_hle_ticks_per_field()); }

// Needs the token lock. Callers first make sure that another thread can run, so the token does not
// fall idle. The slot is marked revoked before the owner is cleared and the winner woken, so the
// pick sees the new state.
void revoke(pc_thread_slot_t* slot, uint64_t f) {
  slot->tok_state = PC_TOK_REVOKED;
  slot->lastrel = PC_REL_REVOKED;
  slot->revoke_field = f;
  slot->revoke_switches = uint32_t(g_tok_switches);
  slot->chokepoint_traced = 0;
  ++g_tok_revoke;
  // The token is free at once: the next thread runs beside the revoked one,
  // which takes the token again at its next scheduling point.
  g_tok_owner = nullptr;
  pc_hle_threadmode_wake_winner();
}

bool other_runnable(pc_thread_slot_t* holder) { return tok_pick_locked_ex(holder) != nullptr; }

}  // namespace

// Sets the watchdog up if needed, so the answer is right even before the first field.
int pc_hle_token_watchdog_episode_mode(void) {
  pc_hle_threadmode_lock();
  watchdog_init();
  const int mode = g_wd.mode;
  pc_hle_threadmode_unlock();
  return mode;
}

void pc_hle_threadmode_on_vi_field(int from_driver) {
  pc_hle_threadmode_lock();
  watchdog_init();
  // The field number goes up before the wake, because parked threads compare it with their
  // deadline. The owner is sampled only afterwards.
  ++g_tok_field;
  pc_hle_threadmode_wake_winner();
  const uint64_t f = g_tok_field;
  pc_thread_slot_t* h = g_tok_owner;
  // An owner at or above the exempt priority has its count restarted on every field, so in kField
  // its span stays 0 and never reaches the threshold. An exempt_pri of 0 turns this off.
  if (g_wd.exempt_pri > 0 && h && h->pri >= g_wd.exempt_pri && !pc_hle_slot_destroyed(h)) {
    g_wd.track_start = f;
    g_wd.samples = 0;
  }
  switch (g_wd.mode) {
    case kDriverField: {
      // Only a driver call changes whom to track; calls from elsewhere can still find the lease
      // expired below.
      if (from_driver && h != g_wd.driver_tracked) {
        g_wd.driver_tracked = h;
        g_wd.driver_start = f;
        g_wd.driver_grants = h ? h->grants : 0;
      }
      pc_thread_slot_t* t = g_wd.driver_tracked;
      // With a threshold of 64, an owner tracked since field 100 is looked at from field 164 on,
      // and only if it holds the token at that moment.
      if (t && f - g_wd.driver_start >= g_wd.threshold && g_tok_owner == t) {
        // A changed grant count means the thread was granted the token anew since tracking began,
        // so it is not spinning through one long lease. The count starts over from this field.
        if (g_wd.grant_gate && t->grants != g_wd.driver_grants) {
          g_wd.driver_start = f;
          g_wd.driver_grants = t->grants;
        } else if (other_runnable(t)) {
          std::fprintf(stderr,
                       "[tick-token] LEASE REVOKED (driverfield) from %p pri=%d seq=%u after %llu fields (pure spin; "
                       "re-acquires at next chokepoint) field=%llu tick=%llu frac=%llu\n",
                       reinterpret_cast<void*>(t->guest_thread), t->pri, t->seq,
                       (unsigned long long)(f - g_wd.driver_start), (unsigned long long)f,
                       (unsigned long long)pc_hle_virtual_tick(), frac_now());
          revoke(t, f);
          g_wd.driver_tracked = nullptr;
        }
      }
      break;
    }
    case kDriverPass:
    case kFieldNull:
      if (g_wd.mode == kDriverPass && !from_driver) break;
      // A free token counts as an owner of its own here: one sample with no owner ends the run,
      // and the next owner starts again at 1.
      if (h == g_wd.tracked) {
        ++g_wd.samples;
      } else {
        g_wd.tracked = h;
        g_wd.samples = 1;
        g_wd.track_start = f;
      }
      // With a threshold of 64 this is tested at samples 64, 128 and so on; if nobody else can run
      // at 64, the next chance is 128.
      if (h && g_wd.samples % g_wd.threshold == 0 && other_runnable(h)) {
        std::fprintf(stderr,
                     "[tick-token] LEASE REVOKED (fieldnull) from %p pri=%d seq=%u after %u owner-samples (pure spin; "
                     "re-acquires at next chokepoint) field=%llu tick=%llu frac=%llu\n",
                     reinterpret_cast<void*>(h->guest_thread), h->pri, h->seq, unsigned(g_wd.samples),
                     (unsigned long long)f, (unsigned long long)pc_hle_virtual_tick(), frac_now());
        revoke(h, f);
        g_wd.track_start = f;
        g_wd.samples = 0;
      }
      break;
    case kField:
    case kEpisode:
      if (h != g_wd.tracked) {
        g_wd.tracked = h;
        g_wd.track_start = f;
      }
      if (g_wd.mode == kField && h) {
        const uint64_t span = f - g_wd.track_start;
        // Without virtual time the threshold is 8, so an owner tracked since field 100 can lose
        // its lease at field 108, and if nobody else could run then, at 116.
        if (span >= g_wd.threshold && span % g_wd.threshold == 0 && other_runnable(h)) {
          std::fprintf(stderr,
                       "[tick-token] LEASE REVOKED from %p pri=%d seq=%u after %llu fields (pure spin; re-acquires at "
                       "next chokepoint) field=%llu tick=%llu frac=%llu\n",
                       reinterpret_cast<void*>(h->guest_thread), h->pri, h->seq, (unsigned long long)span,
                       (unsigned long long)f, (unsigned long long)pc_hle_virtual_tick(), frac_now());
          revoke(h, f);
          g_wd.track_start = f;
        }
      }
      break;
  }
  // This only reports, at spans of 300, 600 and so on. kDriverField is left out because it keeps
  // its own start field and does not maintain track_start.
  if (g_tok_owner && g_wd.mode != kDriverField) {
    const uint64_t span = f - g_wd.track_start;
    if (span > 299 && span % 300 == 0) {
      const pc_thread_slot_t* o = g_tok_owner;
      std::fprintf(stderr, "[tick-token] SLOW HOLDER %p pri=%d state=%d seq=%u for %llu fields (pure spin? no chokepoint hit)\n",
                   reinterpret_cast<void*>(o->guest_thread), o->pri, o->tok_state, o->seq, (unsigned long long)span);
    }
  }
  static const bool tok_trace = pc_switch_on(PcSwitch::QAVO_TOK_TRACE);
  if (tok_trace && f % 200 == 0) pc_hle_token_trace_slots("periodic", f);
  if (f % 600 == 0) pc_hle_token_stats_line();
  pc_hle_threadmode_unlock();
}
