#include "pc_audio_adpcm.h"

#include <cstring>

#include "pc_audio_guest.h"
#include "pc_audio_record.h"

namespace {

int16_t be16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1])); }

int16_t clamp_predicted(int64_t sum) {
  if (sum < -0x4000000) return -32768;
  if (sum > 0x3FFFFFF) return 32767;
  return static_cast<int16_t>(sum >> 11);
}

// Outputs out[first .. first + n) from the group's inputs, predicted from the
// two outputs before the group.
void decode_group(const int16_t* r0, const int16_t* r1, const int32_t* in, int n, int16_t* out, int first) {
  const int64_t prev2 = out[first - 2];
  const int64_t prev1 = out[first - 1];
  for (int i = 0; i < n; ++i) {
    int64_t sum = r0[i] * prev2 + r1[i] * prev1 + 2048 * static_cast<int64_t>(in[i]);
    for (int j = 0; j < i; ++j) sum += static_cast<int64_t>(r1[i - 1 - j]) * in[j];
    out[first + i] = clamp_predicted(sum);
  }
}

}  // namespace

void pc_adpcm_load_book(uint32_t addr, PcAdpcmBook* book) {
  uint8_t raw[HW_BOOK_BYTES];
  pc_audio_guest_read(addr, raw, sizeof raw);
  int16_t* c = &book->c[0][0][0];
  for (uint32_t i = 0; i < HW_BOOK_BYTES / 2; ++i) c[i] = be16(raw + 2 * i);
}

void pc_adpcm_decode_frame(const uint8_t* head, const uint8_t* codes, const PcAdpcmBook& book, int16_t* out) {
  out[0] = be16(head);
  out[1] = be16(head + 2);
  const int shift = codes[0] & 15;
  const int predictor = (codes[0] >> 4) & 7;
  int32_t in[30];
  for (int k = 0; k < 30; ++k) {
    const uint8_t byte = codes[1 + k / 2];
    const int code = (k & 1) ? (byte & 15) : (byte >> 4);
    in[k] = static_cast<int16_t>(static_cast<uint16_t>(code << 12)) >> shift;
  }
  const int16_t* r0 = book.c[predictor][0];
  const int16_t* r1 = book.c[predictor][1];
  decode_group(r0, r1, in, 6, out, 2);
  for (int g = 0; g < 3; ++g) decode_group(r0, r1, in + 6 + 8 * g, 8, out, 8 + 8 * g);
}

void pc_adpcm_decode(const uint8_t* staged, bool second_half, int count, const PcAdpcmBook& book,
                     int16_t* out) {
  uint32_t head = second_half ? 4 : 0;
  uint32_t codes = second_half ? 24 : 8;
  bool half = second_half;
  for (int f = 0; f < count; ++f) {
    int16_t* frame = out + HW_ADPCM_FRAME_SAMPLES * f;
    if (head + 4 > PC_ADPCM_STAGE_BYTES) {
      std::memset(frame, 0, sizeof(int16_t) * HW_ADPCM_FRAME_SAMPLES * (count - f));
      return;
    }
    if (codes + 16 > PC_ADPCM_STAGE_BYTES)
      std::memset(frame, 0, sizeof(int16_t) * HW_ADPCM_FRAME_SAMPLES);
    else
      pc_adpcm_decode_frame(staged + head, staged + codes, book, frame);
    if (half) {
      head += HW_ADPCM_BLOCK_BYTES - 4;
      codes += 24;
    } else {
      head += 4;
      codes += 16;
    }
    half = !half;
  }
}
