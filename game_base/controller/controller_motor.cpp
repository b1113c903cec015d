// The rumble pak motor. Its start and stop blocks are sent with a write DMA,
// then read back into __osPfsPifRam; the runtime executes the block of the
// read DMA in place, so the answer is that of whatever block __osPfsPifRam
// holds. No rumble pak is played by this system (its pak is a memory pak).
#include <cstring>

#include "controller.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"

namespace {

uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
uint32_t& initialized(int32_t channel) { return *guest_ptr<uint32_t>(OS_MOTOR_INITIALIZED + 4u * uint32_t(channel)); }

int32_t write_retry_new_pack(uint32_t mq, int32_t channel, uint8_t* data) {
  int32_t rc = __osContRamWrite(mq, channel, 0x400, addr(data), 0);
  if (rc == OS_PFS_ERR_NEW_PACK) rc = __osContRamWrite(mq, channel, 0x400, addr(data), 0);
  return rc;
}

int32_t read_probe(uint32_t mq, int32_t channel, uint8_t* data) {
  const int32_t rc = __osContRamRead(mq, channel, 0x400, addr(data));
  return rc == OS_PFS_ERR_NEW_PACK ? OS_PFS_ERR_CONTRFAIL : rc;
}

int32_t motor_send(uint32_t motor, uint32_t blocks, uint32_t pattern) {
  const int32_t channel = int32_t(pc_hle_guest_load32(motor + OS_MOTOR_CHANNEL));
  if (channel < 0 || channel > 3 || !initialized(channel)) return OS_PFS_ERR_INVALID;
  const uint32_t mq = pc_hle_guest_load32(motor + OS_MOTOR_QUEUE);
  __osSiGetAccess();
  *guest_ptr<uint8_t>(OS_CONT_LAST_CMD) = 3;
  __osSiRawStartDma(1, blocks + 64u * uint32_t(channel));
  osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  __osSiRawStartDma(0, OS_PFS_PIF_RAM);
  osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  const uint8_t* r = guest_ptr<uint8_t>(OS_PFS_PIF_RAM) + channel;
  int32_t rc = (r[2] >> 4) & 0x0C;
  if (rc == 0) rc = r[38] == __osContDataCrc(pattern) ? 0 : OS_PFS_ERR_CONTRFAIL;
  __osSiRelAccess();
  return rc;
}

}  // namespace

extern "C" {

int32_t osMotorInit(uint32_t mq, uint32_t motor, int32_t channel) {
  if (channel < 0 || channel > 3) return OS_PFS_ERR_INVALID;
  pc_hle_guest_store32(motor + OS_MOTOR_STATUS, 0);
  pc_hle_guest_store32(motor + OS_MOTOR_QUEUE, mq);
  pc_hle_guest_store32(motor + OS_MOTOR_CHANNEL, uint32_t(channel));
  *guest_ptr<uint8_t>(motor + OS_MOTOR_BANK) = 0x80;
  uint8_t data[32];
  std::memset(data, 0xFE, sizeof data);
  int32_t rc = write_retry_new_pack(mq, channel, data);
  if (rc) return rc;
  rc = read_probe(mq, channel, data);
  if (rc) return rc;
  if (data[31] == 0xFE) return OS_PFS_ERR_DEVICE;  // a memory pak answers with what was written
  std::memset(data, 0x80, sizeof data);
  rc = write_retry_new_pack(mq, channel, data);
  if (rc) return rc;
  rc = read_probe(mq, channel, data);
  if (rc) return rc;
  if (data[31] != 0x80) return OS_PFS_ERR_DEVICE;
  if (!initialized(channel)) {
    std::memset(guest_ptr<void>(OS_MOTOR_START_PATTERN), 0x01, 32);
    std::memset(guest_ptr<void>(OS_MOTOR_STOP_PATTERN), 0x00, 32);
    _MakeMotorData(channel, 0x600, OS_MOTOR_START_PATTERN, OS_MOTOR_START_BLOCKS + 64u * uint32_t(channel));
    _MakeMotorData(channel, 0x600, OS_MOTOR_STOP_PATTERN, OS_MOTOR_STOP_BLOCKS + 64u * uint32_t(channel));
    initialized(channel) = 1;
  }
  return 0;
}

int32_t osMotorStart(uint32_t motor) { return motor_send(motor, OS_MOTOR_START_BLOCKS, OS_MOTOR_START_PATTERN); }
int32_t osMotorStop(uint32_t motor) { return motor_send(motor, OS_MOTOR_STOP_BLOCKS, OS_MOTOR_STOP_PATTERN); }

}  // extern "C"
