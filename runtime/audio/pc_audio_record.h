// The audio-task records the sound system writes into guest memory and the
// decoder reads: one mixer record per active studio and audio frame, and the
// studio structures its header points to. Every value is in host byte order;
// every address inside a record is a 32-bit guest address. The structs below
// are the byte layout itself (checked by the assertions at the end), so a
// record copied out of guest memory reads field by field.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  HW_FRAME_SAMPLES = 192,     // output samples of one audio frame
  HW_MAX_RECORDS = 64,        // records one audio task may carry
  HW_MAX_SUBRECORDS = 32,     // voice sub-records one mixer record holds
  HW_MAX_INPUTS = 4,          // studio input slots
  HW_MAX_TAPS = 8,            // delay taps the effect pass runs
  HW_OUTPUT_STUDIOS = 8,      // output-mask bits: two halves of four studios
  HW_BOOK_BYTES = 256,        // ADPCM coefficient book: 8 predictors x 2 rows x 8
  HW_ADPCM_BLOCK_BYTES = 40,  // two 32-sample frames
  HW_ADPCM_FRAME_SAMPLES = 32,
  HW_NO_WRAP = 0x4000,        // end index of a voice that does not wrap this frame
  HW_WRAP_TO_B = 0x8000,      // wrap target bit: index relative to segment B
};

// Source data of one segment, possibly split over two pieces (stream cache blocks).
struct HwSegment {
  uint32_t piece0;      // address of piece 0
  uint32_t piece1;      // address of piece 1
  uint16_t length0;     // byte length of piece 0
  uint16_t length1;     // byte length of piece 1 (0: contiguous)
};

// One voice's share of a record.
struct HwVoiceSubRecord {
  int32_t volume[4];       // 16.16 at the first output sample: left, right, surround, send
  int32_t increment[4];    // per-sample volume increments of the same channels
  uint16_t fraction;       // source position fraction (1/65536 sample)
  uint16_t pitch;          // 4.12: 4096 = one source sample per output sample
  HwSegment seg_a;         // source data from the current position
  HwSegment seg_b;         // source data from the loop start (first address 0: unused)
  uint8_t frames_a;        // ADPCM frames in segment A; 0 marks 16-bit PCM
  uint8_t frames_b;        // ADPCM frames in segment B
  uint8_t start_a;         // ADPCM: fetch start & 63; PCM: & 3
  uint8_t start_b;         // the same for segment B
  union {
    uint32_t book;         // ADPCM: address of the coefficient book
    struct {
      uint16_t count_a;    // PCM: sample count of segment A
      uint16_t count_b;    // PCM: sample count of segment B
    } pcm;
  } src;
  uint32_t end_of_list;    // 0: another sub-record follows; else the studio output buffer
  uint16_t end_index;      // wrap point relative to segment A; HW_NO_WRAP: none
  uint16_t wrap_target;    // where reading resumes; HW_WRAP_TO_B: relative to segment B
  uint16_t span;           // pitch x 16 x count + fraction, truncated (not read)
  uint16_t initial_skip;   // samples between the fetch start and the true position
};

// The 40-byte header of a mixer record; the sub-records follow it.
struct HwMixerHeader {
  uint16_t voice_count;    // sub-records that follow
  uint16_t delay_position; // running sample position / 192 (studios with an effect)
  uint32_t ended_mask;     // bit n: the voice of last frame's ordinal n left
  uint32_t studio_state;   // HwStudioState
  uint32_t effect;         // HwStudioEffect, 0: none
  uint32_t input_table;    // HwStudioInputCmd[4]
  uint8_t input_mask;      // bit k: input slot k holds a command
  uint8_t removed_inputs;  // bit k: input k was removed since the last frame
  uint16_t output_mask;    // last record of a frame: bit 2s+h per studio with volume
  uint32_t output_table;   // last: studio output table (HwStudioOutput per studio)
  uint32_t surround_carry; // last: 192 i16 of surround held for the next frame
  uint32_t ai_buffer;      // last: the AI buffer of this frame
  uint32_t input_state;    // HwStudioInputState
};

struct HwMixerRecord {
  HwMixerHeader header;
  HwVoiceSubRecord sub[HW_MAX_SUBRECORDS];
};

// One input slot's command: the source studio's previous-frame output mixed in.
struct HwStudioInputCmd {
  uint16_t volume[3];      // main volume (the same value three times)
  uint16_t send_volume;
  int16_t filter[4];       // filter coefficients (not read)
  uint32_t unused;         // the command's fields end at 16; the source is its last word
  uint32_t source;         // source studio's output buffer of the previous frame
};

// Per-studio decoder state, zeroed at start.
struct HwStudioState {
  int16_t last[HW_MAX_SUBRECORDS][4];  // last contribution of the voice at each position
  int16_t offset_high[4];  // de-click offsets, high halves: left, right, surround, send
  int16_t offset_low[4];   // their low halves
  int16_t history[4];      // delay-feedback history: last frame's tap sums 188..191
};

// Per-studio input state: the channel values after each input was mixed.
struct HwStudioInputState {
  int16_t after_input[HW_MAX_INPUTS][4];
  uint8_t rest[72];
};

