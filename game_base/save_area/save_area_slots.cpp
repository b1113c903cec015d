// One slot's write and read. The device's answer is checked both ways: a
// write the EEPROM refused is a failed save, and a read it refused never
// hands back whatever the work buffer held before.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "controller.h"
#include "save_area_guest.h"

using namespace save_area;

namespace {

uint64_t slot_block(int32_t slot) { return uint64_t(record_bytes()) * uint32_t(slot) / EEP_BLOCK_BYTES + 1; }
uint64_t record_blocks() { return (uint64_t(record_bytes()) + EEP_BLOCK_BYTES - 1) / EEP_BLOCK_BYTES; }

// The slot calls of the EEPROM kind need the set-up's work buffer, and a
// slot that lies inside the probed device's blocks: the library counts
// blocks in 8 bits, so a record past the last one would wrap onto block 0
// (the header) and the slots after it.
bool ready(const char* what, int32_t slot) {
  if (!ld(EEP_WORKBUF)) {
    std::fprintf(stderr, "[save_area] slot %s before the area was set up: refused\n", what);
    return false;
  }
  const uint32_t blocks = save_area_device_blocks();
  if (slot < 0 || slot_block(slot) + record_blocks() > blocks) {
    std::fprintf(stderr, "[save_area] slot %s of slot %d: past the EEPROM's %u blocks, refused\n", what, slot,
                 blocks);
    return false;
  }
  return true;
}

template <class Eeprom>
int32_t dispatch(int32_t kind, int32_t index, Eeprom eeprom) {
  if (kind == EEP_KIND_DEFAULT) kind = int32_t(ld(EEP_DEFAULT_KIND));
  HeldService held;
  if (kind == EEP_KIND_EEPROM) return eeprom();
  if (kind == EEP_KIND_NONE) return index > 3 ? EEP_BAD_INDEX : EEP_OK;
  return EEP_BAD_KIND;
}

}  // namespace

extern "C" {

int32_t drive_workbuf_copy_tag_dispatch(int32_t slot, uint32_t source, uint32_t length) {
  if (!ready("write", slot)) return EEP_DEVICE_FAILED;
  const uint32_t buf = ld(EEP_WORKBUF), payload = payload_bytes();
  std::memset(guest_ptr<void>(buf), 0, record_bytes());
  std::memmove(guest_ptr<void>(buf + EEP_RECORD_HEAD), guest_ptr<const void>(source), std::min(length, payload));
  st(buf, adler(buf + EEP_RECORD_HEAD, payload));
  const int32_t rc = osEepromLongWrite(serial_queue(), uint8_t(slot_block(slot)), buf, int32_t(record_bytes()));
  if (rc == 0) return EEP_OK;
  std::fprintf(stderr, "[save_area] slot %d: the EEPROM refused the write (%d); nothing was saved\n", slot, rc);
  return EEP_DEVICE_FAILED;
}

int32_t drive_workbuf_read_crc_verify_copy(int32_t slot, uint32_t destination, uint32_t length) {
  if (!ready("read", slot)) return EEP_DEVICE_FAILED;
  const uint32_t buf = ld(EEP_WORKBUF), payload = payload_bytes();
  const int32_t rc = osEepromLongRead(serial_queue(), uint8_t(slot_block(slot)), buf, int32_t(record_bytes()));
  if (rc != 0) {
    std::fprintf(stderr, "[save_area] slot %d: the EEPROM refused the read (%d)\n", slot, rc);
    return EEP_DEVICE_FAILED;
  }
  if (ld(buf) != adler(buf + EEP_RECORD_HEAD, payload)) return EEP_BAD_CHECKSUM;
  std::memmove(guest_ptr<void>(destination), guest_ptr<const void>(buf + EEP_RECORD_HEAD), std::min(length, payload));
  return EEP_OK;
}

int32_t pak_workbuf_write_gated_dispatch(int32_t kind, int32_t index, int32_t slot, uint32_t, uint32_t source,
                                         uint32_t length) {
  return dispatch(kind, index, [&] { return drive_workbuf_copy_tag_dispatch(slot, source, length); });
}

int32_t pak_workbuf_read_gated_dispatch(int32_t kind, int32_t index, int32_t slot, uint32_t destination,
                                        uint32_t length) {
  return dispatch(kind, index, [&] { return drive_workbuf_read_crc_verify_copy(slot, destination, length); });
}

}  // extern "C"
