// An ADPCM encoder for test samples, in the sound system's sample format: a
// 256-byte coefficient book (8 predictors x 2 rows x 8 big-endian i16), then
// 40-byte blocks of 64 samples: bytes 0-3 and 4-7 the first two samples of
// frame 0 and frame 1 (big-endian), bytes 8-23 and 24-39 the frames' coded
// parts (a header byte, low nibble shift and bits 4-6 predictor, then 30
// four-bit codes, high nibble first). Good enough for tests: each frame
// tries every predictor and shift and keeps the closest decode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiotools {

struct AdpcmBook {
  int16_t c[8][2][8];  // [predictor][row][tap]; row 0 weighs prev2, row 1 prev1
};

// A book of eight second-order predictors x[n] = a1 x[n-1] + a2 x[n-2]
// (predictor 0 predicts nothing).
AdpcmBook adpcm_default_book();
// The book rows of one second-order predictor, 2048 = 1.0.
void adpcm_book_rows(double a1, double a2, int16_t r0[8], int16_t r1[8]);

// The 256 book bytes.
void adpcm_write_book(uint8_t* at, const AdpcmBook& book);
// One coded part (16 bytes): header byte and 30 codes in -8..7.
void adpcm_pack_codes(uint8_t* at, int shift, int predictor, const int8_t codes[30]);

// The 32 samples one frame decodes to, by the format's rule.
void adpcm_reference_decode(int16_t head0, int16_t head1, int shift, int predictor, const int8_t codes[30],
                            const AdpcmBook& book, int16_t out[32]);

// Blocks for n samples (padded with zeros to whole blocks of 64), without the book.
std::vector<uint8_t> adpcm_encode(const int16_t* pcm, size_t n, const AdpcmBook& book);

}  // namespace audiotools
