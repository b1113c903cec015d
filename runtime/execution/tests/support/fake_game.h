// A small fake game for the scheduler tests: host functions started as guest
// threads, each running a short script of OS calls and logging what it saw.
// Thread records and queues live in KSEG0 RDRAM; a fake device service posts
// video fields in virtual time.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace fake {

enum class Op {
  kLog,        // log text
  kRecv,       // a = queue, b = flags; logs the message or -1
  kSend,       // a = queue, b = message, c = flags; logs the result
  kJam,        // a = queue, b = message, c = flags
  kYield,
  kCreate,     // a = thread (from its script)
  kStart,      // a = thread
  kDestroy,    // a = thread, -1 for the caller (0)
  kSetPri,     // a = thread (-1 caller), b = priority
  kIdle,       // park for ever
  kPark,       // a = raw wait-list address for the blocking step
  kSpinCount,  // a = COUNT reads, with an interrupt disable/restore around each
  kServe,      // run the fake service pass inside a service section when due
  kLoop,       // jump back to step a, b times in all (per thread)
  kTick,       // log the virtual tick
  kSpinFlag,   // spin without any scheduling point until release_spinners() or a kSetFlag
  kSetFlag,    // let every kSpinFlag step go on (one guest thread releasing another)
  kStackCheck, // log "pool" when this thread's stack lies in the low stack pool
  kSaveState,  // ask for a full machine save state (served by the fiber loop)
  kLoadState,  // ask for the saved state to be loaded, the first time only
};

// Lets every kSpinFlag step go on.
void release_spinners();

struct Step {
  Op op;
  int a = 0;
  int b = 0;
  int c = 0;
  const char* text = nullptr;
};

struct ThreadScript {
  const char* name;
  int pri;
  std::vector<Step> steps;
};

struct Event {
  uint64_t tick;
  std::string thread;
  std::string what;
  bool operator==(const Event&) const = default;
};
inline void PrintTo(const Event& e, std::ostream* os) { *os << e.tick << " " << e.thread << ":" << e.what; }

// Base of the records in guest memory.
enum : uint32_t {
  kThreadBase = 0x80200000u,
  kThreadStride = 0x200u,
  kQueueBase = 0x80210000u,
  kQueueStride = 0x40u,
  kArrayBase = 0x80220000u,
  kArrayStride = 0x100u,
};

class Game {
 public:
  // Installs guest memory (once per process) and a fake service with no events.
  Game();
  int add_thread(ThreadScript script);  // index; the record is not created yet
  int add_queue(int capacity);      // created at once
  uint32_t thread_va(int index) const { return kThreadBase + uint32_t(index) * kThreadStride; }
  uint32_t queue_va(int index) const { return kQueueBase + uint32_t(index) * kQueueStride; }
  void create(int thread);  // osCreateThread with the script's priority
  void start(int thread) const;

  // Fields every ticks-per-field ticks; the run ends after `target_fields`
  // (0: no target); each field posts its number to `retrace_queue` (-1: none).
  void install_fields(uint32_t target_fields, int retrace_queue);
  uint32_t fields() const;
  // Serves save and load requests as the front end would: the registry blob
  // plus the game's memory (the fake game's records and script counters).
  void install_state_service();
  int state_results() const;  // 0 while every save and load succeeded

  // Runs `boot_order` as a boot thread of priority 255 that creates every
  // thread, starts those listed in order, then returns; then runs the fibers.
  void run_fibers(const std::vector<int>& boot_order);
  // The same in thread mode; returns once nothing can run any more (or after a
  // few seconds), then destroys every thread.
  void run_threads(const std::vector<int>& boot_order);

  std::string text() const;  // "A:x B:y ..." without ticks
  const std::vector<Event>& events() const;
  void log(int thread, std::string what);

  static Game* current();
  const ThreadScript& script(int index) const { return scripts_[index]; }
  int index_of(uint64_t guest_thread) const;

 private:
  void boot(const std::vector<int>& order);
  std::vector<ThreadScript> scripts_;
  int queues_ = 0;
};

}  // namespace fake
