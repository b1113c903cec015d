// Checksums of the controller-pak protocol, the joybus census and the default
// data folder: the parts of the save-image unit that hold no image state.
#pragma once
#include <cstddef>
#include <cstdint>

// 5-bit CRC of an 11-bit pak block address; 8-bit CRC of a 32-byte block.
uint8_t pc_persist_address_crc(uint16_t block);
uint8_t pc_persist_data_crc(const uint8_t data[32]);

// Census kinds, in counter order.
enum PcPersistCensusKind : int {
  PC_CENSUS_INFO = 0,
  PC_CENSUS_READ_BUTTONS = 1,
  PC_CENSUS_PAK_READ = 2,
  PC_CENSUS_PAK_WRITE = 3,
  PC_CENSUS_EEP_STATUS = 4,
  PC_CENSUS_EEP_READ = 5,
  PC_CENSUS_EEP_WRITE = 6,
  PC_CENSUS_OTHER = 7,
};

// Counts one joybus command of a kind on a channel; prints the counters.
void pc_persist_census_hit(int channel, int kind);
void pc_persist_census_print();

// The default data folder ("qavo_pc_port" under the user's data folder).
void pc_persist_default_data_dir(char* buf, size_t size);
