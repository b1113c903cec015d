// The SI lock, raw SI access and the CRCs of the pak protocol.
#include "controller.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_persistence_crc.h"

extern "C" {

void __osSiCreateAccessQueue(void) {
  pc_hle_guest_store32(OS_SI_ACCESS_FLAG, 1);
  osCreateMesgQueue(OS_SI_ACCESS_QUEUE, OS_SI_ACCESS_SLOT, 1);
  // The single message is the lock's token: present means free, so the lock starts out released.
  osSendMesg(OS_SI_ACCESS_QUEUE, 0, PC_OS_MESG_NOBLOCK);
}

void __osSiGetAccess(void) {
  // Creates the lock on first use, for callers that run before osContInit has done so.
  if (!pc_hle_guest_load32(OS_SI_ACCESS_FLAG)) __osSiCreateAccessQueue();
  osRecvMesg(OS_SI_ACCESS_QUEUE, 0, PC_OS_MESG_BLOCK);
}

// Non-blocking, so a release while the token is already in the one-slot queue is dropped and does
// not hang.
void __osSiRelAccess(void) { osSendMesg(OS_SI_ACCESS_QUEUE, 0, PC_OS_MESG_NOBLOCK); }

uint32_t __osSiDeviceBusy(void) { return pc_hle_guest_load32(OS_SI_REG_STATUS) & 3u; }

int32_t __osSiRawReadIo(uint32_t address, uint32_t* result) {
  if (__osSiDeviceBusy()) return -1;
  *result = pc_hle_guest_load32((address & 0x1FFFFFFFu) | 0xA0000000u);
  return 0;
}

int32_t __osSiRawWriteIo(uint32_t address, uint32_t value) {
  if (__osSiDeviceBusy()) return -1;
  // Maps any address to the uncached window: 0x80001000 and 0x00001000 both become 0xA0001000.
  pc_hle_guest_store32((address & 0x1FFFFFFFu) | 0xA0000000u, value);
  return 0;
}

uint8_t __osContAddressCrc(uint16_t block) { return pc_persist_address_crc(block & 0x7FFu); }

uint8_t __osContDataCrc(uint32_t data) {
  return pc_persist_data_crc(reinterpret_cast<const uint8_t*>(uintptr_t(data)));
}

}  // extern "C"

// Takes no lock itself. Both completions are consumed, so mq holds nothing from this exchange on
// return.
int32_t controller_si_exchange(uint32_t mq, uint32_t buffer) {
  __osSiRawStartDma(1, buffer);
  osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  const int32_t rc = __osSiRawStartDma(0, buffer);
  osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  return rc;
}
