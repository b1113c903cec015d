// The game's save area in the cartridge EEPROM: an 8-byte header (Adler-32 of
// a key, then the key = slot payload bytes << 16 | slot count) in block 0,
// then equal slots, each {Adler-32 of its payload, 0, payload}, slot i from
// block (record bytes × i) / 8 + 1. The front end gives the area's
// configuration and a callback that decides what happens when the header is
// wrong or the device fails. Every access holds the controller service, so
// the serial interface carries one conversation at a time.
//
// The header words are kept as they lie in guest memory (host order); the
// image is a stored format, so this layout never changes.
#pragma once
#include <cstdint>

enum : uint32_t {
  EEP_PRESENT = 0x40056B40u,          // u8 `g_pak_eeprom_present`
  EEP_INITIALIZED = 0x40056B41u,      // u8 `g_pak_workbuf_initialized`
  EEP_MASK_PTR = 0x40056B44u,         // `g_pak_pad_bitmask_ptr`
  EEP_WORKBUF = 0x40056B48u,          // `g_pak_io_workbuf_ptr`: payload + 264 bytes
  EEP_CALLBACK = 0x40056B4Cu,         // `engine_event_cb_pp`
  EEP_RECORD_BYTES = 0x40056B50u,     // `g_pak_eeprom_entry_stride`: payload + 8
  EEP_SERIAL_QUEUE = 0x40056B54u,     // `pak_resp_queue_h_w`
  EEP_STATUS_PTR = 0x40056B58u,       // `g_pak_pad_status_ptr`
  EEP_DEFAULT_KIND = 0x40056B5Cu,     // `g_pak_dispatch_mode`
  EEP_CONFIG = 0x40056B60u,           // `pak_eeprom_cfg_block`: 32 bytes from the front end
  EEP_HEADER_READ = 0x40056B80u,      // `pak_workbuf_eeprom_format_flag`: the header as read

  EEP_CONFIG_BYTES = 32,
  EEP_CONFIG_AREA = 4,      // u32 area bytes
  EEP_CONFIG_PAYLOAD = 8,   // u32 slot payload bytes
  EEP_CONFIG_SLOTS = 14,    // u16 slot count
  EEP_BLOCK_BYTES = 8,
  EEP_RECORD_HEAD = 8,      // checksum word and a zero word before each payload
  EEP_WORKBUF_EXTRA = 264,

  // Device kinds of the slot calls.
  EEP_KIND_DEFAULT = 0, EEP_KIND_EEPROM = 1, EEP_KIND_NONE = 2,
};

// Codes given to the front end's callback, and its answers.
enum : int32_t {
  EEP_CODE_TOO_SMALL = 2,    // the area cannot hold its slots
  EEP_CODE_NO_AREA = 8,      // no EEPROM, or the header does not match
  EEP_CODE_DEVICE = 9,       // a read or write failed
  EEP_ANSWER_RETRY = 1,
  EEP_ANSWER_FORMAT = 2,
};

// Results of the slot calls.
enum : int32_t {
  EEP_OK = 0,
  EEP_BAD_KIND = 1,
  EEP_BAD_CHECKSUM = 4,     // the slot's checksum does not match its payload
  EEP_DEVICE_FAILED = 9,    // the EEPROM refused the read or write: nothing was saved or read
  EEP_BAD_INDEX = 10,
};

extern "C" {
// Sets up and checks the area: 1 ready, 0 not (the callback was told why).
int32_t pak_workbuf_eeprom_format_verify(uint32_t config, uint32_t callback);
// One slot of the area (kind 0: the default kind).
int32_t pak_workbuf_write_gated_dispatch(int32_t kind, int32_t index, int32_t slot, uint32_t unused, uint32_t source,
                                         uint32_t length);
int32_t pak_workbuf_read_gated_dispatch(int32_t kind, int32_t index, int32_t slot, uint32_t destination,
                                        uint32_t length);
// The EEPROM forms of the two, called with the service held.
int32_t drive_workbuf_copy_tag_dispatch(int32_t slot, uint32_t source, uint32_t length);
int32_t drive_workbuf_read_crc_verify_copy(int32_t slot, uint32_t destination, uint32_t length);
// The front end's callback: its answer to a code, or 0 without one.
void set_engine_event_callback(uint32_t callback);
int32_t invoke_engine_event_cb_if_set(int32_t code);
// Points the EEPROM calls at the controller service's serial queue,
// connected mask and status array.
void pak_workbuf_globals_bind(void);
}
