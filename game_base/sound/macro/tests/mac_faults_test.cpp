// Bad macro data: commands whose controller, oscillator or variable index is
// past its table, a command address outside guest memory, an unknown
// command and a pitch that cannot be computed. Each is told once; a command
// that would reach past its table silences its voice while the other
// voices play on.
#include <gtest/gtest.h>

#include <string>

#include "mac_rig.h"
#include "snd_input.h"

using namespace macrig;
using hwmem::get;
using hwmem::put;
using hwmem::u32;

namespace {

size_t lines(const std::string& err, const std::string& what) {
  size_t n = 0;
  for (size_t p = err.find(what); p != std::string::npos; p = err.find(what, p + 1)) ++n;
  return n;
}

struct Bad {
  const char* name;
  C command;
  const char* line;
};

class Faults : public ::testing::TestWithParam<Bad> {};

TEST_P(Faults, SilenceTheVoiceWithOneLine) {
  const Bad& b = GetParam();
  calls() = Calls{};
  Rig rig;
  calls().samples[5] = {0x3C005622u, 0x80500000u, 0, 4000, 0, 0, 0};
  rig.macro(1, {cmd_h1(MAC_START_SAMPLE, 5, 0), b.command, count(0), wait(0xFFFF, false)});
  rig.macro(2, {count(0), wait(1, true), cmd(MAC_LOOP, 0, 0, 0, w1_h(0, 0xFFFF))});
  const uint32_t bad1 = uint32_t(rig.start(1)) & 0xFF, good = uint32_t(rig.start(2)) & 0xFF;
  const uint32_t bad2 = uint32_t(rig.start(1)) & 0xFF;
  const uint32_t hv = u32(HW_VOICE_OBJECTS) + bad1 * HW_VOICE_BYTES;
  put<uint8_t>(hv + HWV_STATE, 2);  // the bad voice's sample sounds already
  // The controller values (the voices' starts write only last notes).
  const uint8_t* values = guest_ptr<uint8_t>(inp_tables() + INP_MIDI_CTRL);
  const std::vector<uint8_t> block(values, values + INP_MIDI_LAST_NOTE);

  ::testing::internal::CaptureStderr();
  for (int f = 0; f < 10; ++f)
    for (uint32_t s : {bad1, good, bad2}) Rig::frames(s);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(lines(err, b.line), 1u) << err;
  EXPECT_EQ(lines(err, "[yelmo]"), 1u) << err;
  for (uint32_t s : {bad1, bad2}) {
    EXPECT_FALSE(running(s));
    EXPECT_EQ(local(s, 0), 0);  // nothing after the bad command ran
    EXPECT_FALSE(flags(s) & (SVF_SAMPLE_PENDING | SVF_SAMPLE_ON));
  }
  EXPECT_EQ(get<uint8_t>(hv + HWV_STATE), 0);  // silenced
  EXPECT_TRUE(running(good));
  EXPECT_GE(local(good, 0), 4);
  // Nothing was written past a table: the controller values are as they were.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), values));
}

const Bad kBad[] = {
    {"ControllerVariableWrite", cmd(MAC_VAR_SET, 1, 200, 0, w1_h(5, 0)), "macro controller 200"},
    {"ControllerVariableRead", cmd(MAC_VAR_ADD, 0, 1, 1, w1_b(134, 0, 0)), "macro controller 134"},
    {"ControllerCompare", cmd(MAC_IF_LESS, 0, 1, 1, w1_b(255)), "macro controller 255"},
    {"RouteController", cmd_h1(MAC_ROUTE_PAN, 140, 100, w1_b(0)), "macro controller 140"},
    {"Oscillator", cmd_h1(MAC_LFO, 2, 100), "macro oscillator 2"},
    {"GlobalVariable", cmd(MAC_SET_GLOBAL, 16, 1), "macro global variable 16"},
};
INSTANTIATE_TEST_SUITE_P(Macro, Faults, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<Bad>& i) { return std::string(i.param.name); });

TEST(MacroFaults, CommandAddressPastGuestMemoryIsNeverRead) {
  calls() = Calls{};
  Rig rig;
  // The last command of the RDRAM window: the next one would lie past it.
  const uint32_t last = 0x80000000u + PC_RDRAM_SIZE - 8;
  put<uint32_t>(last, cmd(MAC_NOP).w0);
  put<uint32_t>(last + 4, 0);
  calls().macros[1] = last;
  const uint32_t s = uint32_t(rig.start(1)) & 0xFF;
  ::testing::internal::CaptureStderr();
  Rig::frames(s, 3);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(err, "0x80800000"), 1u) << err;
  EXPECT_FALSE(running(s));
}

TEST(MacroFaults, UnknownCommandsAreSkippedWithOneLine) {
  calls() = Calls{};
  Rig rig;
  rig.macro(1, {cmd(33), count(0), cmd(MAC_NOP), cmd(127), cmd(0x80 | MAC_VAR_ADD_CONST, 0, 0, 0, w1_b(0) | 1u << 8),
                wait(0xFFFF, false)});
  const uint32_t s = uint32_t(rig.start(1)) & 0xFF;
  ::testing::internal::CaptureStderr();
  Rig::frames(s, 2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(err, "macro command 33"), 1u) << err;
  EXPECT_EQ(lines(err, "[yelmo]"), 1u) << err;
  EXPECT_TRUE(running(s));
  EXPECT_EQ(local(s, 0), 2);  // bit 7 of the opcode is ignored
}

TEST(MacroFaults, PitchOfNoFrequencyLeavesTheKey) {
  calls() = Calls{};
  Rig rig;
  calls().samples[5] = {0x3C000000u, 0x80500000u, 0, 4000, 0, 0, 0};  // a rate of 0
  rig.macro(1, {cmd(MAC_SET_PITCH, 0, 0), cmd_h1(MAC_START_SAMPLE, 5, 0), cmd(MAC_SET_PITCH, 0x44, 0xAC), count(0),
                wait(0xFFFF, false)});
  const uint32_t s = uint32_t(rig.start(1, 61)) & 0xFF;
  ::testing::internal::CaptureStderr();
  Rig::frames(s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(err, "set pitch"), 1u) << err;
  EXPECT_EQ(vf<uint16_t>(s, SV_KEY), 61);
  EXPECT_EQ(local(s, 0), 1);
}

}  // namespace
