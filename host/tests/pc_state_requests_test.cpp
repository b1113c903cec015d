// State requests before save states exist: the file checks they already
// make, and the hook record kept for the state loader.
#include "support/host_test_support.h"
#include "pc_interactive.h"
#include "pc_state_requests_stub.h"
#include "plat_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::string load_report(const std::string& path, int slot) {
  CaptureStderr();
  pc_state_request_load(path.c_str(), slot);
  return GetCapturedStderr();
}

TEST(StateRequests, LoadReportsMissingAndUnknownFiles) {
  const std::string dir = host_test_temp_dir();
  std::ofstream(dir + "/junk.ck") << "NOTASAVE and more";
  std::ofstream(dir + "/short.ck") << "QV";
  struct Case {
    std::string file;
    int slot;
    const char* want;
  };
  const Case cases[] = {
      {"missing.ck", -1, "[pc_savestate] ERROR: Load failed: not found\n"},
      {"missing.ck", 3, "[pc_savestate] ERROR: Load Slot 3 failed: not found\n"},
      {"junk.ck", -1, "[pc_savestate] ERROR: Load failed: unrecognized save format\n"},
      {"short.ck", 9, "[pc_savestate] ERROR: Load Slot 9 failed: unrecognized save format\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(load_report(dir + "/" + c.file, c.slot), c.want) << c.file;
  EXPECT_EQ(load_report("", 2), "");
  CaptureStderr();
  pc_state_request_load(nullptr, -1);
  pc_state_request_save("", 1);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(pc_state_request_pending(), 0);
}

// A FIFO or a folder named as the state file is refused at once (opening a
// FIFO for reading would wait for a writer for ever), as is a file larger
// than any state.
TEST(StateRequests, LoadRefusesWhatIsNoRegularFileOrTooLarge) {
  const std::string dir = host_test_temp_dir();
  ASSERT_EQ(mkfifo((dir + "/fifo.ck").c_str(), 0600), 0);
  {
    std::ofstream big(dir + "/big.ck");
    big << "QVPCSTAT";
  }
  ASSERT_EQ(truncate((dir + "/big.ck").c_str(), off_t(kPlatStateFileMaxBytes) + 1), 0);
  EXPECT_EQ(load_report(dir + "/fifo.ck", -1), "[pc_savestate] ERROR: Load failed: not a regular file\n");
  EXPECT_EQ(load_report(dir, 4), "[pc_savestate] ERROR: Load Slot 4 failed: not a regular file\n");
  EXPECT_EQ(load_report(dir + "/big.ck", -1), "[pc_savestate] ERROR: Load failed: larger than " +
                                                   std::to_string(kPlatStateFileMaxBytes) + " bytes\n");
}

TEST(StateRequests, HooksAreCopiedAndClearedByNull) {
  static int post_loads = 0;
  PcSavestateHooks hooks{};
  hooks.boot_get_ram_bytes = [] { return 0x800000u; };
  hooks.boot_post_load_hook = [] { ++post_loads; };
  pc_savestate_register_hooks(&hooks);
  hooks.boot_get_ram_bytes = nullptr;  // the caller's record may change afterwards
  PcSavestateHooks kept = pc_savestate_registered_hooks();
  ASSERT_NE(kept.boot_get_ram_bytes, nullptr);
  EXPECT_EQ(kept.boot_get_ram_bytes(), 0x800000u);
  kept.boot_post_load_hook();
  EXPECT_EQ(post_loads, 1);
  pc_savestate_register_hooks(nullptr);
  kept = pc_savestate_registered_hooks();
  EXPECT_EQ(kept.boot_get_ram_bytes, nullptr);
  EXPECT_EQ(kept.boot_post_load_hook, nullptr);
}

}  // namespace
