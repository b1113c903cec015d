// Ordering cases shared by the fiber-mode and thread-mode tests: a cast of
// threads, the order the boot thread starts them in, and the exact trace the
// pick rule (priority, then ready order, then creation order) must produce.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "support/fake_game.h"

namespace sched_cases {

using fake::Op;

// One row of the ordering table, run unchanged by both modes: build() creates the cast in a fresh
// game, the test passes start_order to the run, and the trace is compared as a whole string. A
// reordered, missing or extra event therefore fails the case.
struct Case {
  // Also becomes the gtest parameter name, so it must be unique and hold only letters, digits and
  // underscores. The thread-mode suite picks its cases by this text, and a renamed case would
  // silently drop out there.
  const char* name;
  // A script names a queue by its position here. Empty when no thread touches a queue.
  std::vector<int> capacities;  // queues 0.. created first
  // Position is the thread's number in kStart, kDestroy, kSetPri and start_order; -1 in kDestroy
  // or kSetPri means the calling thread. {kSend, 0, 7, 1} sends message 7 to queue 0 and may
  // block, while {kRecv, 0, 0} polls queue 0 and gives -1 when it is empty.
  std::vector<fake::ThreadScript> threads;
  // May leave out a thread that another one starts by kStart, or repeat one: {0, 0} starts thread
  // 0 twice.
  std::vector<int> start_order;
  // Events joined by single spaces, each logged when its step returns, so a switch inside a call
  // shows before that call's own event. A thread that never finishes has no "end".
  const char* expected;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failures then show the name instead of raw bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline std::vector<Case> cases() {
  // Two traces worth following. In the one-slot lock, Lo empties queue 0 to hold the lock, and Hi
  // (20 over 10) blocks on it; Lo's send of 7 wakes Hi, which runs to its end before "Lo:send7=0"
  // is logged. In the polling case P's fourth miss lets Q run before returning, so only three
  // "recv=-1" precede "Q:q".
  return {
      {"equal_priority_runs_in_start_order",
       {},
       {{"A", 10, {{Op::kLog, 0, 0, 0, "a"}}}, {"B", 10, {{Op::kLog, 0, 0, 0, "b"}}}},
       {1, 0},
       "B:b B:end A:a A:end"},
      {"higher_priority_first_whatever_the_start_order",
       {},
       {{"L", 5, {{Op::kLog, 0, 0, 0, "l"}}}, {"M", 10, {{Op::kLog, 0, 0, 0, "m"}}}, {"H", 20, {{Op::kLog, 0, 0, 0, "h"}}}},
       {0, 1, 2},
       "H:h H:end M:m M:end L:l L:end"},
      {"equal_priority_yields_alternate",
       {},
       {{"A", 10, {{Op::kLog, 0, 0, 0, "1"}, {Op::kYield}, {Op::kLog, 0, 0, 0, "2"}}},
        {"B", 10, {{Op::kLog, 0, 0, 0, "1"}, {Op::kYield}, {Op::kLog, 0, 0, 0, "2"}}}},
       {0, 1},
       "A:1 B:1 A:yielded A:2 A:end B:yielded B:2 B:end"},
      {"lone_yield_is_granted_again",
       {},
       {{"A", 10, {{Op::kYield}, {Op::kYield}}}, {"L", 5, {{Op::kLog, 0, 0, 0, "l"}}}},
       {0, 1},
       "A:yielded A:yielded A:end L:l L:end"},
      {"starting_a_higher_thread_preempts_the_starter",
       {},
       {{"L", 10, {{Op::kLog, 0, 0, 0, "1"}, {Op::kStart, 1}, {Op::kLog, 0, 0, 0, "2"}}},
        {"H", 150, {{Op::kLog, 0, 0, 0, "h"}}}},
       {0},
       "L:1 H:h H:end L:started H L:2 L:end"},
      {"starting_a_lower_thread_returns_at_once",
       {},
       {{"H", 150, {{Op::kLog, 0, 0, 0, "1"}, {Op::kStart, 1}, {Op::kLog, 0, 0, 0, "2"}}},
        {"L", 10, {{Op::kLog, 0, 0, 0, "l"}}}},
       {0},
       "H:1 H:started L H:2 H:end L:l L:end"},
      {"starting_a_running_thread_does_nothing",
       {},
       {{"A", 10, {{Op::kStart, 0}, {Op::kLog, 0, 0, 0, "once"}}}},
       {0, 0},
       "A:started A A:once A:end"},
      {"one_slot_lock_hands_over_to_a_higher_waiter_before_send_returns",
       {1},
       {{"Lo", 10,
         {{Op::kSend, 0, 1, 0}, {Op::kRecv, 0, 1}, {Op::kStart, 1}, {Op::kLog, 0, 0, 0, "holding"},
          {Op::kSend, 0, 7, 1}, {Op::kLog, 0, 0, 0, "after"}}},
        {"Hi", 20, {{Op::kLog, 0, 0, 0, "wants"}, {Op::kRecv, 0, 1}, {Op::kSend, 0, 8, 1}}}},
       {0},
       "Lo:send1=0 Lo:recv=1 Hi:wants Lo:started Hi Lo:holding Hi:recv=7 Hi:send8=0 Hi:end Lo:send7=0 Lo:after "
       "Lo:end"},
      {"send_to_a_higher_waiter_switches_before_it_returns",
       {1},
       {{"H", 120, {{Op::kRecv, 0, 1}}}, {"L", 10, {{Op::kSend, 0, 3, 1}}}},
       {1, 0},
       "H:recv=3 H:end L:send3=0 L:end"},
      {"send_to_a_lower_waiter_returns_first",
       {1},
       {{"S", 10, {{Op::kSetPri, -1, 1}, {Op::kSetPri, -1, 10}, {Op::kSend, 0, 3, 1}}},
        {"W", 5, {{Op::kRecv, 0, 1}}}},
       {0, 1},
       "S:setpri S:setpri S:send3=0 S:end W:recv=3 W:end"},
      {"jam_goes_in_front",
       {4},
       {{"A", 10,
         {{Op::kSend, 0, 1, 0}, {Op::kSend, 0, 2, 0}, {Op::kJam, 0, 9, 0}, {Op::kRecv, 0, 0}, {Op::kRecv, 0, 0},
          {Op::kRecv, 0, 0}, {Op::kRecv, 0, 0}}}},
       {0},
       "A:send1=0 A:send2=0 A:jam9=0 A:recv=9 A:recv=1 A:recv=2 A:recv=-1 A:end"},
      {"destroyed_waiter_is_never_woken",
       {1},
       {{"W", 20, {{Op::kRecv, 0, 1}, {Op::kLog, 0, 0, 0, "woke"}}},
        {"D", 10, {{Op::kDestroy, 0}, {Op::kSend, 0, 5, 0}, {Op::kYield}, {Op::kLog, 0, 0, 0, "done"}}}},
       {0, 1},
       "D:destroyed D:send5=0 D:yielded D:done D:end"},
      {"self_destroy_with_zero_runs_on_until_its_next_park",
       {1},
       {{"X", 10, {{Op::kDestroy, -1}, {Op::kLog, 0, 0, 0, "still"}, {Op::kRecv, 0, 1}, {Op::kLog, 0, 0, 0, "never"}}},
        {"Y", 5, {{Op::kLog, 0, 0, 0, "y"}}}},
       {0, 1},
       "X:destroyed X:still Y:y Y:end"},
      {"destroying_itself_by_record_does_not_return",
       {},
       {{"X", 10, {{Op::kDestroy, 0}, {Op::kLog, 0, 0, 0, "never"}}}, {"Y", 5, {{Op::kLog, 0, 0, 0, "y"}}}},
       {0, 1},
       "Y:y Y:end"},
      {"priority_zero_yielder_is_never_picked_again",
       {},
       {{"I", 0, {{Op::kLog, 0, 0, 0, "idle"}, {Op::kYield}, {Op::kLog, 0, 0, 0, "never"}}}},
       {0},
       "I:idle"},
      {"raising_a_runnable_thread_above_the_caller_yields",
       {},
       {{"A", 10, {{Op::kSetPri, 1, 30}, {Op::kLog, 0, 0, 0, "after"}}}, {"B", 5, {{Op::kLog, 0, 0, 0, "b"}}}},
       {0, 1},
       "B:b B:end A:setpri A:after A:end"},
      {"lowering_itself_below_a_runnable_thread_yields",
       {},
       {{"A", 10, {{Op::kSetPri, -1, 1}, {Op::kLog, 0, 0, 0, "after"}}}, {"B", 5, {{Op::kLog, 0, 0, 0, "b"}}}},
       {0, 1},
       "B:b B:end A:setpri A:after A:end"},
      {"nonblocking_polls_give_way_every_fourth_miss",
       {1},
       {{"P", 10, {{Op::kRecv, 0, 0}, {Op::kRecv, 0, 0}, {Op::kRecv, 0, 0}, {Op::kRecv, 0, 0}, {Op::kRecv, 0, 0}}},
        {"Q", 10, {{Op::kLog, 0, 0, 0, "q"}}}},
       {0, 1},
       "P:recv=-1 P:recv=-1 P:recv=-1 Q:q Q:end P:recv=-1 P:recv=-1 P:end"},
  };
}

// Two equal threads handing a message back and forth through two queues;
// every grant costs one tick (the boot thread is granted at tick 1).
inline Case ping_pong() {
  // A is granted at tick 2 and blocks on queue 0, B at tick 3, then they alternate: B logs 3, 5, 7
  // and A logs 4, 6, 8. {kLoop, 1, 3} makes three passes in total from step 1, which keeps A's
  // stack check out of the loop. The ticks are absolute, so the trace holds only if virtual time
  // has not advanced before the run.
  return {"ping_pong",
          {1, 1},
          {{"A", 10, {{Op::kStackCheck}, {Op::kSend, 1, 1, 1}, {Op::kRecv, 0, 1}, {Op::kTick}, {Op::kLoop, 1, 3}}},
           {"B", 10, {{Op::kRecv, 1, 1}, {Op::kTick}, {Op::kSend, 0, 2, 1}, {Op::kLoop, 0, 3}}}},
          {0, 1},
          "A:pool A:send1=0 B:recv=1 B:tick=3 B:send2=0 A:recv=2 A:tick=4 A:send1=0 B:recv=1 B:tick=5 B:send2=0 "
          "A:recv=2 A:tick=6 A:send1=0 B:recv=1 B:tick=7 B:send2=0 B:end A:recv=2 A:tick=8 A:end"};
}

// Builds a case's cast in `game`.
inline void build(fake::Game& game, const Case& c) {
  // Scripts use fixed numbers from 0, so the game must have no queues or threads yet, and both
  // lists must be added in order. Nothing is started here; the caller does that with start_order.
  for (int capacity : c.capacities) game.add_queue(capacity);
  for (const fake::ThreadScript& t : c.threads) game.add_thread(t);
}

}  // namespace sched_cases
