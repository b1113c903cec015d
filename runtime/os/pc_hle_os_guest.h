// Plain access to guest words: guest memory lies at the same numeric addresses
// in the host's address space, so a 32-bit guest address is a host pointer.
#pragma once
#include <cstdint>

// Fixed cells of the game's OS library in the KUSEG data window.
enum : uint32_t {
  PC_OS_THREADQ_SENTINEL = 0x400479F0u,  // thread-queue tail sentinel (`msgq_ptr_slot`)
  PC_OS_RUN_QUEUE = 0x400479F8u,         // `os_run_queue`
  PC_OS_RUNNING_THREAD = 0x40047A00u,    // `os_running_thread`
  PC_OS_GLOBAL_INT_MASK = 0x40047980u,   // `__os_global_int_mask`
};

// Offsets inside the game's OS thread record that the runtime touches.
enum : uint32_t {
  PC_OS_THREAD_NEXT = 0,
  PC_OS_THREAD_PRIORITY = 4,
  PC_OS_THREAD_QUEUE = 8,
  PC_OS_THREAD_STATE = 16,          // u16
  PC_OS_THREAD_SAVED_STATUS = 280,  // u32
};
enum : uint16_t { PC_OS_STATE_RUNNING = 4, PC_OS_STATE_WAITING = 8 };

// Guest-stack window: the stack pool plus the 8 MiB below it.
enum : uint32_t { PC_GUEST_STACK_WINDOW_LO = 0x1F800000u, PC_GUEST_STACK_WINDOW_HI = 0x2FFFFFFFu };

inline volatile uint32_t* pc_hle_guest_word(uint64_t va) {
  return reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(va));
}
inline uint32_t pc_hle_guest_load32(uint64_t va) { return *pc_hle_guest_word(va); }
inline void pc_hle_guest_store32(uint64_t va, uint32_t value) { *pc_hle_guest_word(va) = value; }
inline void pc_hle_guest_store16(uint64_t va, uint16_t value) {
  *reinterpret_cast<volatile uint16_t*>(static_cast<uintptr_t>(va)) = value;
}
