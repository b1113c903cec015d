// The controller pak over __osPfsPifRam: 32-byte block transfers with their
// CRC checks and retries, pak status, and the rumble motor.
#include <cstring>

#include "controller.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"

void decode_status_records(const uint8_t* block, uint8_t* pattern, uint32_t status, uint8_t controllers);

namespace {

uint8_t* pfs() { return guest_ptr<uint8_t>(OS_PFS_PIF_RAM); }
uint8_t& last_cmd() { return *guest_ptr<uint8_t>(OS_CONT_LAST_CMD); }
// Moves the two error bits down: 0x80 gives 8, 0x40 gives 4, and a plain length such as 0x21 gives
// 0.
uint8_t error_of(uint8_t rx) { return uint8_t((rx >> 4) & 0x0C); }
uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
constexpr int kReads = 4;

// One pak transfer block at `out` for channel n: skipped channels, the
// command, the address field, 32 bytes, the CRC reply, then the end.
void pack_pak(uint8_t* out, int32_t channel, uint8_t tx, uint8_t rx, uint8_t command, uint16_t block,
              const uint8_t* data) {
  pc_hle_guest_store32(addr(out) + OS_PIF_STATUS_WORD, 1);
  uint8_t* p = out;
  // One zero byte skips one channel, so the record for channel 2 starts at offset 2.
  for (int32_t i = 0; i < channel && i < 4; ++i) *p++ = 0;
  // Block number in the upper 11 bits, its CRC in the lower 5: 0x400 << 5 = 0x8000, with CRC 0x01
  // gives the bytes 0x80, 0x01.
  const uint16_t field = uint16_t((block << 5) | __osContAddressCrc(block));
  *p++ = 0xFF;
  *p++ = tx;
  *p++ = rx;
  *p++ = command;
  *p++ = uint8_t(field >> 8);
  *p++ = uint8_t(field & 0xFF);
  if (data) std::memcpy(p, data, 32);
  else std::memset(p, 0xFF, 32);
  // From the record's start, data is at 6 to 37, the CRC reply at 38 and the end mark at 40;
  // pak_reads relies on these offsets.
  p += 32;
  *p++ = 0xFF;  // CRC reply
  *p++ = 0x00;
  *p = 0xFE;
}

// Where the record of channel n starts in a pak block.
const uint8_t* record(int32_t channel) { return pfs() + (channel < 4 ? channel : 4); }

// The retry loop of a pak transfer after its write DMA; `expected` is the
// CRC the reply must carry (null: the CRC of the 32 bytes read back).
int32_t pak_reads(uint32_t mq, int32_t channel, uint32_t buffer, const uint8_t* written) {
  // Starts as the CRC failure so the loop is entered; four mismatches in a row return it.
  int32_t rc = OS_PFS_ERR_CONTRFAIL;
  for (int i = 0; i < kReads && rc == OS_PFS_ERR_CONTRFAIL; ++i) {
    __osSiRawStartDma(0, OS_PFS_PIF_RAM);
    osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
    const uint8_t* r = record(channel);
    // A channel error ends the transfer at once, without a retry.
    if (error_of(r[2])) {
      rc = OS_PFS_ERR_NOPACK;
      break;
    }
    const uint8_t* data = r + 6;
    const uint8_t want = written ? __osContDataCrc(addr(written)) : __osContDataCrc(addr(data));
    if (r[38] == want) {
      // Copied only after the CRC matched, so a failed read leaves the caller's buffer as it was.
      if (!written) std::memcpy(guest_ptr<void>(buffer), data, 32);
      rc = 0;
      break;
    }
    // A mismatch costs three DMAs, the read above and the write and read of this query, so four of
    // them after the initial write make 13. A nonzero status replaces the CRC error and ends the
    // loop.
    rc = __osPfsGetStatus(mq, channel);
    if (rc != 0) break;
    rc = OS_PFS_ERR_CONTRFAIL;
  }
  return rc;
}

}  // namespace

