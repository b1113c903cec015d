// The record layout read through the decoder's structs, against bytes the
// test-input writer places by offset in guest memory; and which guest
// addresses the decoder reads at all.
#include "pc_audio_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mixer_record_writer.h"
#include "pc_audio_guest.h"
#include "pc_guestmem.h"

namespace {

using namespace audiotools;

// Guest address where a test places its data before reading it back. The layout tests follow one
// path: map guest memory, fill a block through the by-offset writers, copy it into the Hw structs
// and compare fields, so any disagreement between the two descriptions of the layout shows up as a
// wrong value.
constexpr uint32_t kRecord = 0x40400000u;

TEST(AudioRecord, FieldsReadWhereTheWriterPlacedThem) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  uint8_t* rec = guest_ptr<uint8_t>(kRecord);
  // Clears bytes left by an earlier test, since the studio table test fills this same address with
  // 0xEE.
  std::memset(rec, 0, kRecordBytes);
  MixerHeader h;
  h.voice_count = 2;
  h.delay_position = 0x1234;
  h.ended_mask = 0x80000001u;
  h.studio_state = 0x40410000u;
  h.effect = 0x40420000u;
  h.input_table = 0x40430000u;
  h.input_mask = 0x05;
  h.removed_inputs = 0x0A;
  h.output_mask = 0x00C3;
  h.output_table = 0x40440000u;
  h.surround_carry = 0x40450000u;
  h.ai_buffer = 0x80100000u;
  h.input_state = 0x40460000u;
  write_mixer_header(rec, h);

  MixerVoice pcm;
  // Negative and top-bit-set values check signedness as well as position: a volume of -0x10000
  // must come back negative, while wrap_target 0x8005 would read as -32763 through a signed 16-bit
  // field.
  pcm.volume[0] = -0x10000;
  pcm.volume[3] = 0x7FFF0000;
  pcm.increment[1] = -5;
  pcm.increment[2] = 77;
  pcm.fraction = 0xFEDC;
  pcm.pitch = 0x1800;
  pcm.seg_a = {0x40470000u, 0x40480000u, 400, 24};
  pcm.seg_b = {0x40490000u, 0, 64, 0};
  pcm.start_a = 3;
  pcm.start_b = 1;
  pcm.count_a = 300;
  pcm.count_b = 30;
  pcm.end_index = 0x0123;
  pcm.wrap_target = 0x8005;
  pcm.span = 0xBEEF;
  pcm.initial_skip = 9;
  write_mixer_voice(rec, 0, pcm);
  MixerVoice adpcm;
  adpcm.frames_a = 7;
  adpcm.frames_b = 2;
  adpcm.start_a = 45;
  adpcm.book = 0x404A0000u;
  adpcm.end_of_list = 0x404B0000u;
  // A high index exposes a wrong sub-record size: one byte of error per voice would shift voice 31
  // by 31 bytes, while voice 0 would still read correctly.
  write_mixer_voice(rec, 31, adpcm);

  HwMixerRecord r;
  std::memcpy(&r, rec, sizeof r);
  const HwMixerHeader& g = r.header;
  EXPECT_EQ(g.voice_count, 2);
  EXPECT_EQ(g.delay_position, 0x1234);
  EXPECT_EQ(g.ended_mask, 0x80000001u);
  EXPECT_EQ(g.studio_state, 0x40410000u);
  EXPECT_EQ(g.effect, 0x40420000u);
  EXPECT_EQ(g.input_table, 0x40430000u);
  EXPECT_EQ(g.input_mask, 0x05);
  EXPECT_EQ(g.removed_inputs, 0x0A);
  EXPECT_EQ(g.output_mask, 0x00C3);
  EXPECT_EQ(g.output_table, 0x40440000u);
  EXPECT_EQ(g.surround_carry, 0x40450000u);
  EXPECT_EQ(g.ai_buffer, 0x80100000u);
  EXPECT_EQ(g.input_state, 0x40460000u);

  const HwVoiceSubRecord& s = r.sub[0];
  EXPECT_EQ(s.volume[0], -0x10000);
  EXPECT_EQ(s.volume[3], 0x7FFF0000);
  EXPECT_EQ(s.increment[1], -5);
  EXPECT_EQ(s.increment[2], 77);
  EXPECT_EQ(s.fraction, 0xFEDC);
  EXPECT_EQ(s.pitch, 0x1800);
  EXPECT_EQ(s.seg_a.piece0, 0x40470000u);
  EXPECT_EQ(s.seg_a.piece1, 0x40480000u);
  EXPECT_EQ(s.seg_a.length0, 400);
  EXPECT_EQ(s.seg_a.length1, 24);
  EXPECT_EQ(s.seg_b.piece0, 0x40490000u);
  EXPECT_EQ(s.seg_b.length0, 64);
  // The PCM voice never sets frames_a. The task tests pair zero frames with PCM counts and
  // non-zero frames with an ADPCM book.
  EXPECT_EQ(s.frames_a, 0);
  EXPECT_EQ(s.start_a, 3);
  EXPECT_EQ(s.start_b, 1);
  EXPECT_EQ(s.src.pcm.count_a, 300);
  EXPECT_EQ(s.src.pcm.count_b, 30);
  EXPECT_EQ(s.end_of_list, 0u);
  EXPECT_EQ(s.end_index, 0x0123);
  EXPECT_EQ(s.wrap_target, 0x8005);
  EXPECT_EQ(s.span, 0xBEEF);
  EXPECT_EQ(s.initial_skip, 9);

