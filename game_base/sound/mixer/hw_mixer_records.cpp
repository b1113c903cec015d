/*
 * Turns voice objects and studios into mixer records, one audio frame at a time.
 * hwBuildMixerRecords walks the active studios in rising order, has hwBuildVoiceSubRec append a
 * sub-record for the sounding voices, and closes the record with hwBuildStudioMixCmd and
 * hwSealStudioRec. For a voice, plan_fetch decides which source samples the frame reads and
 * fill_segments turns them into addresses and lengths; then envelope, volumes and position move on
 * by one frame. The active count picks the record being written, so a record table must be
 * selected before the first call.
 */
#include "hw_mixer_records.h"

#include <cmath>
#include <cstdio>

#include "hw_convert.h"
#include "hw_envelope.h"
#include "hw_guest.h"
#include "hw_caches.h"
#include "hw_voice.h"

using namespace hwmem;

namespace {

uint32_t obj(uint32_t voice) { return u32(HW_VOICE_OBJECTS) + voice * HW_VOICE_BYTES; }
// Read through a pointer cell, so current_record moves on as soon as hwSealStudioRec raises the
// count.
uint32_t record_count() { return u16(u32(HW_ACTIVE_COUNT_PTR)); }
// The record being written: the selected table's next one.
uint32_t current_record() { return u32(HW_RECORD_TABLE_PTR) + record_count() * HW_RECORD_BYTES; }
HwMixerRecord* record_at(uint32_t a) { return guest_ptr<HwMixerRecord>(a); }

// Moves the 16-byte line cursor forward to `to`: the range the game writes
// back from its data cache before the RSP reads it.
void dirty_to(uint32_t cursor_cell, uint32_t to) {
  // Only whole lines are passed: from 0x100 to 0x128 the cursor stops at 0x120, and the
  // part-filled line waits for the next sub-record.
  uint32_t line = u32(cursor_cell);
  while (line + 16 <= to) line += 16;
  put(cursor_cell, line);
}

// Source samples the resampler's four taps read past the position they start at.
constexpr uint32_t kLookAhead = 3;

// What one voice reads in one frame, in source samples. start is a position in the sample, while
// end and skip count from start. With wrap set the index jumps back on reaching end: to target in
// segment A, or into segment B when seg_b is set. For an ending voice target stays 0 and
// hwBuildVoiceSubRec derives the jump.
struct Fetch {
  uint32_t start = 0;      // f: first source sample fetched into segment A
  uint32_t count = 0;      // samples of segment A
  bool wrap = false;
  bool ending = false;     // the sample ends this frame
  bool seg_b = false;
  uint32_t count_b = 0;
  uint32_t end = 0, target = 0, skip = 0;  // e, w and the initial skip
};

// A released voice with a nonzero HWV_TAIL leaves the loop and plays on, as does one already past
// the loop end. plan_fetch and hwAdvanceVoicePos both ask here, so the samples fetched and the
// position stay in step.
bool loop_applies(uint32_t v, double position) {
  const uint32_t loop_length = u32(v + HWV_LOOP_LENGTH);
  const uint32_t loop_end = u32(v + HWV_LOOP_START) + loop_length;
  const bool held = u8(v + HWV_KEY_HELD) || u32(v + HWV_TAIL) == 0;
  return loop_length && held && double(loop_end) >= std::trunc(position);
}

Fetch plan_fetch(uint32_t v, uint32_t t) {
  // Pitch 4096 is one source sample per output sample. Rounding up keeps a partial last step: 4096
  // gives 192 samples, 4097 gives 193.
  const uint32_t n = (uint32_t(u16(v + HWV_PITCH)) * 192 + 4095) >> 12;
  const uint32_t window = n + 6;
  const uint32_t length = u32(v + HWV_LENGTH);
  const uint32_t loop_start = u32(v + HWV_LOOP_START), loop_length = u32(v + HWV_LOOP_LENGTH);
  const uint32_t loop_end = loop_start + loop_length;
  Fetch f;
  f.start = t;
  if (!loop_applies(v, double(t))) {
    // Summed in 64 bits, so a position near the top of the 32-bit range cannot wrap and pass as
    // inside the sample.
    if (uint64_t(t) + window < length) {
      f.count = window;
    } else {
      // The index circles over the 32 samples past the end until the voice is gone.
      f.ending = f.wrap = true;
      // With length 1000 and t 900, count is 138 and end 132; the jump goes back 32 to index 100,
      // which is the sample's end.
      f.count = length - t + 38;
      f.end = length - t + 32;
    }
  } else if (uint64_t(loop_end) >= uint64_t(t) + window) {
    f.count = window;
  } else if (loop_start >= t) {
    // The loop starts ahead, so one segment holds the run-up and the whole loop. For a loop from
    // 1000 to 1100 and t 950, end is 150 and target 50, a jump of one loop length.
    f.wrap = true;
    f.count = loop_end - t + 6;
    f.end = loop_end - t;
    f.target = loop_start - t;
  } else {
    f.wrap = true;
    // k is how far the window reaches past the loop end.
    const uint32_t k = t + window - loop_end;
    if (loop_length < k || t - loop_start <= k) {
      // The loop is shorter than what the frame reads: fetch it whole.
      f.start = loop_start;
      f.count = loop_length + 6;
      f.end = loop_length;
      // Segment A now begins at the loop start, so the voice's place inside the loop becomes the
      // initial skip, and target 0 is the loop start.
      f.skip = t - loop_start;
    } else {
      // Two pieces: the rest of the loop, then its beginning again. For a loop from 1000 to 2000,
      // t 1900 and n 192, end is 100 and count_b 92.
      f.count = loop_end - t + 6;
      f.end = loop_end - t;
      f.seg_b = true;
      f.count_b = t + n - loop_end;
    }
  }
  return f;
}

void set_segment(HwSegment& s, uint32_t address, uint32_t length) {
  s.piece0 = address;
  s.piece1 = 0;
  s.length0 = uint16_t(length);
  s.length1 = 0;
}

// Resolves a streamed segment through the stream cache.
void stream_segment(HwSegment& s, uint32_t address, uint32_t length, uint32_t key) {
  // The segment's address is passed in 32 bits, so the record has to lie in the low 4 GB.
  hwFetchStreamSegments(uint32_t(uintptr_t(&s)), address, length, key);
}

// Writes the segment fields; returns the index offsets of segments A and B.
void fill_segments(uint32_t v, HwVoiceSubRecord& sr, const Fetch& f, uint32_t& off_a, uint32_t& off_b) {
  const uint32_t base = u32(v + HWV_SAMPLE);
  const uint32_t loop_start = u32(v + HWV_LOOP_START);
  const bool streamed = u16(v + HWV_FLAGS) & 1;
  off_a = off_b = 0;
  // Record tables are reused, so segment B is cleared first or an old one would remain when the
  // voice needs only segment A.
  sr.seg_b = HwSegment{};
  switch (u8(v + HWV_FORMAT)) {
    case HW_FORMAT_PCM16: {
      const uint32_t mask = streamed ? 0x1FFF8u : 0xFFF8u;
      // Addresses are rounded down to 8 bytes, four samples, and off_a makes up the difference:
      // start 5 reads from base + 8 with offset 1.
      const uint32_t addr_a = base + ((f.start * 2) & 0x1FFF8u);
      const uint32_t len_a = ((f.count + 3 + (f.start & 3)) * 2) & mask;
      if (streamed) stream_segment(sr.seg_a, addr_a, len_a, base);
      else set_segment(sr.seg_a, addr_a, len_a);
      sr.frames_a = sr.frames_b = 0;
      off_a = f.start & 3;
      sr.start_a = uint8_t(off_a);
      sr.src.pcm.count_a = uint16_t(f.count);
      sr.src.pcm.count_b = 0;
      sr.start_b = 0;
      if (f.seg_b) {
        const uint32_t addr_b = base + ((loop_start * 2) & 0x1FFF8u);
        // Segment B must also hold the resampler's look-ahead past the frame's
        // last sample: rounded down, the last outputs would read silence.
        const uint32_t len_b = ((f.count_b + kLookAhead + (loop_start & 3)) * 2 + 7) & mask;
        if (streamed) stream_segment(sr.seg_b, addr_b, len_b, base);
        else set_segment(sr.seg_b, addr_b, len_b);
        off_b = loop_start & 3;
        sr.start_b = uint8_t(off_b);
        sr.src.pcm.count_b = uint16_t(f.count_b);
      }
      return;
    }
    case HW_FORMAT_ADPCM: {
      // Frames hold 32 samples and blocks two frames. Start 100 and count 198 begin 4 samples into
      // a frame, so 202 samples need 7 frames.
      const uint32_t frames_a = (f.count + 31 + (f.start & 31)) >> 5;
      const uint32_t addr_a = base + HW_BOOK_BYTES + (f.start >> 6) * HW_ADPCM_BLOCK_BYTES;
      // A start in a block's second frame still needs the whole block: start 100 is in the second
      // frame of block 1, so 7 frames take 4 blocks.
      const uint32_t len_a = ((((f.start & 63) >> 5) + 1 + frames_a) >> 1) * HW_ADPCM_BLOCK_BYTES;
      if (streamed) stream_segment(sr.seg_a, addr_a, len_a, base + HW_BOOK_BYTES);
      else set_segment(sr.seg_a, addr_a, len_a);
      sr.frames_a = uint8_t(frames_a);
      // start_a is the place in the 64-sample block, off_a only that in the 32-sample frame: 36
      // and 4 for start 100.
      sr.start_a = uint8_t(f.start & 63);
      off_a = f.start & 31;
      sr.frames_b = 0;
      sr.start_b = 0;
      sr.src.book = streamed ? hwAllocSampleBlock(base) : base;
      if (f.seg_b) {
        const uint32_t frames_b = ((loop_start & 31) + f.count_b + kLookAhead + 31) >> 5;
        const uint32_t addr_b = base + HW_BOOK_BYTES + (loop_start >> 6) * HW_ADPCM_BLOCK_BYTES;
        const uint32_t len_b = ((((loop_start & 63) >> 5) + 1 + frames_b) >> 1) * HW_ADPCM_BLOCK_BYTES;
        if (streamed) stream_segment(sr.seg_b, addr_b, len_b, base + HW_BOOK_BYTES);
        else set_segment(sr.seg_b, addr_b, len_b);
        sr.frames_b = uint8_t(frames_b);
        sr.start_b = uint8_t(loop_start & 63);
        off_b = loop_start & 31;
      }
      return;
    }
    default:
      // No sample data uses other formats: the voice reads nothing.
      sr.seg_a = HwSegment{};
      sr.frames_a = sr.frames_b = sr.start_a = sr.start_b = 0;
      sr.src.book = 0;
      return;
  }
}

// Shifted as unsigned, since shifting a negative value left is undefined before C++20.
int32_t fixed16(int32_t v) { return int32_t(uint32_t(v) << 16); }

}  // namespace

