// Environment export and the microsecond clock of start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "boot_env.h"
#include "pc_config_file.h"
#include "plat_time.h"

// The name has 15 characters, so a value of 1007 still fits and one of 1008 is refused whole, not
// cut. An empty value must create the variable, not remove it.
TEST(BootEnv, SetenvFitsNameAndValueIn1022Characters) {
  const std::string name = "DOV_TEST_SETENV";
  struct Case {
    size_t value_len;
    bool taken;
  };
  for (Case c : {Case{1022 - name.size(), true}, Case{1023 - name.size(), false}, Case{0, true}}) {
    SCOPED_TRACE(c.value_len);
    // Cleared for each case; otherwise the refused value would find the one stored by the case
    // before.
    unsetenv(name.c_str());
    const std::string value(c.value_len, 'v');
    pc_boot_setenv(name.c_str(), value.c_str());
    const char* got = std::getenv(name.c_str());
    if (c.taken) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), value);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
}

TEST(BootEnv, ConfigExportOnlyWhenNotDefaultAndNotSet) {
  // Values inherited from the shell would count as the user's own and hide what the export does.
  for (const char* v : {"QAVO_PC_FULLSCREEN", "QAVO_AUDIO_GAIN", "QAVO_AUDIO_MUTE"}) unsetenv(v);
  PcConfig cfg;
  pc_config_set_defaults(&cfg);
  boot_export_config_env(&cfg);
  EXPECT_EQ(std::getenv("QAVO_PC_FULLSCREEN"), nullptr);
  EXPECT_EQ(std::getenv("QAVO_AUDIO_GAIN"), nullptr);
  EXPECT_EQ(std::getenv("QAVO_AUDIO_MUTE"), nullptr);

  cfg.fullscreen = 1;
  // Volume 0 differs from the default, so it must be exported as "0" and not be mistaken for
  // unset.
  cfg.audio_volume = 0;
  cfg.audio_mute = 1;
  setenv("QAVO_AUDIO_MUTE", "0", 1);  // the user's own value stays
  boot_export_config_env(&cfg);
  ASSERT_NE(std::getenv("QAVO_PC_FULLSCREEN"), nullptr);
  EXPECT_STREQ(std::getenv("QAVO_PC_FULLSCREEN"), "1");
  ASSERT_NE(std::getenv("QAVO_AUDIO_GAIN"), nullptr);
  EXPECT_STREQ(std::getenv("QAVO_AUDIO_GAIN"), "0");
  EXPECT_STREQ(std::getenv("QAVO_AUDIO_MUTE"), "0");
}

// The reading is bracketed by two others. All three are cut down to whole microseconds, which
// keeps their order, so the bounds need no tolerance.
TEST(BootEnv, NowUsFollowsTheMonotonicClock) {
  PlatTime before = plat_time_monotonic();
  uint64_t us = pc_hle_now_us();
  PlatTime after = plat_time_monotonic();
  const uint64_t lo = static_cast<uint64_t>(before.sec) * 1000000u + static_cast<uint64_t>(before.nsec) / 1000u;
  const uint64_t hi = static_cast<uint64_t>(after.sec) * 1000000u + static_cast<uint64_t>(after.nsec) / 1000u;
  EXPECT_GE(us, lo);
  EXPECT_LE(us, hi);
}
