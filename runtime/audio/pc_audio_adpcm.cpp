#include "pc_audio_adpcm.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
template <int N>
void decode_group(const int16_t* r0, const int16_t* r1, const int32_t* in, int16_t* out, int first) {
  const int64_t prev2 = out[first - 2];
  const int64_t prev1 = out[first - 1];
  for (int i = 0; i < N; ++i) {
    int64_t sum = r0[i] * prev2 + r1[i] * prev1 + 2048 * static_cast<int64_t>(in[i]);
    for (int j = 0; j < i; ++j) sum += static_cast<int64_t>(r1[i - 1 - j]) * in[j];
    out[first + i] = clamp_predicted(sum);
  }
}

// The 30 inputs of a coded part: each code << 12 as i16, shifted right
// (arithmetic) by the header's shift. Two zeros pad the array to 32.
void frame_inputs(const uint8_t* codes, int32_t* in) {
  const int shift = codes[0] & 15;
  for (int b = 0; b < 15; ++b) {
    const uint8_t byte = codes[1 + b];
    in[2 * b] = static_cast<int16_t>(static_cast<uint16_t>((byte & 0xF0) << 8)) >> shift;
    in[2 * b + 1] = static_cast<int16_t>(static_cast<uint16_t>((byte & 0x0F) << 12)) >> shift;
  }
  in[30] = in[31] = 0;
}

#if defined(__SSE2__)
// A predictor's rows as dot-product coefficients: output i of a group is
// prev2 x r0[i] + prev1 x r1[i] + 2048 x in[i] + sum over j < i of
// r1[i - 1 - j] x in[j]. Used only for frames where no sum can leave 32
// bits, so the 16-bit multiply-adds are exact: with |prev| at most 32768 and
// |in| at most 32768 >> shift, a sum is at most 32768 x prev_gain +
// (32768 >> shift) x in_gain.
struct FastPredictor {
  alignas(16) int16_t prev[2][8];  // (r0[i], r1[i]) for outputs 0..3, then 4..7
  alignas(16) int16_t in[8][8];
  int64_t prev_gain;  // largest |r0[i]| + |r1[i]|
  int64_t in_gain;    // largest sum of |input coefficients| of one output
  bool exact(int shift) const { return 32768 * prev_gain + (32768 >> shift) * in_gain < (int64_t{1} << 31); }
};

struct FastBook {
  bool ready[8] = {};
  FastPredictor p[8];
};

const FastPredictor& prepared(FastBook& fb, const PcAdpcmBook& book, int p) {
  FastPredictor& f = fb.p[p];
  if (fb.ready[p]) return f;
  fb.ready[p] = true;
  const int16_t* r0 = book.c[p][0];
  const int16_t* r1 = book.c[p][1];
  f.prev_gain = f.in_gain = 0;
  for (int i = 0; i < 8; ++i) {
    const int64_t prev_gain = (r0[i] < 0 ? -r0[i] : r0[i]) + (r1[i] < 0 ? -r1[i] : r1[i]);
    int64_t in_gain = 2048;
    f.prev[i / 4][2 * (i % 4)] = r0[i];
    f.prev[i / 4][2 * (i % 4) + 1] = r1[i];
    for (int j = 0; j < 8; ++j) {
      const int16_t c = j == i ? 2048 : (j < i ? r1[i - 1 - j] : 0);
      f.in[i][j] = c;
      if (j < i) in_gain += c < 0 ? -c : c;
    }
    if (prev_gain > f.prev_gain) f.prev_gain = prev_gain;
    if (in_gain > f.in_gain) f.in_gain = in_gain;
  }
  return f;
}

// Four outputs' partial sums (one vector each) added across into one vector.
inline __m128i add_across(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
  const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
  const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
  return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
}

// One frame through the multiply-adds. The shift by 11 and the saturating
// pack give exactly the clamp at -0x4000000 and 0x3FFFFFF.
void decode_frame_fast(const uint8_t* head, const uint8_t* codes, const FastPredictor& f, int16_t* out) {
  int32_t in32[32];
  frame_inputs(codes, in32);
  alignas(16) int16_t in[32];
  for (int k = 0; k < 32; ++k) in[k] = static_cast<int16_t>(in32[k]);
  out[0] = be16(head);
  out[1] = be16(head + 2);
  static constexpr int kFirst[4] = {2, 8, 16, 24}, kInput[4] = {0, 6, 14, 22};
  for (int g = 0; g < 4; ++g) {
    const int first = kFirst[g];
    // (prev2, prev1) in every pair of lanes: one multiply-add gives four outputs' share.
    const __m128i x1 = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(out[first - 1])) << 16 |
                                                           static_cast<uint16_t>(out[first - 2])));
    const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kInput[g]));
    __m128i a[8];
    for (int i = 0; i < 8; ++i) a[i] = _mm_madd_epi16(x2, _mm_load_si128(reinterpret_cast<const __m128i*>(f.in[i])));
    const __m128i p_lo = _mm_madd_epi16(x1, _mm_load_si128(reinterpret_cast<const __m128i*>(f.prev[0])));
    const __m128i p_hi = _mm_madd_epi16(x1, _mm_load_si128(reinterpret_cast<const __m128i*>(f.prev[1])));
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(add_across(a[0], a[1], a[2], a[3]), p_lo), 11);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(add_across(a[4], a[5], a[6], a[7]), p_hi), 11);
    alignas(16) int16_t group[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(group), _mm_packs_epi32(lo, hi));
    std::memcpy(out + first, group, sizeof(int16_t) * (g == 0 ? 6 : 8));
  }
}
#endif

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
  const int predictor = (codes[0] >> 4) & 7;
  int32_t in[32];
  frame_inputs(codes, in);
  const int16_t* r0 = book.c[predictor][0];
  const int16_t* r1 = book.c[predictor][1];
  decode_group<6>(r0, r1, in, out, 2);
  for (int g = 0; g < 3; ++g) decode_group<8>(r0, r1, in + 6 + 8 * g, out, 8 + 8 * g);
}

void pc_adpcm_decode(const uint8_t* staged, bool second_half, int count, const PcAdpcmBook& book,
                     int16_t* out) {
#if defined(__SSE2__)
  // Voices of one sample share its book: its prepared rows are kept until a
  // different book comes.
  thread_local PcAdpcmBook last_book{};
  thread_local FastBook fast;
  if (std::memcmp(&last_book, &book, sizeof book) != 0) {
    last_book = book;
    for (bool& ready : fast.ready) ready = false;
  }
#endif
  uint32_t head = second_half ? 4 : 0;
  uint32_t codes = second_half ? 24 : 8;
  bool half = second_half;
  for (int n = 0; n < count; ++n) {
    int16_t* frame = out + HW_ADPCM_FRAME_SAMPLES * n;
    if (head + 4 > PC_ADPCM_STAGE_BYTES) {
      std::memset(frame, 0, sizeof(int16_t) * HW_ADPCM_FRAME_SAMPLES * (count - n));
      return;
    }
    if (codes + 16 > PC_ADPCM_STAGE_BYTES) {
      std::memset(frame, 0, sizeof(int16_t) * HW_ADPCM_FRAME_SAMPLES);
    } else {
#if defined(__SSE2__)
      const FastPredictor& predictor = prepared(fast, book, (staged[codes] >> 4) & 7);
      if (predictor.exact(staged[codes] & 15))
        decode_frame_fast(staged + head, staged + codes, predictor, frame);
      else
#endif
        pc_adpcm_decode_frame(staged + head, staged + codes, book, frame);
    }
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
