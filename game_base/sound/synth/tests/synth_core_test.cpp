// The synthesiser core over the real hardware layer's voices: sound starts
// of each kind, the frame's pitch and volumes reaching the hardware voice,
// sweeps and envelopes, volume groups and their fades.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hw_convert.h"
#include "hw_guest.h"
#include "hw_voice.h"
#include "pc_guestmem.h"
#include "snd_api_cells.h"
#include "snd_data.h"
#include "support/upper_layers.h"
#include "synth.h"

namespace {

using namespace hwmem;
using synthtest::calls;
using synthtest::inputs;

// Fixed guest addresses for the test data. Each block must fit below the next: the keymap has
// 0x1000 bytes before the layers, so its 128 entries may take up to 32 bytes each.
constexpr uint32_t kMacro5 = 0x80230000u, kMacro6 = 0x80230100u;
constexpr uint32_t kKeymap = 0x80231000u, kLayers = 0x80232000u, kFx = 0x80233000u;
constexpr uint32_t kSampleRecord = 0x80234000u, kPcm = 0x80240000u;
// Must be the address where the layout puts the hardware voices, because hw() computes every field
// address from it.
constexpr uint32_t kHwVoices = 0x80210000u;
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t voice(uint32_t s, uint32_t field) { return synth_voice_addr(s) + field; }
uint32_t hw(uint32_t s, uint32_t field) { return kHwVoices + s * HW_VOICE_BYTES + field; }
uint32_t group(uint32_t g, uint32_t field) { return synth_group_addr(g) + field; }
// Packs without masking, so priority and limit must stay below 256 or they spill into the field
// above. macro_id(5, 100, 255) gives 0x000564FF.
uint32_t macro_id(uint32_t object, uint32_t priority, uint32_t limit) { return object << 16 | priority << 8 | limit; }

class Synth : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, since the writes and registrations after it go into the memory and tables it
    // lays out.
    synthtest::lay_out(8, 8, 8);
    put<uint32_t>(SYNTH_FRAME_SAMPLES, 576);  // 18 ms frames at 32000 Hz: 4608 time units
    dataInsertMacro(5, kMacro5);
    dataInsertMacro(6, kMacro6);
    // Volumes are fixed point with 16 fraction bits, so 127 << 16 is 0x7F0000. A group left at 0
    // would silence its voices and the volume and pan checks would compare zeros.
    for (uint32_t g = VG_SONG0; g < VG_SONG0 + 3; ++g) put<int32_t>(group(g, VG_VOLUME), 127 << 16);
    put<int32_t>(group(VG_FX_DEFAULT, VG_VOLUME), 127 << 16);
    // A PCM sample the stand-in macro starts: silence, long enough for every test.
    put<uint32_t>(kSampleRecord + HW_SAMPLE_INFO_ADDR, kPcm);
    // 100000 samples last about 3.1 seconds at 32000 Hz, or some 170 frames of 18 ms; an octave up
    // halves that.
    put<uint32_t>(kSampleRecord + HW_SAMPLE_INFO_LENGTH, 100000);
    put<uint8_t>(kSampleRecord + HW_SAMPLE_INFO_FORMAT, HW_FORMAT_PCM16);
  }
  static void play_sample() { synthtest::macro_play = {(60u << 24) | 32000, kSampleRecord}; }
  // Channel 255 means no channel, so the voice ignores bend and doppler. The result is the public
  // id; vidGetInternalId(id) & 0xFF gives the voice slot.
  static uint32_t start(uint32_t key, uint32_t velocity = 127, uint32_t pan = 64, uint32_t channel = 255,
                        uint32_t set = 0, uint32_t object = 5, uint32_t priority = 100) {
    return synthStartSound(macro_id(object, priority, 255), key, velocity, pan, channel, set, 0, 255, VG_SONG0, 0, 0);
  }
};

TEST_F(Synth, FrameLengths) {
  // A time unit is 1/256 ms, so the exact length is samples x 256000 / rate: 4608 for 576 at
  // 32000, but 4458.2 for 384 at 22050. The table pins the slightly lower 4456 that the frame
  // computation yields, so a change to its rounding shows here.
  struct Case {
    uint32_t rate, samples, frame;
  } const cases[] = {{22050, 384, 4456}, {44100, 768, 4456}, {32000, 576, 4608}};
  for (const Case& c : cases) {
    put<uint32_t>(SYNTH_RATE, c.rate);
    put<uint32_t>(SYNTH_FRAME_SAMPLES, c.samples);
    synthHandle();
    EXPECT_EQ(u32(SYNTH_FRAME_LENGTH), c.frame) << c.rate;
  }
  // No frame without samples, nor without an output rate (which would
  // divide by zero).
  put<uint32_t>(SYNTH_FRAME_LENGTH, 1);
  // The 1 just stored is a length no case above produces, so finding it after both calls proves
  // that neither wrote the cell.
  put<uint32_t>(SYNTH_FRAME_SAMPLES, 0);
  synthHandle();
  // Samples go back to a valid count so that the zero rate alone is what stops the second frame.
  put<uint32_t>(SYNTH_FRAME_SAMPLES, 576);
  put<uint32_t>(SYNTH_RATE, 0);
  synthHandle();
  EXPECT_EQ(u32(SYNTH_FRAME_LENGTH), 1u);
}

