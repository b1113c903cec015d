// The PIF command-block interpreter and the devices on its five channels.
#include "pc_joybus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc_config.h"
#include "pc_joybus_script.h"
#include "pc_persistence.h"
#include "pc_persistence_crc.h"
#include "pc_svc_saved_state.h"
#include "pc_switches.h"

uint32_t g_pif_info_ch0;

namespace {

constexpr int kBlockBytes = static_cast<int>(PC_PIF_BLOCK_BYTES);
constexpr int kLastIndex = kBlockBytes - 1;
constexpr int kPadChannel = 0;
constexpr int kEepChannel = 4;

enum PresentState { kPresentUnread, kPresentYes, kPresentNone };
PresentState g_present = kPresentUnread;

bool devices_present() {
  if (g_present == kPresentUnread) {
    g_present = pc_switch_on(PcSwitch::QAVO_PAD_PRESENT) ? kPresentYes : kPresentNone;
    if (pc_verbose()) {
      if (g_present == kPresentNone)
        std::fprintf(stderr, "[padpresent] QAVO_PAD_PRESENT=0: legacy no-controller (all-zero) PIF responses\n");
      else
        std::fprintf(stderr,
                     "[padpresent] standard controller PRESENT on ch0 (type 0x05/0x00 status 0x02 no-pak), ch1-3/cart "
                     "absent\n");
    }
  }
  return g_present == kPresentYes;
}

// One command in the block: where it sits and how much it sends and expects.
struct Command {
  uint8_t* blk;
  int i;   // index of the TX byte
  int tx;  // bytes sent, command byte included
  int rx;  // bytes to receive
  int r;   // first reply byte
  bool inside(int index) const { return index <= kLastIndex; }
  uint8_t cmd() const { return blk[i + 2]; }
  // Writes reply byte k when the reply has room for it and it lies in the block.
  void reply(int k, uint8_t value) const {
    if (k < rx && inside(r + k)) blk[r + k] = value;
  }
};

int census_kind(int channel, uint8_t cmd) {
  if (cmd == 0x00 || cmd == 0xFF) return channel < kEepChannel ? PC_CENSUS_INFO : PC_CENSUS_EEP_STATUS;
  if (channel == kPadChannel) {
    if (cmd == 0x01) return PC_CENSUS_READ_BUTTONS;
    if (cmd == 0x02) return PC_CENSUS_PAK_READ;
    if (cmd == 0x03) return PC_CENSUS_PAK_WRITE;
  }
  if (channel == kEepChannel) {
    if (cmd == 0x04) return PC_CENSUS_EEP_READ;
    if (cmd == 0x05) return PC_CENSUS_EEP_WRITE;
  }
  return PC_CENSUS_OTHER;
}

void pad_info(const Command& c) {
  if (c.rx < 1) return;
  const bool pak = pc_persist_pak_enabled() != 0;
  c.reply(0, 0x05);
  c.reply(1, 0x00);
  c.reply(2, pak ? 0x01 : 0x02);
  if (g_pif_info_ch0 < 3 && pc_verbose()) {
    ++g_pif_info_ch0;
    std::fprintf(stderr, "[padpresent] ch0 INFO #%u -> 05 00 %02x (%s)\n", g_pif_info_ch0, pak ? 0x01 : 0x02,
                 pak ? "standard pad, pak present" : "standard pad, no pak");
  }
}

void pad_buttons(const Command& c) {
  const PcPadState st = pc_joybus_pad_state(pc_joybus_current_field());
  c.reply(0, static_cast<uint8_t>(st.buttons >> 8));
  c.reply(1, static_cast<uint8_t>(st.buttons & 0xFF));
  c.reply(2, static_cast<uint8_t>(st.x));
  c.reply(3, static_cast<uint8_t>(st.y));
}

uint16_t pak_address_field(const Command& c) {
  return static_cast<uint16_t>(c.blk[c.i + 3] << 8 | c.blk[c.i + 4]);
}

void pak_read(const Command& c) {
  uint8_t data[32] = {};
  bool done = false;
  if (c.tx >= 3 && c.inside(c.i + 4)) done = pc_persist_pak_read(pak_address_field(c), data) == 1;
  if (c.rx < 33) return;
  if (done) {
    for (int k = 0; k < 32; ++k) c.reply(k, data[k]);
    c.reply(32, pc_persist_data_crc(data));
  } else {
    static const uint8_t zeros[32] = {};
    c.reply(32, static_cast<uint8_t>(~pc_persist_data_crc(zeros)));
  }
}

void pak_write(const Command& c) {
  if (c.rx < 1 || !c.inside(c.r)) return;
  if (c.tx < 35) {
    c.reply(0, 0xFF);
    return;
  }
  uint8_t data[32] = {};
  const int first = c.i + 5;
  const bool whole = c.inside(first + 31);
  for (int k = 0; k < 32 && c.inside(first + k); ++k) data[k] = c.blk[first + k];
  const uint8_t crc = pc_persist_data_crc(data);
  const bool done = whole && pc_persist_pak_write(pak_address_field(c), data) == 1;
  c.reply(0, done ? crc : static_cast<uint8_t>(~crc));
}

// Returns true when the command ends the block.
bool eeprom_command(const Command& c) {
  if (!pc_persist_eep_enabled()) return false;
  switch (c.cmd()) {
    case 0x00:
    case 0xFF:
      if (c.rx < 3) return false;
      c.reply(1, pc_persist_eep_size() == PC_PERSIST_EEP_16K_BYTES ? 0xC0 : 0x80);
      c.reply(2, pc_persist_eep_busy_poll() ? 0x80 : 0x00);
      return true;
    case 0x04: {
      // The block number must lie inside the block too.
      if (c.tx < 2 || c.rx < 1 || !c.inside(c.i + 3)) return false;
      uint8_t data[8];
      pc_persist_eep_read(c.blk[c.i + 3], data);
      for (int k = 0; k < 8; ++k) c.reply(k, data[k]);
      return true;
    }
    case 0x05: {
      if (c.tx < 10 || c.rx < 1 || c.i + 12 > kBlockBytes) return false;
      const int rc = pc_persist_eep_write(c.blk[c.i + 3], c.blk + c.i + 4);
      c.reply(0, rc == 1 ? 0x80 : 0x00);
      // A block the image did not take (out of range, or the image file
      // could not be written) carries the device's error bits, so the game
      // does not report a lost save as saved.
      if (rc == -1 || rc == PC_PERSIST_EEP_FLUSH_FAILED) c.blk[c.i + 1] |= 0x40;
      return true;
    }
    default:
      return false;
  }
}

// Returns true when the command ends the block.
bool execute(const Command& c, int channel) {
  if (c.rx > 0 && c.inside(c.r)) {
    const int end = c.r + c.rx < kBlockBytes ? c.r + c.rx : kBlockBytes;
    std::memset(c.blk + c.r, 0, static_cast<size_t>(end - c.r));
  }
  pc_persist_census_hit(channel, census_kind(channel, c.cmd()));
  if (channel == kEepChannel) return eeprom_command(c);
  if (channel != kPadChannel) return false;
  switch (c.cmd()) {
    case 0x00:
    case 0xFF:
      pad_info(c);
      break;
    case 0x01:
      pad_buttons(c);
      break;
    case 0x02:
      pak_read(c);
      break;
    case 0x03:
      pak_write(c);
      break;
    default:
      break;
  }
  return false;
}

}  // namespace

