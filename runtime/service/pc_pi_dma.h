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
// One transfer; 1 when the bytes were copied.
int pi_do_copy(int32_t direction, uint32_t dram, uint32_t cart, uint32_t length);
// The host address a transfer of `length` bytes to `dram` lands at, or null
// when that range is not guest memory the game may receive data in.
uint8_t* pi_destination(uint32_t dram, uint32_t length);
// The line for a cartridge-to-RAM transfer refused for its destination.
void pi_report_refused(uint32_t cart, uint32_t dram, uint32_t length);
// Modelled duration of a transfer in ticks (independent of the field length).
uint64_t pi_dma_duration_ticks(uint32_t cart, uint32_t length);

// The timed queue, for the next-event rule and for inspection.
int pi_queue_count();
const PcPiRequest* pi_queue_at(int index);  // 0 = head
uint64_t pi_queue_head_due();               // PC_TICK_NEVER when empty
void pi_queue_reset();

extern "C" int32_t __wrap___osPiRawStartDma(int32_t direction, uint32_t cart, uint32_t dram, uint32_t length);
extern "C" int32_t __wrap_osEPiRawStartDma(uint32_t handle, int32_t direction, uint32_t cart, uint32_t dram,
                                           uint32_t length);