TEST_F(Synth, MacroStart) {
  const uint32_t id = synthStartSound(macro_id(5, 100, 255), 60, 90, 40, 3, 1, 0, 7, 29, 200, 2);
  ASSERT_NE(id, kNone);
  // An internal id is object << 16 | key << 8 | slot, here 0x00053C00 for the first voice.
  EXPECT_EQ(vidGetInternalId(id), (5u << 16) | (60u << 8) | 0);
  // Priority 100 plus the offset 200 would be 300, which does not fit the byte field.
  EXPECT_EQ(u8(voice(0, SV_PRIORITY)), 255) << "priority offset clamped";
  EXPECT_EQ(u16(voice(0, SV_SOUND_ID)), 5);
  // The arguments sit in staged fields because no synthHandle has run yet; the frame that runs the
  // start takes them up.
  EXPECT_EQ(u8(voice(0, SV_STAGED_PAN)), 40);
  EXPECT_EQ(u8(voice(0, SV_STAGED_VELOCITY)), 90);
  EXPECT_EQ(u8(voice(0, SV_STAGED_CHANNEL)), 3);
  EXPECT_EQ(u8(voice(0, SV_STAGED_SET)), 1);
  EXPECT_EQ(u8(voice(0, SV_STAGED_TRACK)), 7);
  EXPECT_EQ(u8(voice(0, SV_STAGED_VOLUME_GROUP)), 29);
  EXPECT_EQ(u8(voice(0, SV_STAGED_STUDIO)), 2);
  EXPECT_EQ(start(60, 100, 64, 255, 0, 9), kNone) << "macro not registered";
  // The fourth quarter of the id space names nothing and touches no voice.
  EXPECT_EQ(synthStartSound(macro_id(0xC000, 100, 255), 60, 90, 40, 3, 1, 0, 7, 29, 0, 2), kNone);
  // 0xC000 and 0xFFFF are the two ends of that quarter. The quarters below hold macros, keymaps
  // from 0x4000 and layers from 0x8000.
  EXPECT_EQ(synthStartSound(macro_id(0xFFFF, 100, 255), 60, 90, 40, 3, 1, 0, 7, 29, 0, 2), kNone);
  for (uint32_t s = 1; s < 8; ++s) EXPECT_EQ(u32(voice(s, SV_ID)), kNone);
  // Slot 0 is taken, so the free list now begins at 1. A failed start that took a voice and did
  // not return it would move this head.
  EXPECT_EQ(u8(VOICE_FREE_FIRST), 1);
}