extern "C" {

void hwAdvanceVoicePos(uint32_t voice, uint32_t samples) {
  const uint32_t v = hw_voice_addr(voice, "position advance");
  if (!v) return;
  const double position = get<double>(v + HWV_POSITION);
  const double step = double(u16(v + HWV_PITCH)) * double(samples) / 4096.0;
  const uint32_t loop_start = u32(v + HWV_LOOP_START), loop_length = u32(v + HWV_LOOP_LENGTH);
  const double loop_end = double(loop_start) + double(loop_length);
  double next;
  if (loop_applies(v, position)) {
    if (position + step < loop_end) {
      next = position + step;
    } else {
      // r is the overshoot past the loop end, reduced by whole loops. For a loop from 1000 to
      // 1100, position 1090 and step 192, r is 182 and the voice lands on 1082.
      const double r = step - (loop_end - position);
      next = double(loop_start) + r - double(loop_length) * std::trunc(r / double(loop_length));
    }
  } else {
    next = position + step;
    const double length = double(u32(v + HWV_LENGTH));
    // Held on the last sample, so that the next plan_fetch gets a t below the length.
    if (next >= length) next = length - 1;
  }
  put(v + HWV_POSITION, next);
}

void hwSyncVoicePos(void) {
  const uint32_t count = u16(HW_VOICE_OBJECT_COUNT);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = obj(i);
    if (!u8(v + HWV_STATE)) continue;
    put(v + HWV_PUBLISHED_PREV, u32(v + HWV_PUBLISHED));
    const double p = get<double>(v + HWV_POSITION);
    // From 2^31 up the value would not fit a signed conversion, so 2^31 is taken off first and put
    // back as the top bit.
    const uint32_t published = p >= 2147483648.0 ? uint32_t(hwTruncF64(p - 2147483648.0)) | 0x80000000u
                                                 : uint32_t(hwTruncF64(p));
    put(v + HWV_PUBLISHED, published);
  }
}

