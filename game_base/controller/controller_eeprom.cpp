// The cartridge EEPROM over __osEepPifRam (channel 4).
#include <cstring>

#include "controller.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"

namespace {

uint8_t* ram() { return guest_ptr<uint8_t>(OS_EEP_PIF_RAM); }
uint8_t& last_cmd() { return *guest_ptr<uint8_t>(OS_CONT_LAST_CMD); }
// Moves the top two bits of the receive-size byte down to bits 3 and 2: 0x80 gives 8 and 0x40
// gives 4.
uint8_t error_of(uint8_t rx) { return uint8_t((rx >> 4) & 0x0C); }

// A status record on this thread's stack is fine: the library only fills it.
struct Status {
  uint16_t type;
  uint8_t status;
  uint8_t error;
};
// The library takes 32-bit addresses, so the object must lie below 4 GiB or the cast would cut its
// address.
uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

void pack_transfer(uint8_t tx, uint8_t rx, uint8_t command, uint8_t block, const uint8_t* data) {
  // The whole block is rebuilt for each transfer because the read DMA puts the answer, error bits
  // included, over the command.
  std::memset(ram(), 0xFF, 60);
  pc_hle_guest_store32(OS_EEP_PIF_RAM + OS_PIF_STATUS_WORD, 1);
  uint8_t* p = ram();
  std::memset(p, 0, 4);  // channels 0 to 3 skipped
  p[4] = tx;
  p[5] = rx;
  p[6] = command;
  p[7] = block;
  if (data) std::memcpy(p + 8, data, 8);
  else std::memset(p + 8, 0, 8);
  // For a read, the 2 sent bytes lie at 6 and 7 and the 8 received at 8 to 15, so the end mark
  // falls at 16.
  p[16] = 0xFE;
}

// The type check every EEPROM transfer starts with: 0 to go on, else the result.
int32_t check_block(uint32_t mq, uint8_t block, Status* st) {
  // The query also fills *st. It is repeated while bit 7 of the status byte is set, so this
  // function can wait for a busy device.
  if (__osEepStatus(mq, addr(st)) != 0) return OS_CONT_NO_RESPONSE_ERROR;
  if (st->type == 0x8000) {
    if (block > 64) return -1;
  } else if (st->type != 0xC000) {
    return OS_CONT_NO_RESPONSE_ERROR;
  }
  while (st->status & 0x80) __osEepStatus(mq, addr(st));
  return 0;
}

}  // namespace

extern "C" {

int32_t __osEepStatus(uint32_t mq, uint32_t status) {
  std::memset(ram(), 0, 60);
  pc_hle_guest_store32(OS_EEP_PIF_RAM + OS_PIF_STATUS_WORD, 1);
  // Copied to offset 4, this puts the receive size at 6 and the three answer bytes at 8 to 10. The
  // leading 0xFF is why the error bits are read from byte 6 here but from byte 5 after
  // pack_transfer.
  const uint8_t block[9] = {0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  std::memcpy(ram() + 4, block, sizeof block);
  __osSiRawStartDma(1, OS_EEP_PIF_RAM);
  // Each DMA's completion message is taken before the next step; one left in the queue would end a
  // later wait too early.
  osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  last_cmd() = 0;
  const int32_t rc = __osSiRawStartDma(0, OS_EEP_PIF_RAM);
  osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  if (rc != 0) return rc;
  uint8_t* out = guest_ptr<uint8_t>(status);
  std::memcpy(out, ram() + 8, 2);  // read as a host-order u16: 00 80 gives 0x8000
  out[2] = ram()[10];
  out[3] = error_of(ram()[6]);
  std::memset(ram(), 0, 4);
  return out[3];
}

int32_t osEepromProbe(uint32_t mq) {
  // __osEepStatus does not take the access lock itself, so the callers here hold it around the
  // whole exchange.
  __osSiGetAccess();
  Status st{};
  int32_t type = 0;
  // 0xC000 and up gives 2, 0x8000 and up gives 1; a lower type or a failed query gives 0.
  if (__osEepStatus(mq, addr(&st)) == 0) type = st.type >= 0xC000 ? 2 : (st.type >= 0x8000 ? 1 : 0);
  __osSiRelAccess();
  return type;
}

int32_t osEepromRead(uint32_t mq, uint8_t block, uint32_t buffer) {
  __osSiGetAccess();
  Status st{};
  int32_t rc = check_block(mq, block, &st);
  if (rc == 0) {
    pack_transfer(0x02, 0x08, 0x04, block, nullptr);
    __osSiRawStartDma(1, OS_EEP_PIF_RAM);
    osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
    __osSiRawStartDma(0, OS_EEP_PIF_RAM);
    last_cmd() = 4;
    osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
    const uint8_t rx = ram()[5];
    // Below 0x40 neither error bit is set; on an error the caller's buffer keeps its contents.
    if (rx < 0x40) std::memcpy(guest_ptr<void>(buffer), ram() + 8, 8);
    rc = error_of(rx);
  }
  __osSiRelAccess();
  return rc;
}

int32_t osEepromWrite(uint32_t mq, uint8_t block, uint32_t buffer) {
  __osSiGetAccess();
  Status st{};
  __osEepStatus(mq, addr(&st));  // asked twice: only the second answer counts
  int32_t rc = check_block(mq, block, &st);
  if (rc == 0) {
    pack_transfer(0x0A, 0x01, 0x05, block, guest_ptr<uint8_t>(buffer));
    __osSiRawStartDma(1, OS_EEP_PIF_RAM);
    osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
    __osSiRawStartDma(0, OS_EEP_PIF_RAM);
    last_cmd() = 5;
    osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
    // The device's error bits, set too when the save image did not take the block.
    rc = error_of(ram()[5]);
  }
  __osSiRelAccess();
  return rc;
}

// Works in whole 8-byte blocks, so 12 bytes reads two blocks and fills 16 bytes of the buffer. The
// first error ends the loop, with earlier blocks already copied.
int32_t osEepromLongRead(uint32_t mq, uint8_t block, uint32_t buffer, int32_t bytes) {
  for (int32_t done = 0; done < bytes; done += 8, ++block, buffer += 8) {
    const int32_t rc = osEepromRead(mq, block, buffer);
    if (rc) return rc;
  }
  return 0;
}

int32_t osEepromLongWrite(uint32_t mq, uint8_t block, uint32_t buffer, int32_t bytes) {
  for (int32_t done = 0; done < bytes; done += 8, ++block, buffer += 8) {
    const int32_t rc = osEepromWrite(mq, block, buffer);
    if (rc) return rc;
    // The wait follows every successful block, the last one too, and runs after osEepromWrite has
    // released the access lock.
    osSetTimer(OS_EEPROM_TIMER, OS_EEPROM_WAIT_COUNTS, 0, OS_EEPROM_TIMER_Q, 0);
    osRecvMesg(OS_EEPROM_TIMER_Q, 0, PC_OS_MESG_BLOCK);
  }
  return 0;
}

}  // extern "C"