TEST_F(Synth, KeymapStarts) {
  auto entry = [](uint32_t key, uint16_t id, int8_t transpose, uint8_t pan, int16_t priority) {
    const uint32_t e = kKeymap + key * KME_BYTES;
    put<uint16_t>(e + KME_ID, id);
    put<int8_t>(e + KME_TRANSPOSE, transpose);
    put<uint8_t>(e + KME_PAN, pan);
    put<int16_t>(e + KME_PRIORITY, priority);
  };
  // Fills every key with the empty id first, so a key the test does not set starts nothing.
  for (uint32_t k = 0; k < 128; ++k) entry(k, 0xFFFF, 0, 0, 0);
  // Key 60 + 2 = 62 and priority 100 - 30 = 70. The entry's pan counts from the centre 64: a
  // caller's pan of 70 gives 70 + 10 - 64 = 16, and a pan of 0 gives -54, held at 0.
  entry(60, 5, 2, 10, -30);
  entry(62, 0x4001, 0, 0, 0);  // names a keymap: no layer of that id
  // Key 64 - 70 = -6 is held at 0. Pan 0x80 is a fixed value that replaces the caller's pan
  // instead of shifting it.
  entry(64, 6, -70, 0x80, 0);
  entry(65, 0x8001, 0, 64, 0);
  dataInsertKeymap(0x4001, kKeymap);
  dataInsertLayer(0x8001, kLayers, 1);
  // Transpose and priority are not written here and must read as 0, since the case for key 65
  // expects the key and priority 100 unchanged.
  put<uint16_t>(kLayers + LRE_ID, 6);
  put<uint8_t>(kLayers + LRE_KEY_LOW, 0);
  put<uint8_t>(kLayers + LRE_KEY_HIGH, 127);
  put<uint8_t>(kLayers + LRE_VOLUME, 127);
  put<uint8_t>(kLayers + LRE_PAN, 64);

  struct Case {
    const char* what;
    uint32_t key, pan;
    bool started;
    uint32_t voice_key, staged_pan, priority, macro, effect;
  } const cases[] = {
      {"entry with transpose, pan and priority", 60, 70, true, 62, 16, 70, 5, 0},
      {"an effect takes its pan from the key without bit 7", 60 | 0x80, 70, true, 62, 16, 70, 5, 1},
      {"pan clamped at 0", 60, 0, true, 62, 0, 70, 5, 0},
      {"fixed pan and key clamped at 0", 64, 20, true, 0, 128, 100, 6, 0},
      {"an entry naming a layer", 65, 64, true, 65, 64, 100, 6, 0},
      {"an empty entry", 61, 64, false, 0, 0, 0, 0, 0},
      {"an entry naming a keymap", 62, 64, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Frees the slots of the previous case, so that no case depends on how many voices the earlier
    // ones left running.
    synthKillAllVoices(0);
    const uint32_t id = synthStartSound(macro_id(0x4001, 100, 255), c.key, 100, c.pan, 255, 0, 0, 255, 28, 0, 0);
    ASSERT_EQ(id != kNone, c.started);
    // A refused start has no id, so there is no slot to look into.
    if (!c.started) continue;
    uint32_t slot = vidGetInternalId(id) & 0xFF;
    EXPECT_EQ(u16(voice(slot, SV_KEY)), c.voice_key);
    EXPECT_EQ(u8(voice(slot, SV_STAGED_PAN)), c.staged_pan);
    EXPECT_EQ(u8(voice(slot, SV_PRIORITY)), c.priority);
    EXPECT_EQ(u16(voice(slot, SV_MACRO_ID)), c.macro);
    // Although the voice runs macro 5 or 6, it keeps the id the caller asked for.
    EXPECT_EQ(u16(voice(slot, SV_SOUND_ID)), 0x4001) << "the sound is the keymap";
    EXPECT_EQ(u8(voice(slot, SV_EFFECT)), c.effect);
  }
}

TEST_F(Synth, LayerStartsLinkEveryVoice) {
  struct Layer {
    uint16_t id;
    uint8_t low, high;
    int8_t transpose;
    uint8_t volume;
    int16_t priority;
    uint8_t pan;
  } const layers[] = {
      {0xFFFF, 0, 127, 0, 127, 0, 64},  // skipped
      {5, 0, 50, 0, 127, 0, 64},        // misses key 60
      {5, 55, 65, -12, 64, 10, 0x80},
      {6, 60, 60, 0, 127, 0, 70},
      {0x4000, 0, 127, 0, 127, 0, 64},  // not a macro: skipped
  };
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t r = kLayers + i * LRE_BYTES;
    put<uint16_t>(r + LRE_ID, layers[i].id);
    put<uint8_t>(r + LRE_KEY_LOW, layers[i].low);
    put<uint8_t>(r + LRE_KEY_HIGH, layers[i].high);
    put<int8_t>(r + LRE_TRANSPOSE, layers[i].transpose);
    put<uint8_t>(r + LRE_VOLUME, layers[i].volume);
    put<int16_t>(r + LRE_PRIORITY, layers[i].priority);
    put<uint8_t>(r + LRE_PAN, layers[i].pan);
  }
  // The count tells the start how many records to walk; records 2 and 3 are the two that give key
  // 60 a voice.
  dataInsertLayer(0x8001, kLayers, 5);
  const uint32_t id = synthStartSound(macro_id(0x8001, 100, 255), 60, 100, 64, 255, 0, 0, 255, 28, 0, 0);
  ASSERT_NE(id, kNone);
  // The id returned belongs to the first voice of the chain. The links between voices hold
  // internal ids, so this is the value to compare with them.
  const uint32_t first = vidGetInternalId(id);
  EXPECT_EQ(first & 0xFF, 0u);
  EXPECT_EQ(u16(voice(0, SV_KEY)), 48);
  // The record's volume scales the velocity in integer steps: 64 x 100 / 127 = 50. The key is 60 -
  // 12 = 48 and the priority 100 + 10 = 110.
  EXPECT_EQ(u8(voice(0, SV_STAGED_VELOCITY)), 64 * 100 / 127);
  EXPECT_EQ(u8(voice(0, SV_STAGED_PAN)), 128);
  EXPECT_EQ(u8(voice(0, SV_PRIORITY)), 110);
  EXPECT_EQ(u32(voice(0, SV_NEXT)), u32(voice(1, SV_ID)));
  EXPECT_EQ(u32(voice(1, SV_PREV)), first);
  EXPECT_EQ(u16(voice(1, SV_MACRO_ID)), 6);
  // Pan 64 + 70 - 64 = 70, by the same rule as for a keymap entry.
  EXPECT_EQ(u8(voice(1, SV_STAGED_PAN)), 70);
  // Two records matched, so a third voice would mean that a skipped record had started one.
  EXPECT_EQ(u32(voice(2, SV_ID)), kNone);
  EXPECT_EQ(voiceKillSound(id), 0);
  EXPECT_EQ(u32(voice(1, SV_ID)), kNone) << "the whole layer ends with its sound";
  // Key 100 lies outside the ranges 0-50, 55-65 and 60-60. The two records spanning all keys carry
  // ids that start nothing.
  EXPECT_EQ(synthStartSound(macro_id(0x8001, 100, 255), 100, 100, 64, 255, 0, 0, 255, 28, 0, 0), kNone)
      << "no record holds the key";
  // Layer 0x8002 was not registered.
  EXPECT_EQ(synthStartSound(macro_id(0x8002, 100, 255), 60, 100, 64, 255, 0, 0, 255, 28, 0, 0), kNone);
}