  const HwVoiceSubRecord& a = r.sub[31];
  EXPECT_EQ(a.frames_a, 7);
  EXPECT_EQ(a.frames_b, 2);
  EXPECT_EQ(a.start_a, 45);
  EXPECT_EQ(a.src.book, 0x404A0000u);
  EXPECT_EQ(a.end_of_list, 0x404B0000u);
  // The test leaves end_index unset on this voice, so kNoWrap has to come from the MixerVoice
  // default.
  EXPECT_EQ(a.end_index, kNoWrap);
}

TEST(AudioRecord, StudioTablesReadWhereTheWriterPlacedThem) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  uint8_t* table = guest_ptr<uint8_t>(0x40400000u);
  // Covers four 24-byte commands with a non-zero pattern, so a field the writer misses reads as
  // 0xEE bytes instead of a plausible zero. Slot 2 starts at byte 48.
  std::memset(table, 0xEE, 4 * 24);
  write_input_cmd(table, 2, 0xA000, 0x1234, 0x40500000u);
  HwStudioInputCmd cmds[4];
  std::memcpy(cmds, table, sizeof cmds);
  EXPECT_EQ(cmds[2].volume[0], 0xA000);
  EXPECT_EQ(cmds[2].volume[2], 0xA000);
  EXPECT_EQ(cmds[2].send_volume, 0x1234);
  EXPECT_EQ(cmds[2].source, 0x40500000u);

  MixerEffect fx;
  fx.delay_line = 0x40510000u;
  fx.length = 960;
  fx.tap_count = 3;
  fx.feedback = -256;
  // Tap 7 lies beyond tap_count 3, which is fine here because only the layout is read and no
  // effect runs. It is the last of the eight taps, so it also checks the array's extent.
  fx.tap_delay[7] = 0x100;
  fx.tap_gain[7] = -0x4000;
  fx.return_lr = 0xFFFF;
  fx.return_surround = 0x8000;
  fx.coeff[0] = -7;
  uint8_t* at = guest_ptr<uint8_t>(0x40401000u);
  write_effect(at, fx);
  HwStudioEffect e;
  std::memcpy(&e, at, sizeof e);
  EXPECT_EQ(e.delay_line, 0x40510000u);
  EXPECT_EQ(e.length, 960u);
  EXPECT_EQ(e.tap_count, 3);
  EXPECT_EQ(e.feedback, -256);
  EXPECT_EQ(e.tap_delay[7], 0x100u);
  EXPECT_EQ(e.tap_gain[7], -0x4000);
  EXPECT_EQ(e.return_lr, 0xFFFF);
  EXPECT_EQ(e.return_surround, 0x8000);
  EXPECT_EQ(e.coeff[0], -7);
  // Not set above: 0x7FFF is the MixerEffect default, so a test that wants no feedback has to
  // clear coeff[3] itself.
  EXPECT_EQ(e.coeff[3], 0x7FFF);

  uint8_t* out = guest_ptr<uint8_t>(0x40402000u);
  write_output_entry(out, 5, 0x40520000u, -3);
  HwStudioOutputHalf halves[8];
  std::memcpy(halves, out, sizeof halves);
  // Only entry 5 was written, so the other seven halves hold whatever the memory had and are not
  // compared.
  EXPECT_EQ(halves[5].buffer, 0x40520000u);
  EXPECT_EQ(halves[5].volume, -3);
}

// Which address ranges the decoder reads: only mapped guest memory.
TEST(AudioRecord, OnlyMappedWindowsResolve) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  struct Case {
    uint32_t addr;
    // Wide enough for ends past 32 bits: the last row ends at 0x1000000F0, which would wrap to
    // 0xF0 in 32-bit arithmetic and look like a low address.
    uint64_t length;
    uint32_t host;  // 0: absent
  } const cases[] = {
      {0, 4, 0},
      {0x00000010u, 16, 0x80000010u},      // physical RDRAM, read through KSEG0
      {0x007FFFFFu, 1, 0x807FFFFFu},
      {0x00800000u, 4, 0},                 // above the physical range the records use
      {0x40000000u, 2600, 0x40000000u},
      {0x47FFFF00u, 0x100, 0x47FFFF00u},   // ends exactly at the end of KUSEG
      {0x47FFFF00u, 0x101, 0},             // one byte into the guard
      {0x48000000u, 4, 0},                 // the no-access guard
      {0x7FFE0000u, 4, 0},                 // unmapped below KSEG0
      {0x80000000u, 768, 0x80000000u},
      {0x9FFFFFFCu, 4, 0x9FFFFFFCu},
      {0x9FFFFFFCu, 8, 0},                 // runs into KSEG1
      {0xA0000000u, 4, 0},                 // KSEG1 is device space to the decoder
      {0xFFFFFFF0u, 0x100, 0},
  };
  for (const Case& c : cases) {
    const uint8_t* p = pc_audio_guest_span(c.addr, c.length);
    // Guest memory sits at fixed host addresses, so the pointer is compared as a number and null
    // matches the 0 of an absent row. A range that is only partly mapped gives null, not a
    // shortened span.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), c.host) << std::hex << c.addr << " +" << c.length;
  }
  // Starts non-zero to show that a failed read clears the destination, so a caller that ignores
  // the result gets zeros and not stale data.
  uint32_t word = 0xDEADBEEF;
  EXPECT_FALSE(pc_audio_guest_read(0x48000000u, &word, 4));
  EXPECT_EQ(word, 0u);
  EXPECT_FALSE(pc_audio_guest_write(0x7FFE0000u, &word, 4));
}

}  // namespace
