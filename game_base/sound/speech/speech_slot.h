// The speech decoder of a stream slot: it fetches a compressed recording
// from the cartridge in 1024-byte chunks into a 4096-byte data ring, reads
// the recording's bitstream of run-length-coded frames and synthesises each
// coded frame with the GSM full-rate (RPE-LTP) decoder into 160 samples of
// 16-bit PCM, written into the stream's sample ring ahead of the voice that
// plays it. One pump step runs per mixer update.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  SPEECH_FRAME_SAMPLES = 160,
  SPEECH_DATA_RING_BYTES = 4096,
  SPEECH_FETCH_BYTES = 1024,
  SPEECH_HEADER_BITS = 96,
  SPEECH_CODED_FRAME_BITS = 260,
  SPEECH_DECODER_BYTES = 4576,  // the stream layer's fields follow
  SPEECH_SLOT_CELL = 0x410BE618u,
};

// Decoder states.
enum : uint8_t { SPEECH_IDLE = 0, SPEECH_PRIMING = 1, SPEECH_PRIMED = 2, SPEECH_RUNNING = 3, SPEECH_ENDED = 4 };

// The decoder's part of a stream slot, at its guest address.
struct SpeechDecoder {
  int16_t residual[160];      // long-term history (first 120) and the subframe being built
  int32_t v[8];               // short-term lattice state
  uint32_t data_end;          // bytes of the recording (header included), 0 until the header came
  int16_t msr;                // de-emphasis state
  int16_t nrp;                // previous long-term lag
  int16_t larpp[2][8];        // decoded log-area ratios, previous and current frame
  int16_t lar_half;           // which half of larpp is the current frame's
  int16_t coded_left;         // coded frames left in the current run
  int16_t silent_left;        // silent frames left in the current run
  uint16_t frames_total;      // the frame count of the header
  uint32_t fetch_callback;    // (source, destination, length, reply queue)
  uint32_t source;            // the recording on the cartridge
  uint32_t ring;              // sample ring
  uint32_t ring_length;       // in samples
  uint8_t data[SPEECH_DATA_RING_BYTES];  // compressed data, big-endian words
  uint16_t frames_left;
  uint16_t header_low;        // the other half of the frame-count word (kept)
  uint32_t words_to_fetch;
  int32_t drain;              // samples still to play after the last frame
  uint8_t reply_queue[24];    // OSMesgQueue
  uint32_t reply_buf;
  uint32_t bit_pos;           // in the whole recording
  uint32_t consumed;          // bytes, bit_pos / 8 rounded down to 4
  uint32_t fetched;           // bytes, 1024 per reply
  uint32_t read_index;        // samples consumed by playback
  uint32_t write_index;       // samples decoded
  uint8_t pending;
  uint8_t state;
  uint8_t frames_per_pump;
  uint8_t reserved1;
};
static_assert(offsetof(SpeechDecoder, v) == 320);
static_assert(offsetof(SpeechDecoder, msr) == 356);
static_assert(offsetof(SpeechDecoder, nrp) == 358);
static_assert(offsetof(SpeechDecoder, larpp) == 360);
static_assert(offsetof(SpeechDecoder, lar_half) == 392);
static_assert(offsetof(SpeechDecoder, fetch_callback) == 400);
static_assert(offsetof(SpeechDecoder, data) == 416);
static_assert(offsetof(SpeechDecoder, frames_left) == 4512);
static_assert(offsetof(SpeechDecoder, words_to_fetch) == 4516);
static_assert(offsetof(SpeechDecoder, reply_queue) == 4524);
static_assert(offsetof(SpeechDecoder, bit_pos) == 4552);
static_assert(offsetof(SpeechDecoder, pending) == 4572);
static_assert(offsetof(SpeechDecoder, state) == 4573);
static_assert(sizeof(SpeechDecoder) == SPEECH_DECODER_BYTES);

// The decoder at guest address `slot`.
SpeechDecoder& speech_decoder(uint32_t slot);

extern "C" {
/** Resets the decoder for a recording at `source` played through the sample
 * ring `ring` of `length` samples; 1 (priming) when source and callback are
 * given, else 0 (idle). */
uint32_t audio_stream_slot_init(uint32_t slot, uint32_t source, uint32_t ring, uint32_t length, uint32_t callback);
/** One pump step: take a fetch reply, ask for more data, decode up to two
 * frames (silence after the last one). */
void audio_stream_decode_pump(uint32_t slot);
/** Playback consumed `n` samples: while running, counts the drain down (the
 * state becomes ended at 0) and advances the read index. The samples taken. */
uint32_t consume_stream_counter_clamped_by_remaining(uint32_t slot, uint32_t n);
/** Primed becomes running. */
void audio_stream_slot_activate_decode(uint32_t slot);
/** The decoder ends at once. */
void audio_stream_slot_stop_decode(uint32_t slot);
/** Reads one frame from the bitstream and writes its 160 samples at `output`. */
void gsm_frame_bits_decode(uint32_t slot, uint32_t output);
/** A fixed cell of the game's overlay data. */
uint32_t audio_stream_slot_cell_ptr_get(void);
}