TEST_F(Synth, EffectStarts) {
  const uint32_t e = kFx;
  put<uint16_t>(e + FXE_ID, 3);
  put<uint16_t>(e + FXE_OBJECT, 5);
  put<uint8_t>(e + FXE_LIMIT, 2);
  put<uint8_t>(e + FXE_PRIORITY, 90);
  put<uint8_t>(e + FXE_VOLUME, 100);
  put<uint8_t>(e + FXE_PAN, 30);
  put<uint8_t>(e + FXE_KEY, 64);
  ASSERT_EQ(dataInsertFX(1, kFx, 1), 1u);
  // 0xFF for volume or pan takes the value from the effect's table entry, here 100 and 30. The key
  // and priority come from the entry too.
  const uint32_t id = synthFXStart(3, 0xFF, 0xFF, 1);
  ASSERT_NE(id, kNone);
  const uint32_t s = vidGetInternalId(id) & 0xFF;
  EXPECT_EQ(u8(voice(s, SV_EFFECT)), 1);
  EXPECT_EQ(u16(voice(s, SV_KEY)), 64);
  EXPECT_EQ(u8(voice(s, SV_STAGED_CHANNEL)), s) << "an effect voice's channel is its slot";
  EXPECT_EQ(u8(voice(s, SV_STAGED_SET)), SYNTH_SET_FX);
  EXPECT_EQ(u8(voice(s, SV_STAGED_VELOCITY)), 100);
  EXPECT_EQ(u8(voice(s, SV_STAGED_PAN)), 30);
  EXPECT_EQ(u8(voice(s, SV_STAGED_VOLUME_GROUP)), FX_DEFAULT_VOLUME_GROUP);
  EXPECT_EQ(u8(voice(s, SV_STAGED_STUDIO)), 1);
  EXPECT_EQ(u8(voice(s, SV_PRIORITY)), 90);
  // Explicit values override the entry. The entry's limit of 2 leaves room for this second voice
  // while the first still runs.
  const uint32_t id2 = synthFXStart(3, 50, 10, 0);
  EXPECT_EQ(u8(voice(vidGetInternalId(id2) & 0xFF, SV_STAGED_VELOCITY)), 50);
  EXPECT_EQ(synthFXStart(4, 0xFF, 0xFF, 0), kNone);
}

TEST_F(Synth, PitchReachesTheHardwareVoice) {
  // Pitch is the playback rate in 1/4096 of the sample's rate, and a semitone up is 4096 x
  // 2^(1/12) = 4339. Cents are interpolated linearly between semitones: 50 gives 4096 + 243 / 2 =
  // 4217, where the exact power would give 4216. Bend and doppler both rest at 8192.
  struct Case {
    const char* what;
    uint32_t key;
    int8_t cents;
    uint32_t channel, bend, doppler;
    uint16_t pitch;
  } const cases[] = {
      {"the base key plays at the sample rate", 60, 0, 255, 8192, 8192, 4096},
      {"an octave up", 72, 0, 255, 8192, 8192, 8192},
      {"an octave down", 48, 0, 255, 8192, 8192, 2048},
      {"half a semitone of fine tune", 60, 50, 255, 8192, 8192, 4096 + (4339 - 4096) / 2},
      {"no channel: the bend is not read", 60, 0, 255, 12288, 8192, 4096},
      {"a bend of half the up range: one semitone", 60, 0, 0, 12288, 8192, 4339},
      {"a bend of the whole down range: two semitones", 62, 0, 0, 0, 8192, 4096},
      {"doppler doubles", 60, 0, 0, 8192, 16384, 8192},
      {"doppler halves", 60, 0, 0, 8192, 4096, 2048},
  };
  play_sample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    synthKillAllVoices(0);
    const uint32_t id = start(c.key, 127, 64, c.channel);
    ASSERT_NE(id, kNone);
    const uint32_t s = vidGetInternalId(id) & 0xFF;
    // Inputs are indexed by slot, which is known only after the start. Both are written in every
    // case, so none inherits a bend or doppler from the one before.
    inputs.value[s][SV_IN_PITCH_BEND] = c.bend;
    inputs.value[s][SV_IN_DOPPLER] = c.doppler;
    synthHandle();  // the start: the sample starts this frame
    // Fine tune goes in after the frame that ran the start, and the next frame works it into the
    // pitch that is checked.
    put<int8_t>(voice(s, SV_CENTS), c.cents);
    synthHandle();
    EXPECT_TRUE(u32(voice(s, SV_FLAGS)) & SVF_SAMPLE_ON);
    EXPECT_EQ(u16(hw(s, HWV_PITCH)), c.pitch);
  }
}

