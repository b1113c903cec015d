// Controllers: status requests and button reads over __osContPifRam.
#include <cstring>

#include "controller.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"

namespace {

uint8_t* ram() { return guest_ptr<uint8_t>(OS_CONT_PIF_RAM); }
uint8_t& last_cmd() { return *guest_ptr<uint8_t>(OS_CONT_LAST_CMD); }
uint8_t max_controllers() { return *guest_ptr<uint8_t>(OS_MAX_CONTROLLERS); }

// Every controller's 8-byte record, then the end mark.
void pack(uint8_t command, uint8_t rx) {
  // Clears bytes 0 to 59 only. The status word behind them is set separately to 1, so a shorter
  // request leaves no stale bytes from an earlier one.
  std::memset(ram(), 0, 60);
  pc_hle_guest_store32(OS_CONT_PIF_RAM + OS_PIF_STATUS_WORD, 1);
  uint8_t* p = ram();
  // The cap of four keeps the block to 4 * 8 = 32 record bytes, with the end mark at offset 32 at
  // the latest.
  for (int ch = 0; ch < max_controllers() && ch < 4; ++ch) {
    const uint8_t rec[8] = {0xFF, 0x01, rx, command, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(p, rec, 8);
    p += 8;
  }
  *p = 0xFE;
}

// The private wait of osContInit (statics: a guest thread's stack would do on the console).
alignas(8) uint8_t g_init_timer[OS_TIMER_BYTES];
alignas(8) uint8_t g_init_queue[24];
uint32_t g_init_slot;

// Keeps the low 32 bits of the pointer, so the object must lie below 4 GiB.
uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// The reply overwrites the request in place, with error bits in the top of the receive-length
// byte: 0x83 gives (0x83 >> 4) & 0x0C = 8. On an error only out[3] is written and the other status
// bytes keep their old values.
void decode_status_records(const uint8_t* block, uint8_t* pattern, uint32_t status, uint8_t controllers) {
  uint8_t bits = 0;
  for (int ch = 0; ch < controllers && ch < 4; ++ch) {
    const uint8_t* rec = block + 8 * ch;
    uint8_t* out = guest_ptr<uint8_t>(status + OS_CONT_STATUS_BYTES * uint32_t(ch));
    const uint8_t rx = rec[2];
    out[3] = uint8_t((rx >> 4) & 0x0C);
    if (rx < 0x40) {
      std::memcpy(out, rec + 4, 2);  // the two type bytes read as a host-order u16
      out[2] = rec[6];
      bits |= uint8_t(1u << ch);
    }
  }
  if (pattern) *pattern = bits;
}

extern "C" {

void __osPackRequestData(uint8_t command) { pack(command, 0x03); }
void __osPackReadData(void) { pack(0x01, 0x04); }

void __osContGetInitData(uint8_t* pattern, uint32_t status) {
  decode_status_records(ram(), pattern, status, max_controllers());
}

int32_t osContInit(uint32_t mq, uint8_t* pattern, uint32_t status) {
  // Only the first call does the work; later ones return 0 and leave pattern and status untouched.
  if (pc_hle_guest_load32(OS_CONT_INITIALIZED)) return 0;
  pc_hle_guest_store32(OS_CONT_INITIALIZED, 1);
  const uint64_t t = osGetTime();
  if (t < OS_CONT_INIT_WAIT_COUNTS) {
    osCreateMesgQueue(addr(g_init_queue), addr(&g_init_slot), 1);
    // One-shot timer for the rest of the power-on wait. It posts to a private queue, so its
    // message cannot be mistaken for a serial completion on mq.
    osSetTimer(addr(g_init_timer), OS_CONT_INIT_WAIT_COUNTS - t, 0, addr(g_init_queue), 0);
    osRecvMesg(addr(g_init_queue), 0, PC_OS_MESG_BLOCK);
  }
  *guest_ptr<uint8_t>(OS_MAX_CONTROLLERS) = 4;
  __osPackRequestData(0);
  const int32_t rc = controller_si_exchange(mq, OS_CONT_PIF_RAM);
  __osContGetInitData(pattern, status);
  // Command 0 is now the last request written, so the next osContStartQuery can go straight to its
  // read.
  last_cmd() = 0;
  __osSiCreateAccessQueue();
  osCreateMesgQueue(OS_EEPROM_TIMER_Q, OS_EEPROM_TIMER_MSG, 1);
  return rc;
}

int32_t osContStartQuery(uint32_t mq) {
  __osSiGetAccess();
  // The request is written again only if another command came in between. Its completion is
  // consumed here, because the caller expects a single message on mq.
  if (last_cmd() != 0) {
    __osPackRequestData(0);
    __osSiRawStartDma(1, OS_CONT_PIF_RAM);
    osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  }
  // Only starts the read. The caller must receive its completion from mq before calling
  // osContGetQuery.
  const int32_t rc = __osSiRawStartDma(0, OS_CONT_PIF_RAM);
  last_cmd() = 0;
  __osSiRelAccess();
  return rc;
}

void osContGetQuery(uint32_t status) { __osContGetInitData(nullptr, status); }

int32_t osContStartReadData(uint32_t mq) {
  __osSiGetAccess();
  // Same scheme as osContStartQuery, with command 1: repeated button reads cost one DMA each, and
  // a query in between forces a new write.
  if (last_cmd() != 1) {
    __osPackReadData();
    __osSiRawStartDma(1, OS_CONT_PIF_RAM);
    osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  }
  const int32_t rc = __osSiRawStartDma(0, OS_CONT_PIF_RAM);
  last_cmd() = 1;
  __osSiRelAccess();
  return rc;
}

void osContGetReadData(uint32_t pads) {
  for (int ch = 0; ch < max_controllers() && ch < 4; ++ch) {
    const uint8_t* rec = ram() + 8 * ch;
    uint8_t* out = guest_ptr<uint8_t>(pads + OS_CONT_PAD_BYTES * uint32_t(ch));
    const uint8_t rx = rec[2];
    // The error code is stored even for a failed read, while buttons and stick then keep their
    // previous values.
    out[4] = uint8_t((rx >> 4) & 0x0C);
    if (rx < 0x40) {
      // The high byte comes first in the reply: 0x12, 0x34 becomes 0x1234 in host order.
      const uint16_t buttons = uint16_t(rec[4] << 8 | rec[5]);
      std::memcpy(out, &buttons, 2);
      out[2] = rec[6];
      out[3] = rec[7];
    }
  }
}

}  // extern "C"
