/*
 * Checks the crash report by making child processes fault on purpose. Each death test enters
 * install_and in the child, which installs print_report and in_test_guard and then runs the fault;
 * the parent compares the ending signal and the child's stderr with what it expects. The report
 * line and the regular expressions must therefore keep the same fields in the same order. g_stack
 * links the two sides: a fault maps it, and in_test_guard reads it.
 */
#include "plat_crash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cfenv>
#include <cstdio>
#include <functional>
#include <string>

#include "plat_thread.h"

// Faults with known registers: the report must show exactly these values.
asm(R"(
  .text
  .globl plat_test_ud2
plat_test_ud2:
  movabs $0x1111111111111111, %rax
  movabs $0x2222222222222222, %rbx
  movabs $0x3333333333333333, %rcx
  movabs $0x4444444444444444, %rdx
  movabs $0x5555555555555555, %rsi
  movabs $0x6666666666666666, %rdi
  movabs $0x7777777777777777, %rbp
  ud2
)");
// Seven movabs instructions of ten bytes each come before ud2, so the fault lies 70 bytes past the
// start, which is the rip the test expects. It overwrites rbx and rbp without saving them, so it
// must not return.
extern "C" void plat_test_ud2();

namespace {

void print_report(const PlatCrashInfo& c) {
  char line[512];
  std::snprintf(line, sizeof line,
                "REPORT code=0x%08x rip=0x%llx addr=0x%llx rw=%llu rax=%llx rbx=%llx rcx=%llx rdx=%llx rsi=%llx "
                "rdi=%llx rbp=%llx who=%s END\n",
                unsigned(c.code), (unsigned long long)c.rip, (unsigned long long)c.addr, (unsigned long long)c.rw,
                (unsigned long long)c.rax, (unsigned long long)c.rbx, (unsigned long long)c.rcx,
                (unsigned long long)c.rdx, (unsigned long long)c.rsi, (unsigned long long)c.rdi,
                (unsigned long long)c.rbp, c.who);
  plat_crash_write(line);
}

// A thread stack whose lowest page is a guard, as the guest stack pool has.
constexpr size_t kStackSize = 256 * 1024;
char* g_stack = nullptr;

bool in_test_guard(uint64_t addr, char* who, unsigned who_size) {
  if (!g_stack) return false;
  uint64_t lo = reinterpret_cast<uint64_t>(g_stack);
  if (addr < lo || addr >= lo + 4096) return false;
  std::snprintf(who, who_size, "thread 7 (slot 3)");
  return true;
}

volatile int g_zero = 0;
// Kept in memory so the compiler sees no constant null-page access.
volatile uintptr_t g_low_addr = 0x10;
// Frames of at least 512 bytes use up the 256 KiB stack within 512 calls, long before this limit.
volatile int g_depth_limit = 1 << 30;

// Touches the frame every 64 bytes so that the overrun hits the guard page instead of stepping
// over it, and reads frame[0] after the call so that the recursion cannot become a loop that needs
// no new stack.
int recurse(int depth) {
  volatile char frame[512];
  for (int i = 0; i < 512; i += 64) frame[i] = char(depth);
  if (depth >= g_depth_limit) return 0;
  return recurse(depth + 1) + frame[0];
}

void overflow_thread(void*) { recurse(0); }

void install_and(const std::function<void()>& fault) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  plat_crash_install(print_report, in_test_guard);
  fault();
}

struct CrashCase {
  const char* name;
  std::function<void()> fault;
  int signal;
  std::string report;  // regular expression
};

std::string hex(uint64_t v) {
  char s[32];
  std::snprintf(s, sizeof s, "0x%llx", (unsigned long long)v);
  return s;
}

TEST(PlatCrash, ReportsEachFatalFaultThenDiesBySignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string regs = "rax=1111111111111111 rbx=2222222222222222 rcx=3333333333333333 rdx=4444444444444444 "
                           "rsi=5555555555555555 rdi=6666666666666666 rbp=7777777777777777";
  // The low address 0x10 gives three expected values: 0x10 written (rw=1), 0x10 + 8 = 0x18 read
  // (rw=0) and 0x10 + 0x10 = 0x20 executed (rw=8), where rip equals addr.
  const CrashCase cases[] = {
      {"null write", [] { *reinterpret_cast<volatile int*>(g_low_addr) = 1; }, SIGSEGV,
       "REPORT code=0xc0000005 rip=0x[0-9a-f]+ addr=0x10 rw=1 "},
      {"null read", [] { (void)*reinterpret_cast<volatile int*>(g_low_addr + 8); }, SIGSEGV,
       "REPORT code=0xc0000005 rip=0x[0-9a-f]+ addr=0x18 rw=0 "},
      {"execute", [] { reinterpret_cast<void (*)()>(g_low_addr + 0x10)(); }, SIGSEGV,
       "REPORT code=0xc0000005 rip=0x20 addr=0x20 rw=8 "},
      {"ud2", [] { plat_test_ud2(); }, SIGILL,
       "REPORT code=0xc000001d rip=" + hex(reinterpret_cast<uint64_t>(&plat_test_ud2) + 70) + " addr=0x0 rw=0 " + regs +
           " who= END"},
      {"divide", [] { std::printf("%d\n", 7 / g_zero); }, SIGFPE,
       "REPORT code=0xc0000094 rip=0x[0-9a-f]+ addr=0x0 rw=0 "},
      {"guard overrun",
       [] {
         g_stack = static_cast<char*>(
             mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
         mprotect(g_stack, 4096, PROT_NONE);
         // Must start after plat_crash_install: the new thread calls plat_crash_thread_init only
         // if plat_crash_installed() is already true.
         PlatThread* t = plat_thread_start(overflow_thread, nullptr, g_stack, kStackSize, "overflow");
         plat_thread_join(t, 0);
       },
       SIGSEGV, "REPORT code=0xc00000fd rip=0x[0-9a-f]+ addr=0x[0-9a-f]+ rw=1 .* who=thread 7 \\(slot 3\\) END"},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(install_and(c.fault), testing::KilledBySignal(c.signal), c.report);
  }
}

TEST(PlatCrash, FaultOutsideAGuardIsAnAccessViolation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(install_and([] {
                // Both pages are inaccessible, so the write at offset 4096 faults, but
                // in_test_guard covers only offsets 0 to 4095; the report thus stays an access
                // violation with an empty who.
                g_stack = static_cast<char*>(mmap(nullptr, 8192, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
                *reinterpret_cast<volatile int*>(g_stack + 4096) = 1;  // past the guard page
              }),
              testing::KilledBySignal(SIGSEGV), "REPORT code=0xc0000005 .* who= END");
}

TEST(PlatCrash, OtherSignalsAreLeftAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A floating-point trap is no fatal fault of the report, and SIGABRT is not handled at all.
  EXPECT_EXIT(install_and([] { raise(SIGABRT); }), testing::KilledBySignal(SIGABRT), "^$");
  EXPECT_EXIT(install_and([] {
                // Unmasks the trap; otherwise 1.0 / 0.0 quietly gives infinity. The signal is
                // SIGFPE as for the integer divide, yet the stderr must stay empty.
                feenableexcept(FE_DIVBYZERO);
                std::printf("%f\n", 1.0 / double(g_zero));
              }),
              testing::KilledBySignal(SIGFPE), "^$");
}

}  // namespace