TEST_F(Synth, PitchSweepsStepAndRestart) {
  play_sample();
  const uint32_t s = vidGetInternalId(start(60)) & 0xFF;
  synthHandle();
  put<uint8_t>(voice(s, SV_SWEEP1_LEN), 3);
  put<uint8_t>(voice(s, SV_SWEEP1_COUNT), 3);
  // Sweep steps carry 16 fraction bits: this adds 100 pitch units a frame.
  put<int32_t>(voice(s, SV_SWEEP1_STEP), 100 << 16);
  put<uint8_t>(voice(s, SV_SWEEP2_LEN), 10);
  put<uint8_t>(voice(s, SV_SWEEP2_COUNT), 10);
  put<int32_t>(voice(s, SV_SWEEP2_STEP), -(1000 << 16));
  // Sweep 1 returns to nothing on its third step, so that frame shows sweep 2 alone: 4096 - 3000 =
  // 1096. The fourth gives 196, and the fifth would be 4096 + 200 - 5000 = -704.
  const uint16_t expected[] = {4096 + 100 - 1000, 4096 + 200 - 2000, 4096 - 3000, 4096 + 100 - 4000, 0};
  for (uint16_t pitch : expected) {
    synthHandle();
    EXPECT_EQ(u16(hw(s, HWV_PITCH)), pitch) << "a sweep below the lowest pitch holds at 0";
  }
}

TEST_F(Synth, OutputVolumeFollowsGroupsAndMasters) {
  play_sample();
  const uint32_t music = vidGetInternalId(start(60, 127, 64)) & 0xFF;
  // Bit 7 of the key marks the sound as an effect, which puts it under the effect master instead
  // of the music master.
  const uint32_t effect = vidGetInternalId(synthStartSound(macro_id(5, 100, 255), 60 | 0x80, 127, 64, 255, 255, 0,
                                                          255, VG_FX_DEFAULT, 0, 0)) &
                          0xFF;
  synthHandle();
  // Velocity 127 through pause volume, group volume and master at 127 each:
  // ((0x7F0000 >> 7) x 127 / 128) x 127 / 128 x 127, shown / 256.
  // The effect voice has a channel (its slot), whose volume controller
  // (127 after a reset) scales it once more.
  const uint32_t grouped = 127u * (0xFE00u * 127 / 128) / 128;
  // In numbers: 0xFE00 x 127 / 128 = 64516, then grouped = 64011 and full = 31755. Each division
  // truncates, so the order of the steps matters.
  const uint32_t full = grouped * 127 / 256;
  // The two factors of 127 are the master and the channel volume: 64011 becomes 63510, then 31506.
  const uint32_t effect_full = (grouped * 127 / 128) * 127 / 256;
  EXPECT_EQ(u16(voice(music, SV_LAST_OUT_VOLUME)), full);
  EXPECT_EQ(u16(voice(effect, SV_LAST_OUT_VOLUME)), effect_full);
  put<int32_t>(group(VG_FX_MASTER, VG_VOLUME), 64 << 16);
  synthHandle();
  EXPECT_EQ(u16(voice(music, SV_LAST_OUT_VOLUME)), full);
  // The 64 replaces the master's 127, while the remaining 127 is the channel volume: 64011 becomes
  // 32005, then 15877.
  EXPECT_EQ(u16(voice(effect, SV_LAST_OUT_VOLUME)), (grouped * 64 / 128) * 127 / 256);
  put<int32_t>(group(VG_FX_MASTER, VG_VOLUME), 127 << 16);
  put<int32_t>(group(VG_MUSIC_MASTER, VG_VOLUME), 0);
  synthHandle();
  EXPECT_EQ(u16(voice(music, SV_LAST_OUT_VOLUME)), 0);
  EXPECT_EQ(u16(voice(effect, SV_LAST_OUT_VOLUME)), effect_full);
  // Only the slot was kept from the start above, so an id is made for it here.
  EXPECT_EQ(synthGetVolume(vidMakeNew(effect)), effect_full);
}

TEST_F(Synth, TrackVolumeAndChannelVolume) {
  play_sample();
  const uint32_t s = vidGetInternalId(synthStartSound(macro_id(5, 100, 255), 60, 127, 64, 2, 0, 0, 9, 28, 0, 0)) & 0xFF;
  synthHandle();
  const uint32_t at_full = u16(voice(s, SV_LAST_OUT_VOLUME));
  put<uint8_t>(SYNTH_TRACK_VOLUMES + 9, 0);
  synthHandle();
  EXPECT_EQ(u16(voice(s, SV_LAST_OUT_VOLUME)), 0);
  // Back to full, so the next check sees the channel volume alone.
  put<uint8_t>(SYNTH_TRACK_VOLUMES + 9, 127);
  // The controller input is the 7-bit value shifted up by 7: 8192 is 64 << 7, hence the factor 64
  // / 127 below. The tolerance of 2 covers truncation along the way.
  inputs.value[s][SV_IN_VOLUME] = 8192;
  synthHandle();
  EXPECT_NEAR(u16(voice(s, SV_LAST_OUT_VOLUME)), at_full * 64 / 127, 2);
}

