// ADPCM sample data as the sound system stores it: a 256-byte coefficient
// book (8 predictors x 2 rows x 8 big-endian i16), then 40-byte blocks of two
// 32-sample frames. A block's bytes 0-3 and 4-7 are the first two samples of
// frame 0 and frame 1 (big-endian, verbatim); bytes 8-23 and 24-39 are the
// frames' coded parts: one header byte (low nibble the shift, bits 4-6 the
// predictor) and 30 four-bit codes, high nibble first.
#pragma once
#include <cstdint>

enum : uint32_t { PC_ADPCM_STAGE_BYTES = 512 };

// A coefficient book in host order: [predictor][row][tap].
struct PcAdpcmBook {
  int16_t c[8][2][8];
};

// Reads a book from guest memory, converting each i16 from big-endian;
// zeros when the address is absent.
void pc_adpcm_load_book(uint32_t addr, PcAdpcmBook* book);

// Decodes `count` frames of the staged block bytes (PC_ADPCM_STAGE_BYTES)
// into out (32 samples per frame), from frame 1 of the first block when
// `second_half`. A frame that reaches past the staged bytes decodes as zeros.
void pc_adpcm_decode(const uint8_t* staged, bool second_half, int count, const PcAdpcmBook& book,
                     int16_t* out);

// One frame: the two verbatim samples at head and the coded part at codes.
void pc_adpcm_decode_frame(const uint8_t* head, const uint8_t* codes, const PcAdpcmBook& book, int16_t* out);
