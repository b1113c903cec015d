// Single macro commands: each program runs for one frame (the voice's start
// and its commands) and must leave the voice state given.
#include <gtest/gtest.h>

#include <functional>

#include "mac_rig.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_input.h"

using namespace macrig;
using hwmem::get;
using hwmem::put;
using hwmem::u32;

namespace {

// One table row: the commands to run and the state they must leave. The name also becomes part of
// the test's name, so it has to be unique within its table and made of letters, digits or
// underscores.
struct Case {
  const char* name;
  std::vector<C> program;
  // Gets the slot of the started voice, after its frame has run.
  std::function<void(uint32_t slot)> check;
  // Optional. Runs on the new rig before the macro is registered and the voice starts, so it can
  // supply curves, samples, random draws or channel state.
  std::function<void(Rig&)> prepare = nullptr;
};

// Runs one row from a fresh rig: prepare, register the program as macro 1, start a voice on it,
// run the frame, then check. A later step relies on the earlier ones, so the order matters.
void run_case(const Case& c) {
  // The call record is shared between cases; without the reset, samples and random draws set by
  // one case would reach the next.
  calls() = Calls{};
  Rig rig;
  if (c.prepare) c.prepare(rig);
  // A copy, because the case is const and the closing wait is added to it.
  std::vector<C> program = c.program;
  program.push_back(wait(0xFFFF, false));  // keep the voice for the checks
  rig.macro(1, program);
  // The expected values in the tables rest on these arguments: key 60, velocity 100, and channel 3
  // of set 0 for the last note and the controllers.
  const int32_t id = rig.start(1, 60, 100, 3, 0);
  // A failed assertion returns from this function, so the check never sees a slot taken from -1.
  ASSERT_NE(id, -1) << c.name;
  // The low byte of the voice id is the slot.
  const uint32_t slot = uint32_t(id) & 0xFF;
  Rig::frames(slot);
  // The checks are lambdas shared by one test body, so the trace names the case that a failure
  // belongs to.
  SCOPED_TRACE(c.name);
  c.check(slot);
}

class Commands : public ::testing::TestWithParam<Case> {};

TEST_P(Commands, LeaveTheVoiceState) { run_case(GetParam()); }

// Gives each test its case name in place of the default index, so a single case can be picked with
// a filter.
std::string name_of(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Volumes and pans are 16.16 fixed point, hence the factors of 65536; times in milliseconds are
// kept times 256.
const Case kVoiceCases[] = {
    {"PanFromKey",
     {cmd(MAC_PAN_FROM_KEY, uint8_t(-64), 48, 64)},  // key 60: 12 above the centre key, half a step each way
     [](uint32_t s) {
       // (60 - 48) x -64 / 128 = -6, so the pan moves from the centre value 64 to 58.
       EXPECT_EQ(vf<int32_t>(s, SV_PAN), 64 * 65536 - 6 * 65536);
       // The target has to follow the pan, so that both hold 58.
       EXPECT_EQ(vf<int32_t>(s, SV_PAN_TARGET), 58 * 65536);
     }},
    {"PanFromKeyClamps",
     {cmd(MAC_PAN_FROM_KEY, 127, 0, 127)},
     [](uint32_t s) { EXPECT_EQ(vf<int32_t>(s, SV_PAN), int32_t(SYNTH_FULL_SCALE)); }},
    {"ScaleVolumeFromStartVolume",
     {cmd(MAC_SCALE_VOLUME, 64, 10, 0, w1_b(0, 1))},  // half the velocity plus 10
     [](uint32_t s) { EXPECT_EQ(vf<int32_t>(s, SV_VOLUME), 60 * 65536); }},
    {"ScaleVolumeThroughACurve",
     {cmd(MAC_SCALE_VOLUME, 128, 0, 7, w1_b(0))},  // curve 7: entry = 2 x index
     [](uint32_t s) { EXPECT_EQ(vf<int32_t>(s, SV_VOLUME), 200 * 65536); },
     [](Rig& r) {
       std::vector<uint8_t> c(128);
       // The scale of 128 / 128 leaves the volume at 100, which looks up entry 100 and gives 200.
       // The largest entry is 254, so the limit of 255 is not reached.
       for (int i = 0; i < 128; ++i) c[i] = uint8_t(std::min(2 * i, 255));
       r.curve(7, c);
     }},
    {"PanSweepDown",
     {cmd_h1(MAC_PAN_SWEEP, 100, 50, w1_b(uint8_t(-40)))},
     [](uint32_t s) {
       // The frame that carries out the command leaves the pan at its starting value; only the
       // target, time and step describe the movement.
       EXPECT_EQ(vf<int32_t>(s, SV_PAN), 100 * 65536);
       // The command gives a distance, not an end point: 100 - 40 = 60.
       EXPECT_EQ(vf<int32_t>(s, SV_PAN_TARGET), 60 * 65536);
       EXPECT_EQ(vf<uint32_t>(s, SV_PAN_TIME), 50u * 256);
       // The step is the distance for one millisecond: -2621440 / 50 is -52428.8, truncated to
       // -52428.
       EXPECT_EQ(vf<int32_t>(s, SV_PAN_STEP), -40 * 65536 / 50);
     }},
    {"SurroundSweepOfNoTimeStepsAtOnce",
     {cmd_h1(MAC_SURROUND_PAN_SWEEP, 0, 0, w1_b(30))},
     [](uint32_t s) {
       EXPECT_EQ(vf<int32_t>(s, SV_SPAN_TARGET), 30 * 65536);
       // With a time of 0 the whole distance becomes a single step, which also avoids a division
       // by zero.
       EXPECT_EQ(vf<int32_t>(s, SV_SPAN_STEP), 30 * 65536);
       EXPECT_EQ(vf<int32_t>(s, SV_PAN), 64 * 65536);  // the pan itself untouched
     }},
    {"VolumeEnvelopeInMilliseconds",
     {cmd(MAC_VOLUME_ENVELOPE, 64, 20, 0, w1_b(0, 1) | 100u << 16)},  // to 50 + 20 over 100 ms
     [](uint32_t s) {
       // Half of the volume 100 plus the offset 20 gives 70.
       EXPECT_EQ(vf<int32_t>(s, SV_ENV_TARGET), 70 * 65536);
       EXPECT_EQ(vf<uint32_t>(s, SV_ENV_TIME), 100u * 256);
       // The target is below the present volume, so the step is negative: -30 x 65536 / 100 =
       // -19660 after truncation.
       EXPECT_EQ(vf<int32_t>(s, SV_ENV_STEP), (70 - 100) * 65536 / 100);
       // The command only sets the envelope up; the volume has not moved yet.
       EXPECT_EQ(vf<int32_t>(s, SV_VOLUME), 100 * 65536);
       EXPECT_TRUE(flags(s) & SVF_ENVELOPE);
     }},
    {"FadeInStartsFromSilenceTowardsTheOldVolume",
     {cmd(MAC_FADE_IN, 128, 0, 0, w1_b(0, 0) | 384u << 16)},  // one beat: 500 ms
     [](uint32_t s) {
       // Unlike the volume envelope, a fade-in replaces the current volume with 0 at once and
       // keeps the old one as its target.
       EXPECT_EQ(vf<int32_t>(s, SV_VOLUME), 0);
       EXPECT_EQ(vf<int32_t>(s, SV_ENV_TARGET), 100 * 65536);
       // The duration is given in ticks here: 384 ticks are one beat, converted to milliseconds
       // before it is stored.
       EXPECT_EQ(vf<uint32_t>(s, SV_ENV_TIME), 500u * 256);
       EXPECT_EQ(vf<int32_t>(s, SV_ENV_STEP), 100 * 65536 / 500);
     }},
    {"EnvelopeTableWithBytesExchanged",
     {cmd_h1(MAC_ENVELOPE_TABLE, 9, 0)},  // table id 9 in W0 bits 8-23
     [](uint32_t s) {
       // The table ends up in the hardware voice, so the checks read that object and not the
       // synthesiser's voice.
       const uint32_t hv = u32(HW_VOICE_OBJECTS) + s * HW_VOICE_BYTES;
       EXPECT_EQ(get<uint16_t>(hv + HWV_ATTACK), 10);
       EXPECT_EQ(get<uint16_t>(hv + HWV_DECAY), 300);
       EXPECT_FLOAT_EQ(get<float>(hv + HWV_SUSTAIN), 0.5f);
       // Two different bytes make the order visible: a wrong exchange would read 0x3412.
       EXPECT_EQ(get<uint16_t>(hv + HWV_RELEASE), 0x1234);
       EXPECT_TRUE(flags(s) & SVF_ENV_TABLE_SET);
     },
     [](Rig& r) { r.curve(9, {0x00, 0x0A, 0x01, 0x2C, 0x08, 0x00, 0x12, 0x34}); }},
    {"StartSampleAtAVelocityOffset",
     {cmd_h1(MAC_START_SAMPLE, 5, 0x0100 | 0, 1270), cmd_h1(MAC_START_SAMPLE, 5, 0x0200, 1270)},
     [](uint32_t s) {
       // Mode 2: 100 x 1270 / 127.
       EXPECT_EQ(get<uint32_t>(DATA_NEW_SAMPLE + DNS_START), 1000u);
       // The top byte is the base key 60 and the low bits are the rate 22050.
       EXPECT_EQ(vf<uint32_t>(s, SV_SAMPLE_INFO), 0x3C005622u);
       EXPECT_EQ(vf<uint32_t>(s, SV_SAMPLE_ADDR), 0x80500000u);
       // The start is still marked as pending after the frame, although the hardware voice already
       // holds the sample address.
       EXPECT_TRUE(flags(s) & SVF_SAMPLE_PENDING);
       const uint32_t hv = u32(HW_VOICE_OBJECTS) + s * HW_VOICE_BYTES;
       EXPECT_EQ(get<uint32_t>(hv + HWV_SAMPLE), 0x80500000u);
       EXPECT_EQ(get<uint16_t>(hv + HWV_RELEASE), 20);  // default envelope without a table
     },
     [](Rig&) { calls().samples[5] = {0x3C005622u, 0x80500000u, 0, 4000, 0, 0, 0}; }},
    {"StartSampleOffsetStaysInsideTheSample",
     {cmd_h1(MAC_START_SAMPLE, 5, 0, 999999)},
     [](uint32_t) { EXPECT_EQ(get<uint32_t>(DATA_NEW_SAMPLE + DNS_START), 3999u); },
     [](Rig&) { calls().samples[5] = {0x3C005622u, 0x80500000u, 0, 4000, 0, 0, 0}; }},
    {"MissingSampleStartsNothing",
     {cmd_h1(MAC_START_SAMPLE, 6, 0)},
     [](uint32_t s) { EXPECT_FALSE(flags(s) & SVF_SAMPLE_PENDING); }},
    {"KeyOffSample",
     {cmd(MAC_KEY_OFF_SAMPLE)},
     [](uint32_t s) { EXPECT_TRUE(flags(s) & SVF_HW_KEYOFF_PENDING); }},
    {"RandomKeyWithEqualBounds",
     {cmd(MAC_RANDOM_KEY, 72, 5, 72, w1_b(0, 0))},
     [](uint32_t s) {
       // With both bounds at 72 the range holds one key, so the draw of 12345 cannot change the
       // result.
       EXPECT_EQ(vf<uint16_t>(s, SV_KEY), 72);
       // Without random cents the command's own value is used unchanged.
       EXPECT_EQ(vf<int8_t>(s, SV_CENTS), 5);
     },
     [](Rig&) { calls().rand = {12345}; }},
    {"RandomKeyAroundTheKeyWithRandomCents",
     {cmd(MAC_RANDOM_KEY, 2, 0, 3, w1_b(1, 1))},  // 58 ... 63, cents from a second draw
     [](uint32_t s) {
       // The bounds are relative to key 60, giving 58 to 63, which is six keys. The first draw, 7,
       // leaves remainder 1 and picks 59.
       EXPECT_EQ(vf<uint16_t>(s, SV_KEY), 58 + 7 % 6);
       // The second draw is spread over the 201 values from -100 to 100: 150 becomes 50.
       EXPECT_EQ(vf<int8_t>(s, SV_CENTS), 150 % 201 - 100);
       EXPECT_EQ(inpGetMidiLastNote(3, 0), 59u);  // the last started voice moves its channel's note
     },
     [](Rig&) { calls().rand = {7, 150}; }},
    {"AddKeyFromTheStartKeyClamps",
     {cmd(MAC_ADD_KEY, 100, uint8_t(-20), 1)},
     [](uint32_t s) {
       // 60 + 100 would be 160, so the key stops at 127, the highest MIDI note.
       EXPECT_EQ(vf<uint16_t>(s, SV_KEY), 127);
       // The clamp affects the key alone; the cents keep their sign and value.
       EXPECT_EQ(vf<int8_t>(s, SV_CENTS), -20);
       EXPECT_EQ(inpGetMidiLastNote(3, 0), 127u);
     }},
    {"SetKeyMasksToSevenBits",
     {cmd(MAC_SET_KEY, 0x85, 10)},
     [](uint32_t s) { EXPECT_EQ(vf<uint16_t>(s, SV_KEY), 5); }},
    {"LastKeyFromThePortamentoStartKey",
     {cmd(MAC_LAST_KEY, uint8_t(-2), 0)},
     [](uint32_t s) {
       // The voice takes its portamento start key from the channel's last note, which prepare set
       // to 50 before the start.
       EXPECT_EQ(vf<uint8_t>(s, SV_PORTA_START_KEY), 50);
       // The offset applies to that start key and not to the voice's own key 60: 50 - 2 = 48.
       EXPECT_EQ(vf<uint16_t>(s, SV_KEY), 48);
       EXPECT_EQ(inpGetMidiLastNote(3, 0), 48u);
     },
     [](Rig&) { inpSetMidiLastNote(3, 0, 50); }},
    {"PortamentoOff",
     {cmd(MAC_PORTAMENTO, 0, 1, 0, w1_b(0, 1) | 20u << 16)},
     [](uint32_t s) {
       EXPECT_EQ(vf<uint8_t>(s, SV_PORTA_TYPE), 1);
       EXPECT_EQ(vf<uint32_t>(s, SV_PORTA_TIME), 20u * 256);
       // Switching off still sets the fixed flag: the macro has decided the state, and it is
       // decided as not running.
       EXPECT_EQ(flags(s) & (SVF_PORTA_RUNNING | SVF_PORTA_FIXED), SVF_PORTA_FIXED);
       // prepare switched the channel's portamento on, so a 0 here shows that the command also
       // changes the channel's state.
       EXPECT_EQ(inpGetMidiPortState(3, 0), 0u);
     },
     [](Rig&) { inpSetMidiPortState(3, 0, 1); }},
    {"PortamentoOn",
     {cmd(MAC_PORTAMENTO, 1, 0, 0, w1_b(0, 1) | 20u << 16), cmd(MAC_PORTAMENTO, 1, 0, 0, w1_b(0, 1) | 20u << 16)},
     [](uint32_t s) {
       EXPECT_EQ(calls().portamento_inits, std::vector<uint32_t>{s});  // once: the second finds it running
       // Both flags are needed: fixed by the macro, and running.
       EXPECT_EQ(flags(s) & (SVF_PORTA_RUNNING | SVF_PORTA_FIXED), SVF_PORTA_RUNNING | SVF_PORTA_FIXED);
     }},
    {"PortamentoByTheInput",
     {cmd(MAC_PORTAMENTO, 0), cmd(MAC_PORTAMENTO, 2)},
     [](uint32_t s) { EXPECT_FALSE(flags(s) & SVF_PORTA_FIXED); }},
    {"VibratoPositive",
     {cmd(MAC_VIBRATO, 1, 50, 1, w1_b(0, 1) | 200u << 16)},
     [](uint32_t s) {
       EXPECT_EQ(vf<uint8_t>(s, SV_VIB_SEMI), 1);
       EXPECT_EQ(vf<uint8_t>(s, SV_VIB_CENTS), 50);
       EXPECT_EQ(vf<uint32_t>(s, SV_VIB_PHASE), 0u);
       EXPECT_EQ(vf<uint32_t>(s, SV_VIB_PERIOD), 200u * 256);
       // The third byte of the command selects the modulation flag; the cases that pass 0 there
       // leave it clear.
       EXPECT_EQ(flags(s) & (SVF_VIBRATO | SVF_VIBRATO_MOD), SVF_VIBRATO | SVF_VIBRATO_MOD);
     }},
    {"VibratoNegativeSemitonesInverted",
     {cmd(MAC_VIBRATO, uint8_t(-2), uint8_t(-30), 0, w1_b(0, 1) | 200u << 16)},
     [](uint32_t s) {
       // Depths are stored without a sign, so -2 is kept as 2.
       EXPECT_EQ(vf<uint8_t>(s, SV_VIB_SEMI), 2);
       EXPECT_EQ(vf<uint8_t>(s, SV_VIB_CENTS), 30);
       // The sign is expressed by starting half a period later: 100 of the 200 milliseconds.
       EXPECT_EQ(vf<uint32_t>(s, SV_VIB_PHASE), 100u * 256);
       EXPECT_FALSE(flags(s) & SVF_VIBRATO_MOD);
     }},
    {"VibratoNegativeCentsOnly",
     {cmd(MAC_VIBRATO, 0, uint8_t(-30), 0, w1_b(0, 1) | 200u << 16)},
     [](uint32_t s) {
       EXPECT_EQ(vf<uint8_t>(s, SV_VIB_SEMI), 0);
       EXPECT_EQ(vf<uint8_t>(s, SV_VIB_CENTS), 30);
       // With zero semitones the sign of the cents alone decides the inversion.
       EXPECT_EQ(vf<uint32_t>(s, SV_VIB_PHASE), 100u * 256);
     }},
    {"VibratoSemitonesLessNegativeCents",
     {cmd(MAC_VIBRATO, 3, uint8_t(-30), 0, w1_b(0, 1) | 200u << 16)},
     [](uint32_t s) {
       EXPECT_EQ(vf<uint8_t>(s, SV_VIB_SEMI), 2);
       EXPECT_EQ(vf<uint8_t>(s, SV_VIB_CENTS), 130);
       EXPECT_EQ(vf<uint32_t>(s, SV_VIB_PHASE), 0u);
     }},
    {"VibratoOff",
     {cmd(MAC_VIBRATO, 1, 0, 0, w1_b(0, 1) | 200u << 16), cmd(MAC_VIBRATO, 1, 0, 0, w1_b(0, 1))},
     [](uint32_t s) { EXPECT_FALSE(flags(s) & SVF_VIBRATO); }},
    {"PitchSweepDown",
     {cmd_h1(MAC_PITCH_SWEEP2, 12, uint16_t(-1000))},
     [](uint32_t s) {
       EXPECT_EQ(vf<uint8_t>(s, SV_SWEEP2_LEN), 12);
       // The length and the running count start equal; the count is still full after the frame of
       // the command.
       EXPECT_EQ(vf<uint8_t>(s, SV_SWEEP2_COUNT), 12);
       // The magnitude is worked out first and negated last: 1000 x 4096 / 32000 = 128, then
       // shifted into the upper half.
       EXPECT_EQ(vf<int32_t>(s, SV_SWEEP2_STEP), -int32_t((1000u * 4096 / 32000) << 16));
       // The two sweeps have separate state, so setting the second must leave the first unused.
       EXPECT_EQ(vf<uint8_t>(s, SV_SWEEP1_LEN), 0);
     }},
    {"BendRangeSendAndLiveBend",
     {cmd(MAC_PITCH_BEND_RANGE, 12, 7), cmd(MAC_AUX_SEND, 90, 5), cmd(MAC_LIVE_PITCH_BEND)},
     [](uint32_t s) {
       EXPECT_EQ(vf<uint8_t>(s, SV_BEND_UP), 12);
       EXPECT_EQ(vf<uint8_t>(s, SV_BEND_DOWN), 7);
       EXPECT_EQ(vf<uint8_t>(s, SV_SEND_SCALE), 90);
       EXPECT_EQ(vf<uint8_t>(s, SV_SEND_OFFSET), 5);
       EXPECT_TRUE(flags(s) & SVF_BEND_ALWAYS);
     }},
};
INSTANTIATE_TEST_SUITE_P(Voice, Commands, ::testing::ValuesIn(kVoiceCases), name_of);

// Set pitch: the sample's base key 60 at 22050 Hz.
Case pitch(const char* name, uint32_t hz, uint16_t key, int8_t cents) {
  // The sample has to start before the pitch is set, since its base key and rate are what the
  // frequency is compared with. The frequency is split into a low and a high byte, so this helper
  // covers values up to 65535.
  return {name,
          {cmd_h1(MAC_START_SAMPLE, 5, 0), cmd(MAC_SET_PITCH, hz & 0xFF, (hz >> 8) & 0xFF)},
          [key, cents](uint32_t s) {
            // The key and cents are captured by value because the lambda outlives this call.
            EXPECT_EQ(vf<uint16_t>(s, SV_KEY), key);
            EXPECT_EQ(vf<int8_t>(s, SV_CENTS), cents);
          },
          [](Rig&) { calls().samples[5] = {0x3C000000u | 22050, 0x80500000u, 0, 4000, 0, 0, 0}; }};
}
// A doubled rate is an octave, so 44100 gives key 72. Below the base key the count runs downwards
// with negative cents: two and a half semitones down is key 58 with -49, not key 57 with positive
// cents.
const Case kPitchCases[] = {
    pitch("OwnRate", 22050, 60, 0),
    pitch("TwiceTheRate", 44100, 72, 0),
    pitch("HalfTheRate", 11025, 48, 0),
    // Just above a fifth (the ratio must lie above the table's entry).
    pitch("AFifthUp", 33045, 67, 0),
    pitch("JustBelowAFifth", 33030, 66, 99),
    // Half way between two semitones: 22050 x 2^(2.5/12) = 25476 Hz.
    pitch("BetweenSemitones", 25476, 62, 49),
    pitch("BetweenSemitonesDown", 19085, 58, -49),
};
INSTANTIATE_TEST_SUITE_P(SetPitch, Commands, ::testing::ValuesIn(kPitchCases), name_of);

// Ages are compared in their stored form, times 32768. Local variables that a program has not set
// are expected to read 0.
const Case kVariableCases[] = {
    {"AgeCommands",
     {cmd_h1(MAC_SET_AGE, 0, 100), cmd_h1(MAC_ADD_AGE, 0, uint16_t(-30))},
     [](uint32_t s) { EXPECT_EQ(vf<uint32_t>(s, SV_AGE), 70u * 32768); }},
    {"AddAgeClampsAtTheTop",
     {cmd_h1(MAC_SET_AGE, 0, 65000), cmd_h1(MAC_ADD_AGE, 0, 2000)},
     [](uint32_t s) { EXPECT_EQ(vf<uint32_t>(s, SV_AGE), 0x7FFF8000u); }},
    {"AddAgeClampsAtZero",
     {cmd_h1(MAC_SET_AGE, 0, 10), cmd_h1(MAC_ADD_AGE, 0, uint16_t(-30))},
     [](uint32_t s) { EXPECT_EQ(vf<uint32_t>(s, SV_AGE), 0u); }},
    {"AgeRate",
     {cmd_h1(MAC_SET_AGE, 0, 1000), cmd(MAC_AGE_RATE, 0, 0, 0, 1000)},
     [](uint32_t s) { EXPECT_EQ(vf<uint16_t>(s, SV_AGE_RATE), uint16_t((1000u * 32768 / 256) / 1000)); }},
    {"AgeRateOfZero",
     {cmd(MAC_AGE_RATE, 0, 0, 0, 0)},
     [](uint32_t s) { EXPECT_EQ(vf<uint16_t>(s, SV_AGE_RATE), 0); }},
    {"AgeFromVelocity",
     {cmd_h1(MAC_AGE_FROM_VELOCITY, 0, 1000, w1_h(64, 0))},  // 1000 + 100 x 64 / 128
     [](uint32_t s) { EXPECT_EQ(vf<uint32_t>(s, SV_AGE), 1050u * 32768); }},
    {"AgeFromVelocityPastTheTop",
     {cmd_h1(MAC_AGE_FROM_VELOCITY, 0, 60000, w1_h(128, 0))},
     [](uint32_t s) { EXPECT_EQ(vf<uint32_t>(s, SV_AGE), SYNTH_AGE_START); }},
    {"Priorities",
     {cmd(MAC_SET_PRIORITY, 200), cmd_h1(MAC_ADD_PRIORITY, 0, 100)},
     [](uint32_t s) { EXPECT_EQ(vf<uint8_t>(s, SV_PRIORITY), 255); }},
    {"SetGlobalVariable",
     {cmd(MAC_SET_GLOBAL, 15, 99)},
     [](uint32_t) { EXPECT_EQ(get<int16_t>(SND_GLOBAL_VARS + 30), 99); }},
    {"OscillatorRestartsItsPhase",
     {cmd_h1(MAC_LFO, 1, 40), cmd_h1(MAC_LFO, 0, 0)},
     [](uint32_t s) {
       // The byte before the period selects the oscillator: 1 is the second, 0 the first.
       EXPECT_EQ(vf<uint32_t>(s, SV_LFO2 + SVL_PERIOD), 40u * 256);
       EXPECT_EQ(vf<uint32_t>(s, SV_LFO2 + SVL_PHASE), 0u);
       // A period of 0 is accepted and stored as it is.
       EXPECT_EQ(vf<uint32_t>(s, SV_LFO1 + SVL_PERIOD), 0u);
     }},
    {"ArithmeticOnLocalsAndGlobals",
     {cmd(MAC_VAR_SET, 0, 1, 0, w1_h(30000, 0)), cmd(MAC_VAR_SET, 0, 0x12, 0, w1_h(5000, 0)),
      cmd(MAC_VAR_ADD, 0, 2, 0, w1_b(1, 0, 0x12)),   // local 2 = 30000 + 5000, clamped
      cmd(MAC_VAR_SUB, 0, 3, 0, w1_b(0x12, 0, 1)),   // local 3 = 5000 - 30000
      cmd(MAC_VAR_MUL, 0, 4, 0, w1_b(3, 0, 1)),      // clamped below
      cmd(MAC_VAR_DIV, 0, 5, 0, w1_b(1, 0, 6)),      // local 6 is 0: 0
      cmd(MAC_VAR_DIV, 0, 6, 0, w1_b(1, 0, 0x12)),   // 30000 / 5000
      cmd(MAC_VAR_ADD_CONST, 0, 7, 0, w1_b(6) | uint32_t(uint16_t(-10)) << 8)},
     [](uint32_t s) {
       // 30000 + 5000 = 35000 is past the 16-bit range and saturates instead of wrapping to a
       // negative number.
       EXPECT_EQ(local(s, 2), 32767);
       EXPECT_EQ(local(s, 3), -25000);
       // -25000 x 30000 is far below the range and stops at the lower limit.
       EXPECT_EQ(local(s, 4), -32768);
       // This division ran while local 6 was still 0. The next command then fills local 6, so the
       // order of these two commands matters.
       EXPECT_EQ(local(s, 5), 0);
       EXPECT_EQ(local(s, 6), 6);
       // Uses the quotient left in local 6: 6 - 10 = -4.
       EXPECT_EQ(local(s, 7), -4);
       // Index 0x12 has bit 4 set and so means global 2, two bytes per variable; using it as an
       // operand leaves it unchanged.
       EXPECT_EQ(get<int16_t>(SND_GLOBAL_VARS + 4), 5000);
     }},
    {"DivideSaturates",
     {cmd(MAC_VAR_SET, 0, 1, 0, w1_h(uint16_t(-32768), 0)), cmd(MAC_VAR_SET, 0, 2, 0, w1_h(uint16_t(-1), 0)),
      cmd(MAC_VAR_DIV, 0, 3, 0, w1_b(1, 0, 2))},
     [](uint32_t s) { EXPECT_EQ(local(s, 3), 32767); }},
    {"ControllersAsVariables",
     {cmd(MAC_VAR_SET, 1, 7, 0, w1_h(0x2000, 0)),     // volume controller, 14 bits
      cmd(MAC_VAR_ADD, 0, 1, 1, w1_b(7, 0, 0)),       // local 1 = controller 7 + local 0
      cmd(MAC_VAR_SET, 1, 130, 0, w1_h(5, 0)),        // the first oscillator is not written
      cmd(MAC_VAR_ADD, 0, 2, 1, w1_b(130, 0, 0))},    // and reads its centre while off
     [](uint32_t s) {
       EXPECT_EQ(inpGetMidiCtrl(7, 3, 0), 0x2000u);
       // Local 0 is still 0, so the sum is the controller's value alone.
       EXPECT_EQ(local(s, 1), 0x2000);
       // The centre value 8192 comes back and not the 5 written before, so the write to 130 had no
       // effect.
       EXPECT_EQ(local(s, 2), 8192);
     }},
};
INSTANTIATE_TEST_SUITE_P(Variables, Commands, ::testing::ValuesIn(kVariableCases), name_of);

// Route-input: the entries of the input and the flag.
uint32_t input(uint32_t s, uint32_t in) { return synth_voice_addr(s) + SV_ROUTING + in * INP_INPUT_BYTES; }

// In these programs the halfword is the scale in percent and the first byte of the second word is
// the mode: 0 starts a new list, other values append.
const Case kRouteCases[] = {
    {"AppendsUpToFourEntries",
     {cmd_h1(MAC_ROUTE_VOLUME, 11, 50, w1_b(0)), cmd_h1(MAC_ROUTE_VOLUME, 1, uint16_t(-100), w1_b(2)),
      cmd_h1(MAC_ROUTE_VOLUME, 130, 100, w1_b(1)), cmd_h1(MAC_ROUTE_VOLUME, 7, 100, w1_b(1)),
      cmd_h1(MAC_ROUTE_VOLUME, 10, 100, w1_b(1))},  // a fifth is ignored
     [](uint32_t s) {
       const uint32_t in = input(s, INP_IN_VOLUME);
       EXPECT_EQ(get<uint8_t>(in + INP_INPUT_ENTRY_COUNT), 4);
       EXPECT_EQ(get<uint8_t>(in + INP_ENTRY_CTRL), 11);
       // 50 percent of 256 is 128.
       EXPECT_EQ(get<int16_t>(in + INP_ENTRY_SCALE), 128);
       // Entries are four bytes apart, so offsets 4, 8 and 12 reach the second, third and fourth.
       EXPECT_EQ(get<uint8_t>(in + 4 + INP_ENTRY_MODE), 2);
       // Negative scales keep their sign: -100 percent is -256.
       EXPECT_EQ(get<int16_t>(in + 4 + INP_ENTRY_SCALE), -256);
       EXPECT_EQ(get<uint8_t>(in + 8 + INP_ENTRY_CTRL), INP_ROUTE_LFO1);  // 130 is the first oscillator
       // The last entry still holds controller 7, so the ignored fifth command for controller 10
       // did not overwrite it.
       EXPECT_EQ(get<uint8_t>(in + 12 + INP_ENTRY_CTRL), 7);
       EXPECT_TRUE(flags(s) & SVF_ROUTE_VOLUME);
     }},
    {"ModeZeroAfterAppendsLeavesOneEntry",
     {cmd_h1(MAC_ROUTE_DOPPLER, 11, 100, w1_b(0)), cmd_h1(MAC_ROUTE_DOPPLER, 1, 100, w1_b(1)),
      cmd_h1(MAC_ROUTE_DOPPLER, 1, 100, w1_b(1)), cmd_h1(MAC_ROUTE_DOPPLER, 1, 100, w1_b(1)),
      cmd_h1(MAC_ROUTE_DOPPLER, 133, 33, w1_b(0))},
     [](uint32_t s) {
       const uint32_t in = input(s, INP_IN_DOPPLER);
       // Four entries were in the list before the last command; mode 0 must succeed even on a full
       // list and bring the count down to 1.
       EXPECT_EQ(get<uint8_t>(in + INP_INPUT_ENTRY_COUNT), 1);
       // The controller is stored in translated form: 133 in the command becomes 132 in the entry.
       EXPECT_EQ(get<uint8_t>(in + INP_ENTRY_CTRL), 132);
       // 8448 / 100 is truncated to 84.
       EXPECT_EQ(get<int16_t>(in + INP_ENTRY_SCALE), 33 * 256 / 100);
       EXPECT_TRUE(flags(s) & SVF_ROUTE_DOPPLER);
     }},
    {"FirstRouteOfAnInputReplacesTheDefault",
     {cmd_h1(MAC_ROUTE_PEDAL, 66, 100, w1_b(1))},  // an append before any route starts a new list
     [](uint32_t s) {
       const uint32_t in = input(s, INP_IN_PEDAL);
       // The command asks to append, but the input's flag was not set yet, so the default entries
       // are dropped and the count starts again at 1.
       EXPECT_EQ(get<uint8_t>(in + INP_INPUT_ENTRY_COUNT), 1);
       EXPECT_EQ(get<uint8_t>(in + INP_ENTRY_CTRL), 66);
       // Including the volume flag in the mask shows that routing one input does not mark another
       // as routed.
       EXPECT_EQ(flags(s) & (SVF_ROUTE_PEDAL | SVF_ROUTE_VOLUME), SVF_ROUTE_PEDAL);
     }},
};
INSTANTIATE_TEST_SUITE_P(Route, Commands, ::testing::ValuesIn(kRouteCases), name_of);

}  // namespace
