// The SP and AI registers and the OS library cells of its SP task and audio
// interface routines.
#pragma once
#include <cstdint>

enum : uint32_t {
  OS_SP_TMP_TASK = 0x4006AD50u,        // `__osSpTmpTask`: the converted task sent to DMEM (64 bytes)
  OS_VI_CLOCK_CELL = 0x40047978u,      // `vi_period_seed_w`: the VI clock the AI rate divides (game data)
  OS_AI_HW_BUG_FLAG = 0x40047930u,     // `__osAiSetNextBuffer_hdwrBugFlag` (u8)

  OS_SP_MEM_ADDR = 0xA4040000u,
  OS_SP_DRAM_ADDR = 0xA4040004u,
  OS_SP_RD_LEN = 0xA4040008u,   // RAM to RSP
  OS_SP_WR_LEN = 0xA404000Cu,   // RSP to RAM
  OS_SP_STATUS = 0xA4040010u,
  OS_SP_PC = 0xA4080000u,

  OS_AI_DRAM_ADDR = 0xA4500000u,
  OS_AI_LEN = 0xA4500004u,
  OS_AI_CONTROL = 0xA4500008u,
  OS_AI_STATUS = 0xA450000Cu,   // bit 31 busy
  OS_AI_DACRATE = 0xA4500010u,
  OS_AI_BITRATE = 0xA4500014u,

  OS_SP_DMEM_TASK = 0x04000FC0u,
  OS_SP_IMEM_START = 0x04001000u,
};

// OSTask fields (see the runtime's task start); flags bits.
enum : uint32_t {
  OS_TASK_FLAGS = 0x04,
  OS_TASK_UCODE_BOOT = 0x08,
  OS_TASK_UCODE_BOOT_SIZE = 0x0C,
  OS_TASK_UCODE = 0x10,
  OS_TASK_UCODE_DATA = 0x18,
  OS_TASK_DRAM_STACK = 0x20,
  OS_TASK_OUTPUT_BUFF = 0x28,
  OS_TASK_OUTPUT_BUFF_SIZE = 0x2C,
  OS_TASK_DATA_PTR = 0x30,
  OS_TASK_YIELD_DATA_PTR = 0x38,
  OS_TASK_BYTES = 64,
  OS_TASK_YIELDED = 0x1,
  OS_TASK_LOADABLE = 0x4,
};
