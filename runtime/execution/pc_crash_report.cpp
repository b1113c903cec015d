/*
 * Turns a fatal fault into a short register dump and hands it to the platform layer for writing.
 * Installing passes two callbacks: one formats and writes the report, the other answers whether an
 * address belongs to a guard area. The guard query can be registered before or after installing,
 * because it is looked up at each fault.
 */
#include "pc_crash_report.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<PlatGuardQuery> g_guard_query{nullptr};

// The platform handler keeps the function given at install; this one forwards
// to whatever query has been registered by the time a fault happens.
bool guard_query(uint64_t addr, char* who, unsigned who_size) {
  // Loaded once so that the null test and the call use the same pointer. With no query registered
  // the answer is false and `who` is left untouched.
  PlatGuardQuery q = g_guard_query.load(std::memory_order_relaxed);
  return q && q(addr, who, who_size);
}

void format_report(const PlatCrashInfo& info, char* out, unsigned out_size) {
  int n = std::snprintf(out, out_size,
                        "\n[pc_win_veh] FATAL code=0x%08lx rip=0x%016llx rsp=0x%016llx addr=0x%016llx rw=%llu\n"
                        "[pc_win_veh] rax=0x%016llx rbx=0x%016llx rcx=0x%016llx rdx=0x%016llx rsi=0x%016llx "
                        "rdi=0x%016llx rbp=0x%016llx\n",
                        static_cast<unsigned long>(info.code), static_cast<unsigned long long>(info.rip),
                        static_cast<unsigned long long>(info.rsp), static_cast<unsigned long long>(info.addr),
                        static_cast<unsigned long long>(info.rw), static_cast<unsigned long long>(info.rax),
                        static_cast<unsigned long long>(info.rbx), static_cast<unsigned long long>(info.rcx),
                        static_cast<unsigned long long>(info.rdx), static_cast<unsigned long long>(info.rsi),
                        static_cast<unsigned long long>(info.rdi), static_cast<unsigned long long>(info.rbp));
  // snprintf returns the length it wanted, so 512 or more for a 512-byte buffer means the text was
  // cut. Going on would put out + n outside the buffer and wrap the remaining size.
  if (n < 0 || unsigned(n) >= out_size) return;
  if (info.code == PLAT_CRASH_STACK_OVERFLOW && info.who[0])
    std::snprintf(out + n, out_size - unsigned(n), "[pc_win_veh] stack overflow in %s\n", info.who);
}

void report(const PlatCrashInfo& info) {
  char text[512];
  format_report(info, text, sizeof text);
  plat_crash_write(text);
}

}  // namespace

void pc_crash_install() { plat_crash_install(report, guard_query); }

void pc_crash_set_guard_query(PlatGuardQuery q) { g_guard_query.store(q, std::memory_order_relaxed); }