TEST_F(Synth, MonoCentresEveryVoice) {
  play_sample();
  const uint32_t s = vidGetInternalId(start(60, 127, 0)) & 0xFF;  // hard left
  put<int32_t>(voice(s, SV_SPAN), 0x7F0000);
  synthHandle();
  synthHandle();
  // The target volumes are three 16-bit values in a row: left, right and surround.
  const int16_t left = get<int16_t>(hw(s, HWV_TARGET_VOL)), right = get<int16_t>(hw(s, HWV_TARGET_VOL + 2));
  // Without this difference in stereo, the equality checked after switching to mono would prove
  // nothing.
  EXPECT_NE(left, right);
  put<uint8_t>(SYNTH_MONO, 1);
  synthHandle();
  EXPECT_EQ(get<int16_t>(hw(s, HWV_TARGET_VOL)), get<int16_t>(hw(s, HWV_TARGET_VOL + 2)));
  EXPECT_EQ(get<int16_t>(hw(s, HWV_TARGET_VOL + 4)), 0) << "no surround";
}

TEST_F(Synth, PanSweepEndsExactlyOnTarget) {
  play_sample();
  const uint32_t s = vidGetInternalId(start(60, 127, 0)) & 0xFF;
  synthHandle();
  // 40 ms is not a whole number of 18 ms frames.
  put<int32_t>(voice(s, SV_PAN), 0);
  put<int32_t>(voice(s, SV_PAN_TARGET), 0x7F0000);
  // The step is per millisecond and truncated: 208076 x 40 falls 32 short of 0x7F0000. The last
  // frame therefore has to store the target itself, which the exact comparison below checks.
  put<int32_t>(voice(s, SV_PAN_STEP), 0x7F0000 / 40);
  put<int32_t>(voice(s, SV_PAN_TIME), 40 * 256);
  std::vector<int32_t> pans;
  for (int f = 0; f < 4; ++f) {
    synthHandle();
    pans.push_back(get<int32_t>(voice(s, SV_PAN)));
  }
  EXPECT_LT(pans[0], pans[1]);
  EXPECT_LT(pans[1], pans[2]);
  // Three frames make 54 ms, past the 40 ms of the sweep; two make only 36.
  EXPECT_EQ(pans[2], 0x7F0000);
  EXPECT_EQ(pans[3], 0x7F0000);
}

TEST_F(Synth, VolumeEnvelopeEndsOnTargetAndStops) {
  play_sample();
  const uint32_t s = vidGetInternalId(start(60, 127)) & 0xFF;
  synthHandle();
  put<int32_t>(voice(s, SV_ENV_TARGET), 0);
  put<int32_t>(voice(s, SV_ENV_STEP), -(0x7F0000 / 50));
  // 50 ms is 12800 time units: two frames use 9216, and the third passes the end and lands on the
  // target.
  put<int32_t>(voice(s, SV_ENV_TIME), 50 * 256);
  // The flag is added to the existing ones, because overwriting them would also clear the voice's
  // running state.
  put<uint32_t>(voice(s, SV_FLAGS), u32(voice(s, SV_FLAGS)) | SVF_ENVELOPE);
  std::vector<int32_t> volumes;
  for (int f = 0; f < 4; ++f) {
    synthHandle();
    volumes.push_back(get<int32_t>(voice(s, SV_VOLUME)));
  }
  EXPECT_GT(volumes[0], volumes[1]);
  EXPECT_GT(volumes[1], volumes[2]);
  EXPECT_EQ(volumes[2], 0);
  EXPECT_FALSE(u32(voice(s, SV_FLAGS)) & SVF_ENVELOPE);
  EXPECT_EQ(u16(voice(s, SV_LAST_OUT_VOLUME)), 0);
}

TEST_F(Synth, OscillatorsAndAge) {
  const uint32_t s = vidGetInternalId(start(60)) & 0xFF;
  synthHandle();
  const uint32_t age = u32(voice(s, SV_AGE));
  // Age falls by 1024 for each time unit, so a frame of 4608 units takes off 4718592.
  EXPECT_EQ(age, SYNTH_AGE_START - 1024u * 4608);
  // A quarter period per frame: the oscillator walks the sine's peaks.
  put<uint32_t>(voice(s, SV_LFO1 + SVL_PERIOD), 4 * 4608);
  // Starting at phase 0 matters: the phase moves before the value is read, so the first frame
  // already stands at a quarter period, the peak 4096.
  put<uint32_t>(voice(s, SV_LFO1 + SVL_PHASE), 0);
  std::vector<int16_t> values;
  for (int f = 0; f < 4; ++f) {
    synthHandle();
    values.push_back(get<int16_t>(voice(s, SV_LFO1 + SVL_VALUE)));
  }
  EXPECT_EQ(values, (std::vector<int16_t>{4096, 0, -4096, 0}));
  // A period shorter than the oscillator's unit steps without a fault.
  put<uint32_t>(voice(s, SV_LFO2 + SVL_PERIOD), 100);
  put<uint32_t>(voice(s, SV_VIB_PERIOD), 1);
  put<uint32_t>(voice(s, SV_FLAGS), u32(voice(s, SV_FLAGS)) | SVF_VIBRATO);
  synthHandle();
  // The phase is elapsed time and is not reduced by the period of 100. One frame's worth also
  // shows that the five earlier frames, before a period was set, left it still.
  EXPECT_EQ(u32(voice(s, SV_LFO2 + SVL_PHASE)), 4608u);
}

