/*
 * Checks the crash reporter by faulting on purpose in child processes and matching what they print
 * to stderr. Each case installs the reporter, registers a query that recognises the test stack's
 * guard page, and then runs one fault. The child must die from the original signal, and its output
 * must match a pattern for the FATAL line, the register line and, for a named stack overflow, the
 * thread's name.
 */
#include "pc_crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <string>

#include "plat_thread.h"

// Faults with known registers, so the register line can be checked exactly.
asm(R"(
  .text
  .globl pc_crash_test_ud2
pc_crash_test_ud2:
  movabs $0x1111111111111111, %rax
  movabs $0x2222222222222222, %rbx
  movabs $0x3333333333333333, %rcx
  movabs $0x4444444444444444, %rdx
  movabs $0x5555555555555555, %rsi
  movabs $0x6666666666666666, %rdi
  movabs $0x7777777777777777, %rbp
  ud2
)");
extern "C" void pc_crash_test_ud2();

namespace {

constexpr size_t kStackSize = 256 * 1024;
char* g_stack = nullptr;
const char* g_who = "";
// Volatile keeps the compiler from seeing the bad address, the zero divisor or the endless
// recursion, any of which it could otherwise fold or drop.
volatile uintptr_t g_low_addr = 0x40;
volatile int g_zero = 0;
volatile int g_depth_limit = 1 << 30;

// Claims only the lowest 4096 bytes of the test stack. An empty name still returns true: the fault
// is then reported as an overflow without the line naming the thread.
bool test_guard(uint64_t addr, char* who, unsigned who_size) {
  if (!g_stack || addr < uint64_t(g_stack) || addr >= uint64_t(g_stack) + 4096) return false;
  std::snprintf(who, who_size, "%s", g_who);
  return true;
}

int recurse(int depth) {
  volatile char frame[512];
  // One write every 64 bytes really uses the frame, and reading it after the recursive call
  // prevents a tail call that would need no stack.
  for (int i = 0; i < 512; i += 64) frame[i] = char(depth);
  if (depth >= g_depth_limit) return 0;
  return recurse(depth + 1) + frame[0];
}

void overrun_guarded_stack(const char* who) {
  g_who = who;
  g_stack = static_cast<char*>(mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  // Stacks grow downwards, so the lowest page is the one an overrun reaches first.
  mprotect(g_stack, 4096, PROT_NONE);
  PlatThread* t = plat_thread_start([](void*) { recurse(0); }, nullptr, g_stack, kStackSize, "overrun");
  plat_thread_join(t, 0);
}

void crash_with_report(const std::function<void()>& fault) {
  // These crashes are intended, so no core files are wanted from them.
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  pc_crash_install();
  pc_crash_set_guard_query(test_guard);  // registered after install: still consulted
  fault();
}

const char* const kHex = "0x[0-9a-f]{16}";

// Builds a regular expression, hence the escaped brackets; rip and addr may be exact values or the
// kHex pattern.
std::string fatal_line(const char* code, const std::string& rip, const std::string& addr, int rw) {
  return std::string("\n\\[pc_win_veh\\] FATAL code=") + code + " rip=" + rip + " rsp=" + kHex + " addr=" + addr +
         " rw=" + std::to_string(rw) + "\n\\[pc_win_veh\\] rax=" + kHex + " rbx=" + kHex + " rcx=" + kHex +
         " rdx=" + kHex + " rsi=" + kHex + " rdi=" + kHex + " rbp=" + kHex + "\n";
}

std::string hex16(uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%016llx", static_cast<unsigned long long>(v));
  return s;
}

TEST(PcCrashReport, PrintsTheTwoLinesForEachFatalFault) {
  // The threadsafe style runs the test binary afresh for each child, which suits faults that start
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    const char* name;
    std::function<void()> fault;
    int signal;
    std::string report;
  } cases[] = {
      {"write", [] { *reinterpret_cast<volatile int*>(g_low_addr) = 1; }, SIGSEGV,
       "^" + fatal_line("0xc0000005", kHex, hex16(0x40), 1) + "$"},
      {"read", [] { (void)*reinterpret_cast<volatile int*>(g_low_addr); }, SIGSEGV,
       "^" + fatal_line("0xc0000005", kHex, hex16(0x40), 0) + "$"},
      {"divide", [] { std::printf("%d\n", 7 / g_zero); }, SIGFPE,
       "^" + fatal_line("0xc0000094", kHex, hex16(0), 0) + "$"},
      {"overflow, named", [] { overrun_guarded_stack("thread 12 (slot 5)"); }, SIGSEGV,
       "^" + fatal_line("0xc00000fd", kHex, kHex, 1) + "\\[pc_win_veh\\] stack overflow in thread 12 \\(slot 5\\)\n$"},
      {"overflow, unnamed", [] { overrun_guarded_stack(""); }, SIGSEGV,
       "^" + fatal_line("0xc00000fd", kHex, kHex, 1) + "$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(crash_with_report(c.fault), testing::KilledBySignal(c.signal), c.report);
  }
}

TEST(PcCrashReport, RegisterLineCarriesTheFaultingThreadsRegisters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The fault is reported at the ud2 itself, so rip is the function's start plus the 70 bytes of
  // moves before it.
  const std::string rip = hex16(reinterpret_cast<uint64_t>(&pc_crash_test_ud2) + 70);  // seven 10-byte moves
  EXPECT_EXIT(crash_with_report([] { pc_crash_test_ud2(); }), testing::KilledBySignal(SIGILL),
              "^\n\\[pc_win_veh\\] FATAL code=0xc000001d rip=" + rip + " rsp=" + kHex +
                  " addr=0x0000000000000000 rw=0\n"
                  "\\[pc_win_veh\\] rax=0x1111111111111111 rbx=0x2222222222222222 rcx=0x3333333333333333 "
                  "rdx=0x4444444444444444 rsi=0x5555555555555555 rdi=0x6666666666666666 rbp=0x7777777777777777\n$");
}

}  // namespace