void pc_joybus_execute_block(uint8_t block[PC_PIF_BLOCK_BYTES]) {
  if (!devices_present()) {
    std::memset(block, 0, PC_PIF_BLOCK_BYTES);
    return;
  }
  int i = 0;
  int channel = 0;
  while (i <= kLastIndex && channel <= kEepChannel) {
    const uint8_t b = block[i];
    if (b == 0x00 || b == 0xFD) {
      ++channel;
      ++i;
      continue;
    }
    if (b == 0xFE) break;
    if (b == 0xFF) {
      ++i;
      continue;
    }
    if (i == kLastIndex) break;  // the RX byte would lie past the block
    Command c{block, i, b & 0x3F, block[i + 1] & 0x3F, 0};
    c.r = i + 2 + c.tx;
    // Bytes 0x40 to 0xFC are not commands; they are stepped over like one.
    if (b <= 0x3F && c.inside(i + 2) && execute(c, channel)) break;
    ++channel;
    const int next = c.r + c.rx;
    if (next > kLastIndex) break;
    i = next;
  }
}

void pif_service_buffer(uint32_t addr) {
  pc_joybus_execute_block(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr)));
}

void pif_service_os_buffers() {
  pif_service_buffer(PC_OS_EEP_PIF_RAM);
  pif_service_buffer(PC_OS_CONT_PIF_RAM);
  pif_service_buffer(PC_OS_PFS_PIF_RAM);
}
