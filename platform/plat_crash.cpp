#include "plat_crash.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<void (*)(const PlatCrashInfo&)> g_report{nullptr};
std::atomic<PlatGuardQuery> g_guard_query{nullptr};
std::atomic<bool> g_installed{false};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Page-fault error code bits the kernel passes in REG_ERR.
constexpr uint64_t kPfWrite = 1u << 1;
constexpr uint64_t kPfInstructionFetch = 1u << 4;

// A signal stack per thread, so that a fault on an exhausted stack can still
// run the handler. Freed when the thread ends.
struct AltStack {
  void* base = nullptr;
  size_t size = 0;
  ~AltStack() {
    if (!base) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(base, size);
  }
};
thread_local AltStack t_alt_stack;

bool is_kernel_fault(const siginfo_t* si) { return si->si_code > 0; }

void crash_handler(int sig, siginfo_t* si, void* uc_void) {
  const int saved_errno = errno;
  PlatCrashInfo info{};
  bool report = true;
  const bool fault = is_kernel_fault(si);
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      info.code = PLAT_CRASH_ACCESS_VIOLATION;
      break;
    case SIGILL:
      info.code = PLAT_CRASH_ILLEGAL_INSTRUCTION;
      break;
    case SIGFPE:
      // Only integer division is one of the fatal faults reported here.
      info.code = PLAT_CRASH_INT_DIVIDE_BY_ZERO;
      report = si->si_code == FPE_INTDIV;
      break;
  }

  const auto* uc = static_cast<const ucontext_t*>(uc_void);
  const greg_t* r = uc->uc_mcontext.gregs;
  info.rip = uint64_t(r[REG_RIP]);
  info.rsp = uint64_t(r[REG_RSP]);
  info.rax = uint64_t(r[REG_RAX]);
  info.rbx = uint64_t(r[REG_RBX]);
  info.rcx = uint64_t(r[REG_RCX]);
  info.rdx = uint64_t(r[REG_RDX]);
  info.rsi = uint64_t(r[REG_RSI]);
  info.rdi = uint64_t(r[REG_RDI]);
  info.rbp = uint64_t(r[REG_RBP]);

  if (info.code == PLAT_CRASH_ACCESS_VIOLATION && fault) {
    // Page faults carry the address and the access kind; other SIGSEGVs (a
    // general protection fault has no useful address) carry neither.
    if (si->si_code == SEGV_MAPERR || si->si_code == SEGV_ACCERR || sig == SIGBUS) {
      info.addr = reinterpret_cast<uint64_t>(si->si_addr);
      const uint64_t err = uint64_t(r[REG_ERR]);
      info.rw = (err & kPfInstructionFetch) ? 8 : (err & kPfWrite) ? 1 : 0;
    }
    PlatGuardQuery guard = g_guard_query.load(std::memory_order_relaxed);
    if (guard && info.addr && guard(info.addr, info.who, sizeof info.who)) info.code = PLAT_CRASH_STACK_OVERFLOW;
    info.who[sizeof info.who - 1] = '\0';
  }

  auto reporter = g_report.load(std::memory_order_relaxed);
  if (report && reporter) reporter(info);

  // The handler is back to the default now. A fault returns to the faulting
  // instruction, which faults again and ends the process; a signal somebody
  // sent does not come back by itself, so it is raised again (delivered as
  // soon as this handler returns).
  if (!fault) raise(sig);
  errno = saved_errno;
}

}  // namespace

void plat_crash_thread_init() {
  if (t_alt_stack.base) return;
  // Room for the reporter's formatting on top of the kernel's signal frame.
  size_t size = 64 * 1024;
  long min = sysconf(_SC_MINSIGSTKSZ);
  if (min > 0 && size_t(min) * 4 > size) size = size_t(min) * 4;
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base != MAP_FAILED) {
    stack_t ss{};
    ss.ss_sp = base;
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) == 0) {
      t_alt_stack.base = base;
      t_alt_stack.size = size;
      return;
    }
    munmap(base, size);
  }
  plat_crash_write("[plat_crash] no signal stack for this thread; stack overflows will not be reported\n");
}

bool plat_crash_installed() { return g_installed.load(std::memory_order_acquire); }

void plat_crash_install(void (*report)(const PlatCrashInfo&), PlatGuardQuery guard_query) {
  g_report.store(report, std::memory_order_relaxed);
  g_guard_query.store(guard_query, std::memory_order_relaxed);
  plat_crash_thread_init();
  struct sigaction sa{};
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  g_installed.store(true, std::memory_order_release);
}

void plat_crash_write(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}