void hwBuildVoiceSubRec(uint32_t voice, uint32_t ordinal) {
  const uint32_t v = hw_voice_addr(voice, "sub-record");
  if (!v) return;
  const uint32_t rec = current_record();
  HwMixerRecord* r = record_at(rec);
  const uint32_t slot = r->header.voice_count;
  // Returning before the envelope and position steps leaves the voice where it was, to go on from
  // there in a later frame.
  if (slot >= HW_MAX_SUBRECORDS) {
    std::fprintf(stderr, "[yelmo] record full: voice %u left out of the frame\n", voice);
    return;
  }
  put(HW_WRITE_CURSOR, u32(HW_WRITE_CURSOR) + HW_SUBRECORD_BYTES);
  dirty_to(HW_LINE_CURSOR, u32(HW_WRITE_CURSOR));
  HwVoiceSubRecord& sr = r->sub[slot];

  const double position = get<double>(v + HWV_POSITION);
  const uint32_t t = uint32_t(hwTruncF64(position));
  const Fetch f = plan_fetch(v, t);
  uint32_t off_a = 0, off_b = 0;
  fill_segments(v, sr, f, off_a, off_b);

  sr.initial_skip = uint16_t(f.skip);
  if (!f.wrap) {
    sr.end_index = HW_NO_WRAP;
  } else {
    sr.end_index = uint16_t(f.end + off_a);
    // end and target count from start, while the record's indices count from the aligned segment
    // address, hence the added offsets.
    if (f.ending) sr.wrap_target = uint16_t(f.end + off_a - 32);
    else if (!f.seg_b) sr.wrap_target = uint16_t(off_a + f.target);
    else sr.wrap_target = uint16_t((off_b + f.target) | HW_WRAP_TO_B);
  }

  uint8_t keep = f.ending ? 0 : 2;
  put<uint8_t>(v + HWV_ORDINAL, uint8_t(ordinal));
  // The envelope moves first, so the level read below is the one this frame ends on. keep goes in
  // by address and becomes the voice's state at the end.
  hwStepVoiceAdsr(v, HW_FRAME_SAMPLES, &keep);

  const float level = get<float>(v + HWV_ENV_LEVEL);
  // In state 1 there is no earlier volume to ramp from, so the voice starts at its target at once.
  const bool first = u8(v + HWV_STATE) == 1;
  for (uint32_t c = 0; c < 4; ++c) {
    const int32_t target = hw_trunc_i32(float(get<int16_t>(v + HWV_TARGET_VOL + 2 * c)) * level);
    const int32_t current = get<int16_t>(v + HWV_CURRENT_VOL + 2 * c);
    if (first) {
      sr.volume[c] = fixed16(target);
      sr.increment[c] = 0;
    } else {
      sr.volume[c] = fixed16(current);
      // The difference is taken in 64 bits, because from -32768 to 32767 it would overflow 32. A
      // change of 192 over the frame gives 65536 per sample, which is 1.0.
      sr.increment[c] = int32_t((int64_t(fixed16(target)) - int64_t(fixed16(current))) / 192);
    }
    put<int16_t>(v + HWV_CURRENT_VOL + 2 * c, int16_t(target));
  }

  const uint16_t pitch = u16(v + HWV_PITCH);
  const uint32_t fraction = uint32_t(hw_trunc_i32((position - std::trunc(position)) * 65536.0));
  sr.pitch = pitch;
  sr.fraction = uint16_t(fraction);
  sr.end_of_list = 0;
  sr.span = uint16_t(uint32_t(pitch) * 16 * f.count + fraction);
  r->header.voice_count = uint16_t(slot + 1);
  // Comes last, as the fetch plan and the fraction above describe the position at the frame's
  // start.
  hwAdvanceVoicePos(voice, HW_FRAME_SAMPLES);
  put<uint8_t>(v + HWV_STATE, keep);
  // A voice that ends by itself leaves no contribution behind to fade.
  if (!keep) hwRemoveVoiceFromStudio(voice);
}

