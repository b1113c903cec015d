// Cartridge DMA: plays the cartridge and the PI controller. A request is
// picked out of the PI registers, the bytes are copied from the ROM image
// into guest memory and the completion is posted. In virtual mode a transfer
// takes modelled virtual time in a small queue, served one after another.
#pragma once
#include <cstdint>

enum : uint32_t {
  PC_REG_PI_DRAM_ADDR = 0xA4600000u,
  PC_REG_PI_CART_ADDR = 0xA4600004u,
  PC_REG_PI_RD_LEN = 0xA4600008u,  // RAM to cartridge
  PC_REG_PI_WR_LEN = 0xA460000Cu,  // cartridge to RAM
  PC_REG_PI_STATUS = 0xA4600010u,
  PC_PI_STATUS_DMA_BUSY = 1u,
  PC_PI_CART_BASE = 0x10000000u,
  PC_PI_MAX_LEN = 0x400000u,
};
enum : int { PC_PI_QUEUE_CAP = 8 };

struct PcPiRequest {
  int32_t direction;  // 0 cartridge to RAM, 1 RAM to cartridge
  uint32_t dram;      // RAM address as the game wrote it
  uint32_t cart;
  uint32_t length;
  uint64_t due_tick;
};

// One service run: completes due transfers and takes new requests. The
// caller holds the service lock in thread mode.
void service_pi_dma_locked();
// Modelled duration of a transfer in ticks (independent of the field length).
uint64_t pi_dma_duration_ticks(uint32_t cart, uint32_t length);

// The timed queue, for the next-event rule and for inspection.
int pi_dma_queue_count();
const PcPiRequest* pi_dma_queue_at(int index);  // 0 = head
uint64_t pi_dma_queue_head_due();               // PC_TICK_NEVER when empty
void pi_dma_queue_reset();