TEST_F(Synth, FadesAndEndActions) {
  synthVolume(100, 0, 28, VGE_STOP, 77);  // over 1 ms
  EXPECT_EQ(get<int32_t>(group(28, VG_TIME)), 256);
  synthHandle();
  EXPECT_EQ(get<int32_t>(group(28, VG_VOLUME)), 100 << 16);
  EXPECT_EQ(get<int32_t>(group(28, VG_TIME)), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"seqStop 77"}));
  // Cleared so that the comparison after the next fade sees its calls alone.
  calls.clear();

  // Gives group 29 an action of its own beforehand, to show that a fade over a selection of groups
  // ignores the action and sequence id passed to it.
  put<uint8_t>(group(29, VG_END_ACTION), VGE_PAUSE);
  synthVolume(0, 100, VG_SEL_SONGS, VGE_MUTE, 9);
  for (uint32_t g : {28u, 29u, 30u}) {
    EXPECT_EQ(get<int32_t>(group(g, VG_TIME)), 100 * 256) << g;
    EXPECT_EQ(u32(group(g, VG_SEQ_ID)), kNone) << g;
  }
  EXPECT_EQ(u8(group(28, VG_END_ACTION)), VGE_STOP) << "end actions left as they were";
  EXPECT_EQ(u8(group(29, VG_END_ACTION)), VGE_PAUSE);
  EXPECT_EQ(u8(group(30, VG_END_ACTION)), VGE_NONE);
  EXPECT_EQ(get<int32_t>(group(31, VG_TIME)), 0) << "an effect group is not a song group";
  EXPECT_EQ(synthIsFadeOutActive(29), 1u);
  EXPECT_EQ(synthIsFadeOutActive(31), 0u);
  // The first frame starts from the whole time left, the second has moved.
  const int32_t before = get<int32_t>(group(28, VG_VOLUME));
  synthHandle();
  EXPECT_EQ(get<int32_t>(group(28, VG_VOLUME)), before);
  synthHandle();
  EXPECT_LT(get<int32_t>(group(28, VG_VOLUME)), before);
  // Seven frames in all since the fade began. 100 ms is 25600 units, which the sixth frame passes
  // with 27648.
  for (int f = 0; f < 5; ++f) synthHandle();
  EXPECT_EQ(get<int32_t>(group(28, VG_VOLUME)), 0);
  // The sequence id is 0xFFFFFFFF because the selection fade stored no id. Group 30 has no end
  // action and so makes no call.
  EXPECT_EQ(calls, (std::vector<std::string>{"seqStop 4294967295", "seqPause 4294967295"}));
  EXPECT_EQ(synthIsFadeOutActive(29), 0u);

  // 12 ms is less than one frame, so a single synthHandle completes it.
  synthPauseVolume(0, 12, 31);
  synthHandle();
  EXPECT_EQ(get<int32_t>(group(31, VG_PAUSE_VOLUME)), 0);
  synthVolume(64, 10, 40, VGE_STOP, 1);  // names no group: nothing
  synthVolume(64, 10, 249, VGE_STOP, 1);
}

TEST_F(Synth, PausedGroupSilencesItsVoices) {
  play_sample();
  const uint32_t s = vidGetInternalId(start(60)) & 0xFF;
  // The pause volume is a separate factor beside the group volume, so the group's own level is
  // left alone.
  synthPauseVolume(0, 1, VG_SONG0);
  synthHandle();  // the fade steps after the voices
  synthHandle();
  EXPECT_EQ(u16(voice(s, SV_LAST_OUT_VOLUME)), 0);
}

TEST_F(Synth, Tempo) {
  synthSetBpm(120, 1);
  synthSetBpm(60, 255);
  // The stored rate is 3072 units per beat: 120 beats a minute are 2 a second, giving 6144. Each
  // set has a 4-byte cell, and set 255 uses the one at offset 12.
  EXPECT_EQ(u32(SYNTH_TEMPO + 4), 6144u);
  EXPECT_EQ(u32(SYNTH_TEMPO + 12), 3072u);
  const uint32_t s = vidGetInternalId(start(60, 127, 64, 0, 1)) & 0xFF;
  // The set is staged by the start, so a frame must run before the voice's tempo is asked for.
  synthHandle();
  EXPECT_EQ(synthGetTicksPerSec(s), 6144u);
}

