// The RSP's DMA engine and the tasks it has seen: state shared with the
// save-state blob.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

enum : uint32_t {
  PC_REG_SP_MEM_ADDR = 0xA4040000u,
  PC_REG_SP_DRAM_ADDR = 0xA4040004u,
  PC_REG_SP_RD_LEN = 0xA4040008u,
  PC_REG_SP_WR_LEN = 0xA404000Cu,
  PC_REG_SP_STATUS_WORD = 0xA4040010u,
  PC_SPDMA_SNAPSHOTS = 8,
  PC_SPDMA_BLOB_BYTES = 120,
  PC_OSTASK_DMEM_OFFSET = 0xFC0u,
};

// One distinct task seen in DMEM.
struct PcSpTaskSnapshot {
  uint32_t type;
  uint32_t ucode;
  uint32_t ucode_data;
};

struct PcSpdmaState {
  std::mutex lock;                     // s_lock: everything below but the charge
  uint32_t rd = 0;                     // s_rd: read requests
  uint32_t wr = 0;                     // s_wr: write requests
  uint32_t refused = 0;                // s_refused
  PcSpTaskSnapshot snap[PC_SPDMA_SNAPSHOTS] = {};  // s_snap, oldest first
  uint32_t snap_n = 0;                 // s_snap_n
  std::atomic<uint64_t> pending_charge{0};  // s_pending_charge, in ticks
};
PcSpdmaState& pc_spdma_state(void);

// The time charge of one transfer of `length` bytes, in ticks (0 for short ones).
uint64_t pc_spdma_charge_of(uint32_t length);
