// Save images: the cartridge EEPROM and the controller pak kept in memory,
// loaded from files on first use and written back whole after every change.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  PC_PERSIST_EEP_4K_BYTES = 512,
  PC_PERSIST_EEP_16K_BYTES = 2048,
  PC_PERSIST_PAK_BYTES = 32768,
  PC_PERSIST_PATH_CAP = 560,
};

// Result of pc_persist_eep_write when the block was stored in memory but the
// file could not be written; the file keeps its last good contents and the
// next write tries again.
enum : int { PC_PERSIST_EEP_FLUSH_FAILED = -2 };

// Runs the one-time initialisation (environment, configuration, files);
// returns the init flag. Every device operation below calls it first.
int pc_persist_init_once();
// Interactive mode wants saves on by default; set by start-up before first use.
void pc_persist_set_interactive_default(int on);

int pc_persist_eep_enabled();
int pc_persist_pak_enabled();
// 512 or 2048, or 0 when the EEPROM is disabled.
uint32_t pc_persist_eep_size();
// The image files; empty texts when disabled.
const char* pc_persist_eep_path();
const char* pc_persist_pak_path();

// 0 with the block copied out; -1 with all ones when disabled, out of range
// (block taken modulo 256) or busy.
int pc_persist_eep_read(uint32_t block, uint8_t out[8]);
// 0 stored and written to the file; 1 busy (nothing stored); -1 disabled or
// out of range; PC_PERSIST_EEP_FLUSH_FAILED stored in memory only.
int pc_persist_eep_write(uint32_t block, const uint8_t in[8]);
// 1 while the busy countdown after a write runs (counts it down), else 0.
int pc_persist_eep_busy_poll();
void pc_persist_reset_busy();
uint64_t pc_persist_eep_write_count();

// `address` is the command's two address bytes, high byte first: block << 5
// | address CRC. 1 when served; 0 when the pak is off, the CRC is wrong, the
// block is above 1023, or (write) the image file could not be written.
int pc_persist_pak_read(uint16_t address, uint8_t out[32]);
int pc_persist_pak_write(uint16_t address, const uint8_t in[32]);

// Writes both enabled images; 0, or -1 when a write failed.
int pc_persist_flush_now();
