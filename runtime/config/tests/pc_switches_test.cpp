// The switch reader: each rule of the list on the texts a user may give, the
// read-once switches keeping their first text, and the read-each ones not.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pc_switches.h"

namespace {

// Runs `body` in a child process, where no switch has been read yet; its
// return value (0..255) is the child's exit status.
int in_fresh_process(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(PcSwitches, EachRuleReadsTheTextsAsItSays) {
  struct Case {
    PcSwitch sw;
    const char* value;  // null: unset
    bool on;
  };
  const Case cases[] = {
      // a value to parse: on when set and not empty
      {PcSwitch::QAVO_PAD_SCRIPT, nullptr, false},
      {PcSwitch::QAVO_PAD_SCRIPT, "", false},
      {PcSwitch::QAVO_PAD_SCRIPT, "0", true},
      // on when set, whatever the value
      {PcSwitch::QAVO_NO_TEXT_MIRROR, nullptr, false},
      {PcSwitch::QAVO_NO_TEXT_MIRROR, "", true},
      {PcSwitch::QAVO_NO_TEXT_MIRROR, "0", true},
      // starts with "1"
      {PcSwitch::QAVO_REALTIME, nullptr, false},
      {PcSwitch::QAVO_REALTIME, "1", true},
      {PcSwitch::QAVO_REALTIME, "10", true},
      {PcSwitch::QAVO_REALTIME, "yes", false},
      {PcSwitch::QAVO_REALTIME, "", false},
      // exactly "1"
      {PcSwitch::QAVO_TOK_TRACE, "1", true},
      {PcSwitch::QAVO_TOK_TRACE, "10", false},
      {PcSwitch::QAVO_TOK_TRACE, nullptr, false},
      // on unless it starts with "0"
      {PcSwitch::QAVO_TICK_TOKEN, nullptr, true},
      {PcSwitch::QAVO_TICK_TOKEN, "", true},
      {PcSwitch::QAVO_TICK_TOKEN, "0", false},
      {PcSwitch::QAVO_TICK_TOKEN, "00", false},
      {PcSwitch::QAVO_TICK_TOKEN, "off", true},
      // on unless exactly "0"
      {PcSwitch::QAVO_AI_REGSTAMP, nullptr, true},
      {PcSwitch::QAVO_AI_REGSTAMP, "0", false},
      {PcSwitch::QAVO_AI_REGSTAMP, "00", true},
      // set, not empty, not starting with "0"
      {PcSwitch::PC_PARKTRACE, nullptr, false},
      {PcSwitch::PC_PARKTRACE, "", false},
      {PcSwitch::PC_PARKTRACE, "0", false},
      {PcSwitch::PC_PARKTRACE, "2", true},
  };
  for (const Case& c : cases) {
    const char* name = pc_switch_info(c.sw).name;
    const int on = in_fresh_process([&] {
      if (c.value) {
        setenv(name, c.value, 1);
      } else {
        unsetenv(name);
      }
      return pc_switch_on(c.sw) ? 1 : 0;
    });
    EXPECT_EQ(on, c.on ? 1 : 0) << name << "=" << (c.value ? c.value : "(unset)");
  }
}

TEST(PcSwitches, AReadOnceSwitchKeepsItsFirstText) {
  setenv("QAVO_STOMP_SB", "0x80000000", 1);
  const char* first = pc_switch_text(PcSwitch::QAVO_STOMP_SB);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "0x80000000");
  setenv("QAVO_STOMP_SB", "0x80001000", 1);
  EXPECT_STREQ(pc_switch_text(PcSwitch::QAVO_STOMP_SB), "0x80000000");
  unsetenv("QAVO_STOMP_SB");
  EXPECT_STREQ(pc_switch_text(PcSwitch::QAVO_STOMP_SB), "0x80000000");

  // Unset at its first query stays unset.
  unsetenv("QAVO_STOMP_US");
  EXPECT_EQ(pc_switch_text(PcSwitch::QAVO_STOMP_US), nullptr);
  setenv("QAVO_STOMP_US", "5", 1);
  EXPECT_EQ(pc_switch_text(PcSwitch::QAVO_STOMP_US), nullptr);
}

TEST(PcSwitches, ASwitchTheProgramWritesIsReadAtEveryQuery) {
  ASSERT_EQ(pc_switch_info(PcSwitch::QAVO_VERBOSE).read, PC_SWITCH_EACH);
  setenv("QAVO_VERBOSE", "1", 1);
  EXPECT_TRUE(pc_switch_on(PcSwitch::QAVO_VERBOSE));
  setenv("QAVO_VERBOSE", "0", 1);
  EXPECT_FALSE(pc_switch_on(PcSwitch::QAVO_VERBOSE));
  unsetenv("QAVO_VERBOSE");
  EXPECT_EQ(pc_switch_text(PcSwitch::QAVO_VERBOSE), nullptr);
}

TEST(PcSwitches, ThreadsRacingToTheFirstReadAllSeeOneText) {
  setenv("QAVO_REVOKE_MODE", "episode", 1);
  std::vector<const char*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = pc_switch_text(PcSwitch::QAVO_REVOKE_MODE); });
  for (std::thread& t : threads) t.join();
  for (const char* text : seen) {
    ASSERT_EQ(text, seen[0]);
    EXPECT_STREQ(text, "episode");
  }
}

}  // namespace
