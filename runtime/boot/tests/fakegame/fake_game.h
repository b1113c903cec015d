// The fake game of the test build of dovrun: three guest threads that use the
// console the way the game does. One waits for every retrace, reads the pads
// and saves to the EEPROM; one runs on a periodic OS timer; one reads the
// cartridge through PI DMA whenever the first asks it to.
#pragma once
#include <cstdint>

struct FakeGameCounters {
  uint32_t fields;        // retrace messages received
  uint32_t pad_reads;
  uint32_t presses;       // pad reads with a button held
  uint32_t timer_hits;
  uint32_t cart_chunks;   // 4 KiB cartridge reads that matched the ROM
  uint32_t cart_bad;      // reads that did not
  uint32_t saves;         // EEPROM blocks written
  uint32_t boots;         // the boot count found in the EEPROM at start
};

// The boot entry: creates the queues and threads and starts them.
void fake_game_boot();
const FakeGameCounters& fake_game_counters();
// The ROM the cartridge reads are checked against (a fixed pattern).
uint8_t fake_game_rom_byte(uint32_t offset);