TEST_F(Synth, LegatoTakesTheSoundingVoiceOver) {
  play_sample();
  const uint32_t first = start(60, 127, 64, 3, 0);
  const uint32_t s = vidGetInternalId(first) & 0xFF;
  synthHandle();
  ASSERT_TRUE(u32(voice(s, SV_FLAGS)) & SVF_SAMPLE_ON);
  ASSERT_TRUE(hwIsActive(s));
  // Switches portamento on for set 0, channel 3, the pair both notes use. The first note must
  // already be sounding for the second to take it over.
  inputs.port_state[0][3] = 1;
  const uint32_t taken = start(64, 127, 64, 3, 0);
  ASSERT_NE(taken, kNone);
  EXPECT_NE(taken, first);
  EXPECT_EQ(vidGetInternalId(first), kNone) << "the old sound's id ended";
  EXPECT_EQ(vidGetInternalId(taken) & 0xFF, s) << "no new voice";
  EXPECT_EQ(u32(voice(1, SV_ID)), kNone);
  EXPECT_EQ(u16(voice(s, SV_KEY)), 64);
  // The glide begins at the old key, held with 16 fraction bits, while SV_KEY already names the
  // new one.
  EXPECT_EQ(get<int32_t>(voice(s, SV_PORTA_PITCH)), 60 << 16);
  EXPECT_TRUE(u32(voice(s, SV_FLAGS)) & SVF_LEGATO);
  EXPECT_EQ(inputs.last_note[0][3], 64);
  // The glide over 90 ms (five frames) walks from key 60 to key 64.
  put<uint32_t>(voice(s, SV_PORTA_TIME), 90 * 256);
  // 90 x 256 = 23040 units are exactly five frames of 4608; the two extra frames in the loop show
  // that the pitch settles.
  put<uint32_t>(voice(s, SV_FLAGS), u32(voice(s, SV_FLAGS)) | SVF_PORTA_RUNNING | SVF_PORTA_FIXED);
  std::vector<uint16_t> pitches;
  for (int f = 0; f < 7; ++f) {
    synthHandle();
    pitches.push_back(u16(hw(s, HWV_PITCH)));
  }
  for (int f = 1; f < 5; ++f) EXPECT_GT(pitches[f], pitches[f - 1]) << f;
  EXPECT_GT(pitches[0], 4096);
  // Compared through the same conversion the synthesiser's pitches use, so the glide must end
  // exactly on key 64.
  EXPECT_EQ(pitches[6], sndGetPitch(64, (60u << 24) | 32000));
  // Without portamento on the channel, a new note is a new voice.
  inputs.port_state[0][3] = 0;
  const uint32_t other = start(67, 127, 64, 3, 0);
  EXPECT_NE(vidGetInternalId(other) & 0xFF, s);
}

TEST_F(Synth, EffectControllersReachEveryVoiceOfTheSound) {
  const uint32_t id = synthStartSound(macro_id(5, 100, 255), 60 | 0x80, 127, 64, 255, 255, 0, 255, 31, 0, 0);
  const uint32_t s = vidGetInternalId(id) & 0xFF;
  EXPECT_EQ(synthFXVolume(id, 90), 0);
  // The 14-bit value goes out as two controllers of 7 bits, high part first: 0x2345 is 70 x 128 +
  // 69.
  EXPECT_EQ(synthFXPitchbend(id, 0x2345), 0);
  EXPECT_EQ(synthFXDoppler(id, 0x3FFF), 0);
  const std::string v = std::to_string(s);
  EXPECT_EQ(calls, (std::vector<std::string>{"ctrl 7 " + v + " 255 90", "ctrl 128 " + v + " 255 70",
                                             "ctrl 129 " + v + " 255 69", "ctrl 132 " + v + " 255 127",
                                             "ctrl 133 " + v + " 255 127"}));
  // An id that names no sound is refused with -1.
  EXPECT_EQ(synthFXPanning(id + 1, 3), -1);
  EXPECT_EQ(synthGetVolume(id), 0u) << "start pending";
  // With the sound system inactive, even the id that worked above is refused.
  put<uint8_t>(SND_ACTIVE, 0);
  EXPECT_EQ(synthFXSurroundPanning(id, 3), -1);
  EXPECT_EQ(synthSendKeyOff(id), -1);
}

}  // namespace

namespace {

// Keymaps and layers are the cartridge's data: one whose records would lie
// outside guest memory starts nothing and reads nothing there.
TEST_F(Synth, ObjectsOutsideGuestMemoryStartNothing) {
  // This map begins 256 bytes below the start of guest memory, yet its entry for key 60 would fall
  // inside, so checking that one address would not be enough.
  dataInsertKeymap(0x4002, 0x7FFFFF00u);
  dataInsertKeymap(0x4003, PC_KSEG0_BASE + PC_RDRAM_SIZE - 64);
  // Three records need more than the 24 bytes left before the end of memory.
  dataInsertLayer(0x8003, PC_KSEG0_BASE + PC_RDRAM_SIZE - 24, 3);
  for (uint32_t object : {0x4002u, 0x4003u, 0x8003u})
    EXPECT_EQ(synthStartSound(macro_id(object, 100, 255), 60, 100, 64, 255, 0, 0, 255, 28, 0, 0), kNone) << object;
  // The free list still begins at slot 0, so no refused start held on to a voice.
  EXPECT_EQ(u8(VOICE_FREE_FIRST), 0);
}

}  // namespace
