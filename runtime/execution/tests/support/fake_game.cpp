/*
 * Runs scripted guest threads against the real scheduler and records what each one saw, stamped
 * with the virtual tick. A test adds queues and scripts, may install one of the two service
 * tables, then runs in fiber or thread mode; a boot thread starts the listed scripts, and
 * thread_main interprets them step by step. The scheduler calls back into the field or state
 * functions through the installed table. Those callbacks and the guest threads are plain
 * functions, so they reach the game through g_game and file-level state, which is shared by the
 * whole process.
 */
#include "fake_game.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_lowstack.h"
#include "pc_hle_os.h"
#include "pc_hle_service_seam.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"

namespace fake {
namespace {

Game* g_game = nullptr;
// Nothing in this file clears the flag, so after the first release later kSpinFlag steps fall
// straight through.
std::atomic<bool> g_spin_release{false};
std::mutex g_events_mu;
// Only ever appended to, so one list serves every Game in the process; guarded by g_events_mu.
std::vector<Event> g_events;
std::vector<int> g_boot_order;
// Passes made at each kLoop step, by thread and step number modulo 16; two kLoop steps 16 apart in
// one script would share a counter.
int g_loop_counts[PC_HLE_MAX_THREADS][16];

struct Fields {
  uint64_t next_field_tick = PC_DEFAULT_TICKS_PER_FIELD;
  uint32_t fields = 0;
  uint32_t target = 0;
  // Guest address of the queue, or -1 for none; 64 bits wide so that -1 cannot collide with a
  // 32-bit address.
  int64_t retrace_queue = -1;
} g_fields;

int fields_due() { return pc_hle_virtual_tick() >= g_fields.next_field_tick ? 1 : 0; }

// Catches up on every field that has come due, not just one. With 15625 ticks per field, the first
// due at 15625 and the tick at 46875, it posts three fields and returns 62500 as the next due
// tick.
uint64_t fields_pass() {
  while (pc_hle_virtual_tick() >= g_fields.next_field_tick) {
    ++g_fields.fields;
    g_fields.next_field_tick += pc_hle_ticks_per_field();
    pc_hle_token_on_vi_field(0);
    // Must not block: this runs as the device service, so a full queue loses the message instead
    // of parking the caller.
    if (g_fields.retrace_queue >= 0) osSendMesg(uint32_t(g_fields.retrace_queue), g_fields.fields, PC_OS_MESG_NOBLOCK);
  }
  return g_fields.next_field_tick;
}

int fields_target() { return g_fields.target && g_fields.fields >= g_fields.target ? 1 : 0; }

// Jumps virtual time straight to the next field and delivers it. Returns 0 once the target is
// reached, whether before the jump or by this very field, and 1 while the run should go on.
int fields_advance() {
  if (fields_target()) return 0;
  const uint64_t tick = pc_hle_virtual_tick();
  if (tick < g_fields.next_field_tick) pc_hle_virtual_tick_add(g_fields.next_field_tick - tick);
  fields_pass();
  return fields_target() ? 0 : 1;
}

uint64_t fields_predict() { return g_fields.next_field_tick; }

enum class Request { kNone, kSave, kLoad };
Request g_request = Request::kNone;
bool g_load_asked = false;
int g_state_failures = 0;
void* g_blob = nullptr;
size_t g_blob_size = 0;
// 0x40000 bytes from the thread records on also take in the queues, the message arrays and the
// receive cells at 0x80230000, so one copy holds all the game's guest data.
constexpr uint32_t kGameMemory = kThreadBase, kGameMemorySize = 0x40000;
std::vector<uint8_t> g_memory_copy;
int g_loop_copy[PC_HLE_MAX_THREADS][16];

int state_pending() { return g_request != Request::kNone ? 1 : 0; }

void state_service() {
  const Request request = g_request;
  // Cleared before the work, so that one request is served once.
  g_request = Request::kNone;
  uint8_t* memory = reinterpret_cast<uint8_t*>(uintptr_t(kGameMemory));
  if (request == Request::kSave) {
    std::free(g_blob);
    g_blob = nullptr;
    if (pc_hle_thread_state_save(&g_blob, &g_blob_size) != 0) ++g_state_failures;
    g_memory_copy.assign(memory, memory + kGameMemorySize);
    std::memcpy(g_loop_copy, g_loop_counts, sizeof g_loop_counts);
  } else if (request == Request::kLoad) {
    // A load with no earlier save counts as a failure. The registry goes first, and when it is
    // refused the guest memory and loop counters stay as they are.
    if (!g_blob || pc_hle_thread_state_load(g_blob, g_blob_size) != 0) {
      ++g_state_failures;
      return;
    }
    std::memcpy(memory, g_memory_copy.data(), g_memory_copy.size());
    std::memcpy(g_loop_counts, g_loop_copy, sizeof g_loop_counts);
  }
}

// Body of every scripted guest thread; the argument is the script's index carried in the pointer
// value, not an address.
void thread_main(void* arg) {
  const int self = int(reinterpret_cast<uintptr_t>(arg));
  Game* game = Game::current();
  const ThreadScript& script = game->script(self);
  // A negative index becomes 0, which the OS calls take as the calling thread.
  auto other = [&](int t) { return t < 0 ? 0u : game->thread_va(t); };
  for (size_t pc = 0; pc < script.steps.size(); ++pc) {
    const Step& s = script.steps[pc];
    switch (s.op) {
      case Op::kLog:
        game->log(self, s.text);
        break;
      case Op::kRecv: {
        // Each thread has its own 8-byte cell, thread 2 at 0x80230010. It is filled with ones
        // first, so a receive that succeeds without storing a message shows in the log.
        uint32_t msg_cell = 0x80230000u + uint32_t(self) * 8;
        pc_hle_guest_store32(msg_cell, 0xFFFFFFFFu);
        int32_t rc = osRecvMesg(game->queue_va(s.a), msg_cell, s.b);
        game->log(self, rc ? "recv=-1" : "recv=" + std::to_string(pc_hle_guest_load32(msg_cell)));
        break;
      }
      case Op::kSend:
        game->log(self, "send" + std::to_string(s.b) + "=" + std::to_string(osSendMesg(game->queue_va(s.a), s.b, s.c)));
        break;
      case Op::kJam:
        game->log(self, "jam" + std::to_string(s.b) + "=" + std::to_string(osJamMesg(game->queue_va(s.a), s.b, s.c)));
        break;
      case Op::kYield:
        osYieldThread();
        game->log(self, "yielded");
        break;
      case Op::kCreate:
        game->create(s.a);
        break;
      case Op::kStart:
        game->start(s.a);
        game->log(self, std::string("started ") + game->script(s.a).name);
        break;
      case Op::kDestroy:
        osDestroyThread(other(s.a));
        game->log(self, "destroyed");
        break;
      case Op::kSetPri:
        osSetThreadPri(other(s.a), s.b);
        game->log(self, "setpri");
        break;
      case Op::kIdle:
        pc_hle_idle_forever();
        game->log(self, "idle returned");
        break;
      case Op::kPark:
        __osEnqueueAndYield(uint32_t(s.a));
        game->log(self, "unparked");
        break;
      case Op::kSpinCount:
        for (int i = 0; i < s.a; ++i) {
          uint32_t mask = __osDisableInt();
          osGetCount();
          __osRestoreInt(mask);
        }
        break;
      case Op::kServe:
        if (fields_due()) {
          // The pass sends messages and moves field state, so it runs inside the service section,
          // entered only when a field is due.
          pc_hle_token_service_enter();
          fields_pass();
          pc_hle_token_service_leave();
        }
        break;
      case Op::kLoop:
        // The for loop adds 1 after the jump, hence a - 1; for a = 0 the unsigned value wraps
        // round and comes back to 0. With b = 3 the counts 1 and 2 jump and 3 goes on, three
        // passes in all.
        if (++g_loop_counts[self][pc % 16] < s.b) pc = size_t(s.a) - 1;
        break;
      case Op::kTick:
        game->log(self, "tick=" + std::to_string(pc_hle_virtual_tick()));
        break;
      case Op::kSpinFlag:
        while (!g_spin_release.load(std::memory_order_acquire)) {
        }
        break;
      case Op::kSetFlag:
        release_spinners();
        break;
      case Op::kSaveState:
        g_request = Request::kSave;
        break;
      case Op::kLoadState:
        // g_load_asked is not part of the saved state, so when the restored thread reaches this
        // step again it goes on instead of loading for ever.
        if (!g_load_asked) g_request = Request::kLoad;
        g_load_asked = true;
        break;
      case Op::kStackCheck: {
        // A local's address stands for the stack position; volatile keeps it a real object in
        // memory.
        volatile int here = 0;
        const uintptr_t addr = reinterpret_cast<uintptr_t>(&here);
        game->log(self, addr >= PC_LOW_STACK_POOL_BASE && addr < PC_LOW_STACK_POOL_END ? "pool" : "not pool");
        break;
      }
    }
  }
  game->log(self, "end");
}

void boot_main(void*) {
  Game* game = Game::current();
  game->log(-1, "boot");
  for (int t : g_boot_order) game->start(t);
}

}  // namespace

void release_spinners() { g_spin_release.store(true, std::memory_order_release); }

Game::Game() {
  g_game = this;
  static bool installed = false;
  if (!installed) {
    if (pc_guestmem_init() != 0) {
      std::fprintf(stderr, "fake game: guest memory could not be installed\n");
      std::abort();
    }
    installed = true;
  }
  // Drops the service table of an earlier Game, so callbacks start only after an install call.
  pc_hle_service_seam_set(nullptr);
  std::memset(g_loop_counts, 0, sizeof g_loop_counts);
}

Game* Game::current() { return g_game; }

int Game::add_thread(ThreadScript script) {
  scripts_.push_back(std::move(script));
  return int(scripts_.size()) - 1;
}

int Game::add_queue(int capacity) {
  const int index = queues_++;
  // Arrays lie 0x100 bytes apart, room for 64 four-byte messages; a larger capacity would run into
  // the next queue's array.
  osCreateMesgQueue(queue_va(index), kArrayBase + uint32_t(index) * kArrayStride, capacity);
  return index;
}

void Game::create(int thread) {
  // The index serves both as the thread's id and as the argument from which thread_main finds its
  // script.
  osCreateThread(thread_va(thread), thread, reinterpret_cast<uintptr_t>(&thread_main), uint32_t(thread), 0,
                 scripts_[thread].pri);
}

void Game::start(int thread) const { osStartThread(thread_va(thread)); }

void Game::install_fields(uint32_t target_fields, int retrace_queue) {
  // Start on a field boundary so a second run in the process sees the same
  // positions within its fields as the first.
  if (pc_hle_virtual_tick() % pc_hle_ticks_per_field()) pc_hle_virtual_force_field();
  g_fields = Fields{};
  // The first field falls one whole field after the current tick: from 31250 with 15625 per field,
  // at 46875.
  g_fields.next_field_tick = pc_hle_virtual_tick() + pc_hle_ticks_per_field();
  g_fields.target = target_fields;
  g_fields.retrace_queue = retrace_queue >= 0 ? int64_t(queue_va(retrace_queue)) : -1;
  static const PcHleServiceSeam seam = {fields_due, fields_pass, fields_advance, fields_target, fields_predict,
                                        nullptr,    nullptr,     nullptr};
  pc_hle_service_seam_set(&seam);
}

uint32_t Game::fields() const { return g_fields.fields; }

void Game::install_state_service() {
  // The field entries are null here, as the state entries are in the other table, so a game has
  // either fields or state service, not both.
  static const PcHleServiceSeam seam = {nullptr, nullptr, nullptr, nullptr, nullptr, state_pending, state_service, nullptr};
  pc_hle_service_seam_set(&seam);
}

// Counts failed saves and loads.
int Game::state_results() const { return g_state_failures; }

void Game::boot(const std::vector<int>& order) {
  g_boot_order = order;
  // Scripts missing from the boot order are created too, so a kStart step can start them later.
  for (size_t i = 0; i < scripts_.size(); ++i) create(int(i));
  // The boot thread's record takes the last slot, so a script must not use index
  // PC_HLE_MAX_THREADS - 1.
  const uint32_t boot_va = thread_va(PC_HLE_MAX_THREADS - 1);
  osCreateThread(boot_va, 0, reinterpret_cast<uintptr_t>(&boot_main), 0, 0, 255);
  osStartThread(boot_va);
}

void Game::run_fibers(const std::vector<int>& boot_order) {
  boot(boot_order);
  pc_hle_fiber_run();
}

void Game::run_threads(const std::vector<int>& boot_order) {
  boot(boot_order);
  // Quiet for a while (nobody holds the token and nothing can run): done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int quiet = 0;
  while (quiet < 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Twenty quiet samples in a row, about 100 ms, end the wait; one busy sample starts the count
    // again, since a thread may be between two steps.
    quiet = pc_hle_token_quiescent() ? quiet + 1 : 0;
  }
  for (size_t i = 0; i < scripts_.size(); ++i) osDestroyThread(thread_va(int(i)));
  osDestroyThread(thread_va(PC_HLE_MAX_THREADS - 1));
}

void Game::log(int thread, std::string what) {
  // In thread mode guest threads and the test thread may touch the list at once.
  std::lock_guard<std::mutex> lock(g_events_mu);
  g_events.push_back({pc_hle_virtual_tick(), thread < 0 ? "boot" : scripts_[thread].name, std::move(what)});
}

std::string Game::text() const {
  std::lock_guard<std::mutex> lock(g_events_mu);
  std::string out;
  for (const Event& e : g_events) {
    if (e.thread == "boot") continue;
    if (!out.empty()) out += ' ';
    out += e.thread + ":" + e.what;
  }
  return out;
}

// Returns the list itself without the lock, so read it only when no guest thread can still log.
const std::vector<Event>& Game::events() const { return g_events; }

// Compares record addresses; the boot thread and unknown addresses give -1.
int Game::index_of(uint64_t guest_thread) const {
  for (size_t i = 0; i < scripts_.size(); ++i)
    if (thread_va(int(i)) == guest_thread) return int(i);
  return -1;
}

}  // namespace fake