// One output half of a studio in the output table.
struct HwStudioOutputHalf {
  uint32_t buffer;         // 192 i16 left, right, surround (1152 bytes)
  int16_t volume;
  int16_t unused;
};

// A studio's delay effect.
struct HwStudioEffect {
  uint32_t delay_line;     // i16 samples
  uint32_t length;         // samples, a multiple of 192
  uint16_t tap_count;      // taps past 8 are ignored
  int16_t feedback;
  uint32_t tap_delay[HW_MAX_TAPS];  // in samples
  int16_t tap_gain[HW_MAX_TAPS];
  uint16_t return_lr;      // return gain to left and right (unsigned)
  uint16_t return_surround;
  int16_t coeff[4];        // feedback filter coefficients
};

// Byte sizes and offsets inside a studio output buffer half.
enum : uint32_t {
  HW_RECORD_BYTES = 2600,
  HW_HEADER_BYTES = 40,
  HW_SUBRECORD_BYTES = 80,
  HW_OUTPUT_HALF_BYTES = 1152,
  HW_OUTPUT_LEFT = 0,
  HW_OUTPUT_RIGHT = 384,
  HW_OUTPUT_SURROUND = 768,
  HW_CARRY_BYTES = 384,
  HW_AI_FRAME_BYTES = 768,
};

static_assert(sizeof(HwSegment) == 12);
static_assert(offsetof(HwSegment, piece1) == 4 && offsetof(HwSegment, length0) == 8 &&
              offsetof(HwSegment, length1) == 10);

static_assert(sizeof(HwVoiceSubRecord) == HW_SUBRECORD_BYTES);
static_assert(offsetof(HwVoiceSubRecord, volume) == 0 && offsetof(HwVoiceSubRecord, increment) == 16);
static_assert(offsetof(HwVoiceSubRecord, fraction) == 32 && offsetof(HwVoiceSubRecord, pitch) == 34);
static_assert(offsetof(HwVoiceSubRecord, seg_a) == 36 && offsetof(HwVoiceSubRecord, seg_b) == 48);
static_assert(offsetof(HwVoiceSubRecord, frames_a) == 60 && offsetof(HwVoiceSubRecord, frames_b) == 61);
static_assert(offsetof(HwVoiceSubRecord, start_a) == 62 && offsetof(HwVoiceSubRecord, start_b) == 63);
static_assert(offsetof(HwVoiceSubRecord, src) == 64 && offsetof(HwVoiceSubRecord, src.pcm.count_b) == 66);
static_assert(offsetof(HwVoiceSubRecord, end_of_list) == 68 && offsetof(HwVoiceSubRecord, end_index) == 72);
static_assert(offsetof(HwVoiceSubRecord, wrap_target) == 74 && offsetof(HwVoiceSubRecord, span) == 76);
static_assert(offsetof(HwVoiceSubRecord, initial_skip) == 78);

static_assert(sizeof(HwMixerHeader) == HW_HEADER_BYTES);
static_assert(offsetof(HwMixerHeader, delay_position) == 2 && offsetof(HwMixerHeader, ended_mask) == 4);
static_assert(offsetof(HwMixerHeader, studio_state) == 8 && offsetof(HwMixerHeader, effect) == 12);
static_assert(offsetof(HwMixerHeader, input_table) == 16 && offsetof(HwMixerHeader, input_mask) == 20);
static_assert(offsetof(HwMixerHeader, removed_inputs) == 21 && offsetof(HwMixerHeader, output_mask) == 22);
static_assert(offsetof(HwMixerHeader, output_table) == 24 && offsetof(HwMixerHeader, surround_carry) == 28);
static_assert(offsetof(HwMixerHeader, ai_buffer) == 32 && offsetof(HwMixerHeader, input_state) == 36);

static_assert(sizeof(HwMixerRecord) == HW_RECORD_BYTES);
static_assert(offsetof(HwMixerRecord, sub) == HW_HEADER_BYTES);

static_assert(sizeof(HwStudioInputCmd) == 24);
static_assert(offsetof(HwStudioInputCmd, send_volume) == 6 && offsetof(HwStudioInputCmd, filter) == 8 &&
              offsetof(HwStudioInputCmd, source) == 20);

static_assert(sizeof(HwStudioState) == 280);
static_assert(offsetof(HwStudioState, offset_high) == 256 && offsetof(HwStudioState, offset_low) == 264 &&
              offsetof(HwStudioState, history) == 272);

static_assert(sizeof(HwStudioInputState) == 104);
static_assert(offsetof(HwStudioInputState, after_input) == 0);

static_assert(sizeof(HwStudioOutputHalf) == 8);
static_assert(offsetof(HwStudioOutputHalf, volume) == 4);

static_assert(sizeof(HwStudioEffect) == 72);
static_assert(offsetof(HwStudioEffect, length) == 4 && offsetof(HwStudioEffect, tap_count) == 8);
static_assert(offsetof(HwStudioEffect, feedback) == 10 && offsetof(HwStudioEffect, tap_delay) == 12);
static_assert(offsetof(HwStudioEffect, tap_gain) == 44 && offsetof(HwStudioEffect, return_lr) == 60);
static_assert(offsetof(HwStudioEffect, return_surround) == 62 && offsetof(HwStudioEffect, coeff) == 64);
