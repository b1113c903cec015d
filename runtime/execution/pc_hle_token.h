// The tick token: at most one guest thread holds it and only the holder runs
// guest code. Every grant costs one tick of virtual time; when nothing can run,
// time jumps to the next device event. Fiber mode (the default) runs every
// guest thread as a fiber on the main host thread; thread mode gives each its
// own host thread under the same rules.
#pragma once
#include <atomic>
#include <cstdint>

// The execution mode: one word, read once from QAVO_TICK_TOKEN,
// QAVO_VIRTUAL_INJECT and QAVO_FIBERS (a value starting with "0" turns one
// off), that every scheduling call reads; pc_hle_set_virtual_inject rewrites it.
enum : int {
  PC_HLE_MODE_READ = 1,     // the word has been read
  PC_HLE_MODE_TOKEN = 2,    // the tick token exists
  PC_HLE_MODE_VIRTUAL = 4,  // virtual mode: token and virtual injection
  PC_HLE_MODE_FIBERS = 8,   // fiber mode: virtual mode and fibers
};
extern std::atomic<int> g_pc_hle_exec_mode;
// Reads the three switches into g_pc_hle_exec_mode and returns the word.
int pc_hle_exec_mode_read(void);
inline int pc_hle_exec_mode(void) {
  const int mode = g_pc_hle_exec_mode.load(std::memory_order_relaxed);
  return mode ? mode : pc_hle_exec_mode_read();
}

inline int pc_hle_token_enabled(void) { return (pc_hle_exec_mode() & PC_HLE_MODE_TOKEN) ? 1 : 0; }
// Virtual mode: token and virtual injection.
inline int pc_hle_virtual_inject_enabled(void) { return (pc_hle_exec_mode() & PC_HLE_MODE_VIRTUAL) ? 1 : 0; }
// Fiber mode: virtual mode and fibers.
inline int pc_hle_fiber_mode_active(void) { return (pc_hle_exec_mode() & PC_HLE_MODE_FIBERS) ? 1 : 0; }
// Thread mode: token on, not fiber mode.
inline int pc_hle_thread_mode_active(void) {
  const int mode = pc_hle_exec_mode();
  return (mode & PC_HLE_MODE_TOKEN) && !(mode & PC_HLE_MODE_FIBERS) ? 1 : 0;
}
// Overrides QAVO_VIRTUAL_INJECT (start-up turns it off for --legacy-wall).
void pc_hle_set_virtual_inject(int on);

// Runs the fibers on the calling (main) host thread until the target is
// reached or nothing can run and no event remains.
void pc_hle_fiber_run(void);
int pc_hle_in_fiber_loop(void);

// Scheduling point: interrupt disable and queue lock at depth 0, thread create/destroy.
void pc_hle_token_maybe_quantum(void);
// Parks the caller on a wait-list address (a queue, or queue + 4 for senders);
// 1 when it was destroyed while parked.
int pc_hle_token_park(uint64_t wait_list);
enum : int { PC_MESG_SLOT_FREED = 0, PC_MESG_POSTED = 1 };
void pc_hle_token_on_mesg_posted(uint64_t mq, int kind);
void pc_hle_token_on_noblock_miss(void);
void pc_hle_token_yield_for_event(void);
void pc_hle_idle_forever(void);
// Field hook, called by the device service at each video field.
void pc_hle_token_on_vi_field(int from_driver);
void pc_hle_token_service_enter(void);
void pc_hle_token_service_leave(void);
int pc_hle_token_service_depth(void);
int pc_hle_token_is_owner(void);
uint64_t pc_hle_token_grants(void);
uint64_t pc_hle_token_field(void);
// Holder pri/seq/state/grants (-1 without a holder), whether anything is runnable, the field.
void pc_hle_token_driver_snapshot(int* owner_pri, int* owner_seq, int* owner_state, int* owner_grants,
                                  int* any_runnable, uint64_t* field, int* reserved);
void pc_hle_token_shutdown_wake(void);
// QAVO_TOK_HOLD_SVC (default on): thread mode keeps the token lock through a service pass.
int pc_hle_token_hold_service_lock(void);
void pc_hle_token_lock(void);
void pc_hle_token_unlock(void);

// Queries no runtime path needs but tools and tests use.
int pc_hle_token_quiescent(void);
int pc_hle_token_owner_join_wait(void);
int pc_hle_token_posted_waiter_pending(void);
int pc_hle_token_audio_slice_active(void);
uint64_t pc_hle_token_audio_slice_age_ms(void);
void pc_hle_token_snapshot_jump_add(uint64_t n);
void pc_hle_token_spin_advance(void);

// Scheduler counters, in the order the census and the registry blob use them.
struct PcTokCounters {
  uint64_t grants, parks, quantum, valve, waits, revoke;
};
PcTokCounters pc_hle_token_counters(void);