uint32_t hwBuildStudioMixCmd(uint32_t studio) {
  const uint8_t mask = u8(HW_STUDIO_INPUT_MASK + studio);
  if (!mask) return 0;
  // Tables are kept per studio, per HW_SAL_FRAME half and per record, so commands being built do
  // not overwrite those of the previous wake.
  const uint32_t per_record = u32(HW_STUDIO_INPUT_TABLES + 4 * (studio + 4 * u8(HW_SAL_FRAME)));
  const uint32_t table = u32(per_record + 4 * record_count());
  const uint32_t studios = u32(HW_STUDIO_COUNT);
  const uint32_t out_table = u32(HW_STUDIO_OUTPUT_TABLE);
  // Inputs read the half written in the previous audio frame, so the order in which studios are
  // mixed does not matter.
  const uint32_t heard_half = u8(HW_SAL_AUX_FRAME) ^ 1u;
  for (uint32_t k = 0; k < HW_MAX_INPUTS && k < studios; ++k) {
    if (!(mask & (1u << k))) continue;
    const uint32_t desc = u32(HW_STUDIO_INPUT_DESCS + 16 * studio + 4 * k);
    HwStudioInputCmd* cmd = guest_ptr<HwStudioInputCmd>(table + 24 * k);
    const uint32_t vol = uint32_t(hw_trunc_i32(lookup_vol(uint32_t(u8(desc + 0)) << 16) * 65535.0f));
    const uint16_t main = uint16_t(vol * 2);
    const uint32_t send = uint16_t(hw_trunc_i32(lookup_vol(uint32_t(u8(desc + 1)) << 16) * 65535.0f));
    for (uint16_t& m : cmd->volume) m = main;
    cmd->send_volume = uint16_t(hw_trunc_i32(float(send) * 0.7079f) * 2);
    const bool filter = u8(desc + 3) == 1;
    for (uint32_t i = 0; i < 4; ++i) cmd->filter[i] = filter ? get<int16_t>(desc + 4 + 2 * i) : 0;
    const uint32_t source = u8(desc + 2);
    cmd->source = source < HW_MAX_STUDIOS ? u32(out_table + 16 * source + 8 * heard_half) : 0;
  }
  return table;
}

