// The virtual processor: coprocessor-0 STATUS/COUNT/COMPARE, the FPU control
// word, the global-pointer word and the cache/TLB routines that have no effect
// on the host. Game code calls these under their console names.
#pragma once
#include <cstdint>

enum : uint32_t {
  PC_STATUS_INITIAL = 0x10400001u,
  PC_STATUS_IE = 1u,                 // interrupt enable: bookkeeping only
  PC_COUNTS_PER_FIELD = 781250u,     // 46.875 MHz at 60 fields per second
};

extern "C" {
// COUNT as a 64-bit value (the console's 32-bit COUNT is its low half). In
// virtual mode the token holder's read costs one tick of virtual time.
uint64_t osGetCount(void);
uint64_t os_get_count(void);
uint64_t pc_hle_count(void);

void __osSetCompare(uint32_t value);
void pc_hle_set_compare(uint32_t value);
uint32_t pc_hle_get_compare(void);

uint32_t __osGetSR(void);
void __osSetSR(uint32_t value);
uint32_t pc_hle_status_get(void);
void pc_hle_status_set(uint32_t value);

// A scheduling point at queue depth 0; returns the previous interrupt-enable bit.
uint32_t __osDisableInt(void);
uint32_t os_disable_interrupts(void);
// ORs the mask back in; returns the previous interrupt-enable bit. Never switches.
uint32_t __osRestoreInt(uint32_t mask);
uint32_t os_enable_interrupts(uint32_t mask);

// Stores FCR31 and applies its rounding field to the host; returns the old word.
uint32_t __osSetFpcCsr(uint32_t value);
uint32_t pc_hle_fcr31_exchange(uint32_t value);
uint32_t pc_hle_fcr31_peek(void);

void pc_hle_set_gp(uint32_t value);
uint32_t pc_hle_get_gp(void);

// Guest memory is ordinary host memory: cache and TLB upkeep does nothing.
void osInvalDCache(uint32_t addr, int32_t len);
void os_inval_dcache(uint32_t addr, int32_t len);
void osWritebackDCache(uint32_t addr, int32_t len);
void os_writeback_dcache(uint32_t addr, int32_t len);
void osInvalICache(uint32_t addr, int32_t len);
void osMapTLB(int32_t index, uint32_t pm, uint32_t vaddr, uint32_t even, uint32_t odd, int32_t asid);
void osMapTLBRdb(void);
int32_t exception_vector_install_entry(void);
// The address itself when mapped (guest-stack window or KUSEG), else 0xFFFFFFFF.
uint32_t __osProbeTLB(uint32_t addr);
}
