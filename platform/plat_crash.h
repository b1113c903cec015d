// Fatal-fault reporting: access violation, illegal instruction, stack overflow
// and integer division by zero are turned into two diagnostic lines on stderr,
// then the fault takes its default course and the process ends.
#pragma once
#include <cstdint>

enum : uint32_t {
  PLAT_CRASH_ACCESS_VIOLATION = 0xC0000005u,
  PLAT_CRASH_ILLEGAL_INSTRUCTION = 0xC000001Du,
  PLAT_CRASH_INT_DIVIDE_BY_ZERO = 0xC0000094u,
  PLAT_CRASH_STACK_OVERFLOW = 0xC00000FDu,
};

struct PlatCrashInfo {
  uint32_t code;
  uint64_t rip, rsp, addr, rw;  // rw: 0 read, 1 write, 8 execute
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp;
  char who[64];  // for a stack overflow: whose stack, as the guard query named it ("" when unknown)
};

// Answers whether a fault address lies in a stack guard page, so that the fault
// is reported as a stack overflow; may write a short name of whose stack it is.
using PlatGuardQuery = bool (*)(uint64_t addr, char* who, unsigned who_size);

// Installs the handler (first in line, on an alternate signal stack) with the
// function that prints the report. The reporter runs in signal context: it must
// only format into local buffers and write. Each thread that may fault needs
// plat_crash_thread_init() once (the main thread gets it from install, and
// threads started with plat_thread_start after install get it themselves).
void plat_crash_install(void (*report)(const PlatCrashInfo&), PlatGuardQuery guard_query);
void plat_crash_thread_init();
// Whether plat_crash_install has run (threads started later set up their own
// signal stack then).
bool plat_crash_installed();
// Writes a whole text to stderr without stdio, safe in signal context.
void plat_crash_write(const char* text);