void hwSealStudioRec(uint32_t output, uint32_t output_table, uint32_t ended_mask, uint32_t studio,
                     uint32_t output_mask, uint32_t input_table, uint32_t input_mask, uint32_t input_state,
                     uint32_t removed_mask) {
  const uint32_t rec = current_record();
  HwMixerRecord* r = record_at(rec);
  HwMixerHeader& h = r->header;
  const uint32_t half = u8(HW_SAL_AUX_FRAME);
  const uint32_t studio_out = u32(output_table + 16 * studio + 8 * half);
  if (h.voice_count) {
    // The studio's output address doubles as the end mark; the earlier sub-records hold 0 here.
    r->sub[h.voice_count - 1].end_of_list = studio_out;
  } else {
    // With no voices, an empty first sub-record still carries the end mark.
    r->sub[0].seg_a.length0 = 0;
    r->sub[0].end_of_list = studio_out;
  }
  if (output) {
    h.output_mask = uint16_t(output_mask);
    h.output_table = output_table;
    h.surround_carry = u32(HW_SURROUND_CARRY);
    h.ai_buffer = output;
  } else {
    h.output_mask = 0;
  }
  h.input_table = input_table;
  h.input_mask = uint8_t(input_mask);
  h.input_state = input_state;
  h.removed_inputs = uint8_t(removed_mask);
  h.ended_mask = ended_mask;
  h.studio_state = u32(HW_STUDIO_STATES + 4 * studio);
  h.effect = u32(HW_STUDIO_EFFECTS + 4 * studio);
  if (h.effect) {
    const uint32_t pos_cell = HW_STUDIO_DELAY_POS + 4 * studio;
    const uint32_t pos = u32(pos_cell);
    h.delay_position = uint16_t(pos / HW_FRAME_SAMPLES);
    const uint32_t length = get<HwStudioEffect>(h.effect).length;
    // The position returns to 0 only on an exact match, so the effect's length must be a multiple
    // of the frame. At length 1920, position 1728 is stored as 9 and then becomes 0.
    put(pos_cell, pos + HW_FRAME_SAMPLES == length ? 0u : pos + HW_FRAME_SAMPLES);
  }
  const uint32_t count_cell = u32(HW_ACTIVE_COUNT_PTR);
  const uint16_t count = uint16_t(u16(count_cell) + 1);
  // Raising the count moves current_record, so everything for this record must be written before.
  put(count_cell, count);
  if (count < u16(HW_RECORD_LIMIT)) {
    const uint32_t next = u32(HW_RECORD_TABLE_PTR) + count * HW_RECORD_BYTES;
    put(HW_WRITE_CURSOR, next + HW_HEADER_BYTES);
    put(HW_LINE_CURSOR, (next + HW_HEADER_BYTES) & ~15u);
    record_at(next)->header.voice_count = 0;
  }
}

