// Set-up of the save area: the configuration, the work buffer, the device
// probe, the header check and, when the front end asks for it, the format.
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "controller.h"
#include "heap.h"
#include "save_area_guest.h"

using namespace save_area;

namespace save_area {

namespace {
uint32_t g_device_blocks = 0;
}  // namespace

void save_area_set_device(int32_t probe_type) { g_device_blocks = probe_type == 2 ? 256 : probe_type == 1 ? 64 : 0; }

uint32_t save_area_device_blocks() {
  // A process that did not run the set-up (a loaded state) asks the device.
  if (!g_device_blocks) save_area_set_device(osEepromProbe(serial_queue()));
  return g_device_blocks;
}

uint32_t adler(uint32_t address, uint32_t length) {
  const uLong start = adler32(0, Z_NULL, 0);
  return uint32_t(adler32(start, guest_ptr<const Bytef>(address), uInt(length)));
}

}  // namespace save_area

namespace {

// The header the configuration calls for, as it lies in memory.
void expected_header(uint32_t out[2]) {
  const uint32_t key = payload_bytes() << 16 | slot_count();
  const uLong start = adler32(0, Z_NULL, 0);
  out[0] = uint32_t(adler32(start, reinterpret_cast<const Bytef*>(&key), 4));
  out[1] = key;
}

void give_up_device() {
  u8_at(EEP_PRESENT) = 0;
  st(EEP_DEFAULT_KIND, EEP_KIND_NONE);
}

enum class Format { written, retry_read, failed };

// Writes an empty area: every slot's checksum word is that of an all-zero
// payload; the header goes last, so an interrupted format never reads as valid.
Format format_area() {
  const uint32_t area = area_bytes(), record = record_bytes();
  if (uint64_t(area) < uint64_t(slot_count()) * record + EEP_BLOCK_BYTES) {
    invoke_engine_event_cb_if_set(EEP_CODE_TOO_SMALL);
    return Format::failed;
  }
  const uint32_t image = heap_alloc(area, 0x08);
  if (!image) {
    std::fprintf(stderr, "[save_area] format: the heap has no %u bytes for the area's image\n", area);
    return Format::failed;
  }
  std::memset(guest_ptr<void>(image), 0, area);
  std::memset(guest_ptr<void>(ld(EEP_WORKBUF)), 0, payload_bytes());
  const uint32_t empty = adler(ld(EEP_WORKBUF), payload_bytes());
  for (uint32_t i = 0; i < slot_count(); ++i) st(image + EEP_BLOCK_BYTES + i * record, empty);
  uint32_t header[2];
  expected_header(header);
  for (;;) {
    int32_t rc;
    {
      HeldService held;
      // An area larger than the device: only what the device holds is
      // written (the block count would wrap onto block 0 past its end).
      const uint32_t device_bytes = save_area_device_blocks() * EEP_BLOCK_BYTES;
      rc = osEepromLongWrite(serial_queue(), 0, image, int32_t(area < device_bytes ? area : device_bytes));
      if (rc == 0) {
        std::memcpy(guest_ptr<void>(ld(EEP_WORKBUF)), header, sizeof header);
        rc = osEepromWrite(serial_queue(), 0, ld(EEP_WORKBUF));
      }
    }
    if (rc == 0) {
      heap_free(image);
      return Format::retry_read;
    }
    if (invoke_engine_event_cb_if_set(EEP_CODE_DEVICE) == EEP_ANSWER_RETRY) continue;
    give_up_device();
    heap_free(image);
    return Format::failed;
  }
}

}  // namespace

extern "C" int32_t pak_workbuf_eeprom_format_verify(uint32_t config, uint32_t callback) {
  set_engine_event_callback(callback);
  std::memmove(guest_ptr<void>(EEP_CONFIG), guest_ptr<const void>(config), EEP_CONFIG_BYTES);
  u8_at(EEP_INITIALIZED) = 1;
  pak_workbuf_globals_bind();
  const uint64_t record = uint64_t(payload_bytes()) + EEP_RECORD_HEAD;
  st(EEP_RECORD_BYTES, uint32_t(record));
  if (ld(EEP_WORKBUF)) heap_free(ld(EEP_WORKBUF));  // a second set-up replaces the first
  st(EEP_WORKBUF, 0);
  st(EEP_DEFAULT_KIND, area_bytes() ? EEP_KIND_EEPROM : EEP_KIND_NONE);
  if (record + EEP_WORKBUF_EXTRA - EEP_RECORD_HEAD > 0x100000u) {
    std::fprintf(stderr, "[save_area] a slot payload of %u bytes is past any EEPROM; no save area\n",
                 payload_bytes());
    give_up_device();
    return 0;
  }
  st(EEP_WORKBUF, heap_alloc(payload_bytes() + EEP_WORKBUF_EXTRA, 0x80));
  if (!ld(EEP_WORKBUF)) {
    std::fprintf(stderr, "[save_area] the heap has no room for the work buffer; no save area\n");
    give_up_device();
    return 0;
  }
  {
    HeldService held;
    const int32_t type = osEepromProbe(serial_queue());
    save_area_set_device(type);
    u8_at(EEP_PRESENT) = type != 0;
  }
  if (!area_bytes()) return 1;
  if (!u8_at(EEP_PRESENT)) {
    st(EEP_DEFAULT_KIND, EEP_KIND_NONE);
    invoke_engine_event_cb_if_set(EEP_CODE_NO_AREA);
    return 0;
  }
  uint32_t header[2];
  expected_header(header);
  for (;;) {
    int32_t rc;
    {
      HeldService held;
      rc = osEepromRead(serial_queue(), 0, EEP_HEADER_READ);
    }
    if (rc != 0) {
      if (invoke_engine_event_cb_if_set(EEP_CODE_DEVICE) == EEP_ANSWER_RETRY) continue;
      give_up_device();
      return 0;
    }
    if (std::memcmp(guest_ptr<const void>(EEP_HEADER_READ), header, sizeof header) == 0) return 1;
    const int32_t answer = invoke_engine_event_cb_if_set(EEP_CODE_NO_AREA);
    if (answer == EEP_ANSWER_RETRY) continue;
    if (answer != EEP_ANSWER_FORMAT) return 0;
    if (format_area() == Format::failed) return 0;
  }
}
