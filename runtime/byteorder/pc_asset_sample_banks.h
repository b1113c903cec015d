// Sample banks as the cartridge delivers them. A bank is raw sample data:
// ADPCM is a byte stream the decoder reads as it lies, while 16-bit PCM is a
// run of big-endian values that the decoder reads in host order. Which
// ranges of a bank are PCM only its sample directory says, so a bank is
// remembered when it arrives and its PCM ranges are swapped when a directory
// over it is registered: each sample once, however often directories over it
// are registered again. A bank that arrives again at the same place starts
// afresh.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  PC_SAMPLE_BANKS = 8,  // banks remembered at once; the oldest makes room
  PC_SAMPLE_DIR_ENTRY_BYTES = 28,
  PC_SAMPLE_DIR_END_ID = 0xFFFF,
  PC_SAMPLE_DIR_MAX_ENTRIES = 0xFFFF,
  PC_SAMPLE_FORMAT_PCM16 = 0,
};

// A bank of `size` bytes arrived at guest address `start` in the cartridge's
// byte order (any remembered bank it overlaps is forgotten).
void pc_asset_sample_bank_arrived(uint32_t start, uint32_t size);
// The part of a sample at [address, address + bytes) that lies inside a
// remembered bank and has not been converted yet; it counts as converted
// from now on. False when there is none (no bank holds the sample's start,
// or it was converted before).
bool pc_asset_sample_bank_claim(uint32_t address, uint32_t bytes, uint32_t* start, uint32_t* length);
// Forgets every bank.
void pc_asset_sample_banks_clear(void);

// One directory entry (28 bytes in host order): true for a 16-bit PCM sample,
// with its offset in the bank and its length in bytes.
bool pc_asset_sample_entry_pcm(const uint8_t* entry, uint32_t* offset, uint32_t* bytes);
// Swaps `count` 16-bit values in place.
void pc_asset_swap_pcm16(uint8_t* bytes, size_t count);