void hwBuildMixerRecords(uint32_t output) {
  const uint32_t studios = u32(HW_STUDIO_COUNT) < HW_MAX_STUDIOS ? u32(HW_STUDIO_COUNT) : HW_MAX_STUDIOS;
  // The highest active studio is found first, because its record carries the frame's output.
  int last = -1;
  for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) {
    put<uint32_t>(HW_STUDIO_ENDED + 4 * s, 0);
    if (s < studios && u8(HW_STUDIO_STATE + s)) last = int(s);
  }
  const uint32_t count = u16(HW_VOICE_OBJECT_COUNT);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = obj(i);
    const uint8_t left = u8(v + HWV_STUDIO_LEFT);
    if (left == HW_NONE) continue;
    if (left < HW_MAX_STUDIOS) {
      const uint32_t cell = HW_STUDIO_ENDED + 4 * left;
      // The bit is the ordinal from the voice's last built frame, so these masks must be gathered
      // before the loop below hands out new ordinals. Ordinal 35 sets bit 3.
      put(cell, u32(cell) | (1u << (u8(v + HWV_ORDINAL) & 31)));
    }
    put<uint8_t>(v + HWV_STUDIO_LEFT, HW_NONE);
  }
  const uint32_t out_table = u32(HW_STUDIO_OUTPUT_TABLE);
  const uint32_t half = u8(HW_SAL_AUX_FRAME);
  uint32_t output_mask = 0, ordinal = 0;
  // The input commands are built first, since sealing moves on to the next record.
  auto seal = [&](uint32_t s, uint32_t out, uint32_t mask) {
    const uint32_t inputs = hwBuildStudioMixCmd(s);
    hwSealStudioRec(out, out_table, u32(HW_STUDIO_ENDED + 4 * s), s, mask, inputs, u8(HW_STUDIO_INPUT_MASK + s),
                    u32(HW_STUDIO_INPUT_STATES + 4 * s), u8(HW_STUDIO_REMOVED_MASK + s));
    put<uint8_t>(HW_STUDIO_REMOVED_MASK + s, 0);
  };
  for (int s = 0; s <= last; ++s) {
    const uint8_t state = u8(HW_STUDIO_STATE + s);
    if (!state) continue;
    if (record_count() >= u16(HW_RECORD_LIMIT)) {
      std::fprintf(stderr, "[yelmo] record table full: frame cut short\n");
      break;
    }
    record_at(current_record())->header.voice_count = 0;
    // Only state 2 is heard. Studio 1 with half 1 sets bit 3; the mask grows over the loop and
    // goes out with the last record.
    if (state == 2) output_mask |= 1u << (2 * s + half);
    uint32_t guard = 0;
    // The guard ends the walk even if the list runs in a circle.
    for (uint8_t vi = u8(HW_STUDIO_HEAD + s); vi != HW_NONE && vi < count && guard < HW_MAX_VOICES; ++guard) {
      // Read before building, because a voice that ends is removed from the studio's list there.
      const uint8_t next = u8(obj(vi) + HWV_NEXT);
      if (u8(obj(vi) + HWV_STATE)) hwBuildVoiceSubRec(vi, ordinal++);
      vi = next;
    }
    if (s != last) seal(uint32_t(s), 0, 0);
    else seal(uint32_t(s), output, output_mask);
  }
  // With no active studio, an empty record still carries the output buffer.
  if (last < 0 && record_count() < u16(HW_RECORD_LIMIT)) {
    record_at(current_record())->header.voice_count = 0;
    seal(0, output, 0);
  }
  // The half just written becomes the one that the next frame's inputs read.
  put<uint8_t>(HW_SAL_AUX_FRAME, uint8_t(half ^ 1));
}
}