extern "C" {

void __osPackRamReadData(int32_t channel, uint16_t block) {
  pack_pak(pfs(), channel, 0x03, 0x21, 0x02, block, nullptr);
}

void __osPackRamWriteData(int32_t channel, uint16_t block, uint32_t data) {
  pack_pak(pfs(), channel, 0x23, 0x01, 0x03, block, guest_ptr<uint8_t>(data));
}

void _MakeMotorData(int32_t channel, uint16_t block, uint32_t pattern, uint32_t out_block) {
  std::memset(guest_ptr<void>(out_block), 0, 60);
  pack_pak(guest_ptr<uint8_t>(out_block), channel, 0x23, 0x01, 0x03, block, guest_ptr<uint8_t>(pattern));
}

int32_t __osContRamRead(uint32_t mq, int32_t channel, uint16_t block, uint32_t buffer) {
  __osSiGetAccess();
  // Neither 0 nor 1, so the next controller query or button read writes its own request again.
  last_cmd() = 2;
  __osPackRamReadData(channel, block);
  __osSiRawStartDma(1, OS_PFS_PIF_RAM);
  osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  const int32_t rc = pak_reads(mq, channel, buffer, nullptr);
  __osSiRelAccess();
  return rc;
}

int32_t __osContRamWrite(uint32_t mq, int32_t channel, uint16_t block, uint32_t buffer, int32_t force) {
  // Reports success without any DMA, and returns before the lock is taken. Only a force value of
  // exactly 1 lets these blocks through.
  if (force != 1 && block >= 1 && block <= 6) return 0;
  __osSiGetAccess();
  uint8_t written[32];
  // Private copy for the CRC check, so a change to the guest buffer during the serial waits cannot
  // alter the expected value.
  std::memcpy(written, guest_ptr<void>(buffer), 32);
  last_cmd() = 3;
  __osPackRamWriteData(channel, block, buffer);
  __osSiRawStartDma(1, OS_PFS_PIF_RAM);
  osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  const int32_t rc = pak_reads(mq, channel, buffer, written);
  __osSiRelAccess();
  return rc;
}

int32_t __osPfsGetStatus(uint32_t mq, int32_t channel) {
  // Takes no SI lock, because pak_reads calls this with the lock held and a second acquire would
  // block forever.
  pc_hle_guest_store32(OS_PFS_PIF_RAM + OS_PIF_STATUS_WORD, 1);
  uint8_t* p = pfs();
  for (int32_t i = 0; i < channel && i < 4; ++i) *p++ = 0;
  // This record has no leading 0xFF, so the receive length is at p[1] and the pak status byte at
  // p[5].
  const uint8_t request[7] = {0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFE};
  std::memcpy(p, request, sizeof request);
  __osSiRawStartDma(1, OS_PFS_PIF_RAM);
  osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  const int32_t rc = __osSiRawStartDma(0, OS_PFS_PIF_RAM);
  osRecvMesg(mq, 0, PC_OS_MESG_BLOCK);
  const uint8_t error = error_of(p[1]);
  const uint8_t status = p[5];
  // Tested before the channel error. With no error, status 0x01 returns rc, 0x05 the CRC failure
  // and 0x00 no pak; 0x03 means a new pak in either case.
  if ((status & 0x03) == 0x03) return OS_PFS_ERR_NEW_PACK;
  if (error == 0 && (status & 0x01)) return (status & 0x04) ? OS_PFS_ERR_CONTRFAIL : rc;
  return OS_PFS_ERR_NOPACK;
}

int32_t osPfsIsPlug(uint32_t mq, uint8_t* pattern) {
  __osSiGetAccess();
  const uint8_t controllers = *guest_ptr<uint8_t>(OS_MAX_CONTROLLERS);
  uint8_t status[4 * OS_CONT_STATUS_BYTES] = {};
  int32_t rc = 0;
  // Runs three rounds unless every controller reports bit 0x04; a single clear bit is enough to go
  // on.
  for (int round = 0; round < 3; ++round) {
    std::memset(pfs(), 0, 60);
    pc_hle_guest_store32(OS_PFS_PIF_RAM + OS_PIF_STATUS_WORD, 1);
    uint8_t* p = pfs();
    for (int ch = 0; ch < controllers && ch < 4; ++ch, p += 8) {
      const uint8_t rec[8] = {0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
      std::memcpy(p, rec, 8);
    }
    *p = 0xFE;
    // The block holds the same status request osContStartQuery would write, so that call may skip
    // its write afterwards.
    last_cmd() = 0;
    rc = controller_si_exchange(mq, OS_PFS_PIF_RAM);
    decode_status_records(pfs(), nullptr, addr(status), controllers);
    // False for zero controllers, where the loop below would otherwise leave it true with nothing
    // checked.
    bool all_crc_errors = controllers > 0;
    for (int ch = 0; ch < controllers && ch < 4; ++ch)
      if (!(status[OS_CONT_STATUS_BYTES * ch + 2] & 0x04)) all_crc_errors = false;
    if (all_crc_errors) break;
  }
  uint8_t bits = 0;
  for (int ch = 0; ch < controllers && ch < 4; ++ch) {
    const uint8_t* s = status + OS_CONT_STATUS_BYTES * ch;
    // A controller that failed in the last round still has an earlier round's status byte, hence
    // the test of the error code as well.
    if (s[3] == 0 && (s[2] & 0x01)) bits |= uint8_t(1u << ch);
  }
  *pattern = bits;
  __osSiRelAccess();
  return rc;
}

}  // extern "C"
