/*
 * Checks the verifier, which examines a ROM on a worker thread. Tests hand it a path with
 * set_rom_path, which also stores the path in the config, and read the outcome through
 * rom_verifier_snapshot. Where timing matters, a GatedCheck replaces the real check, so that the
 * path can change while the first check is held. Settings are saved under a temporary
 * XDG_CONFIG_HOME.
 */
#include "launcher_rom_verifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/launcher_test_support.h"

namespace {

using namespace std::chrono_literals;

// A check that blocks on request until the test lets it go, and records which
// paths it was asked for.
struct GatedCheck {
  std::mutex mutex;
  std::condition_variable changed;
  // Stays true once released, so a check that starts later, such as the one for /second.z64,
  // passes straight through.
  bool open = false;
  std::vector<std::string> asked;

  RomCheckFunction function() {
    // `cancelled` is not consulted, so a superseded check still delivers a full result, and the
    // verifier itself has to drop it.
    return [this](const std::string& path, const std::function<bool()>& cancelled) {
      std::unique_lock<std::mutex> lock(mutex);
      asked.push_back(path);
      changed.notify_all();
      // Waiting gives up the mutex, which lets wait_asked and release take it meanwhile.
      changed.wait(lock, [this] { return open; });
      RomCheck c;
      c.path = path;
      c.status = RomStatus::Warning;
      c.message = "checked " + path;
      return c;
    };
  }
  void wait_asked(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return asked.size() >= n; }));
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Polls for up to 4000 * 5 ms = 20 s. On a timeout the latest snapshot is returned, so the
// caller's own expectation fails and shows the actual state.
RomCheck wait_for_status(RomVerifier* v, RomStatus want) {
  for (int i = 0; i < 4000; ++i) {
    RomCheck c = rom_verifier_snapshot(v);
    if (c.status == want) return c;
    std::this_thread::sleep_for(5ms);
  }
  return rom_verifier_snapshot(v);
}

class LauncherRomVerifier : public ::testing::Test {
 protected:
  void SetUp() override { set_env("XDG_CONFIG_HOME", (dir / "config").c_str()); }
  void TearDown() override {
    // Opened before the shutdown, so that a check still held at the gate can finish.
    gate.release();
    rom_verifier_shutdown(&verifier);
  }
  // set_rom_path must return while a check runs; a window thread that waited
  // here would freeze for a whole hash.
  void set_path_without_waiting(const std::string& path) {
    auto done = std::async(std::launch::async, [&] { set_rom_path(&verifier, &config, path); });
    if (done.wait_for(20s) != std::future_status::ready) {
      // The future from std::async waits for its task when destroyed. Without the release, leaving
      // this function would hang on the blocked call.
      gate.release();
      FAIL() << "set_rom_path waited for the running check";
    }
  }
  TempDir dir;
  // Declared before the verifier and so destroyed after it, because the check function keeps a
  // pointer to the gate.
  GatedCheck gate;
  RomVerifier verifier;
  LauncherConfig config;
};

TEST_F(LauncherRomVerifier, EmptyPathShowsThePromptAndStartsNoCheck) {
  set_rom_path(&verifier, &config, "");
  RomCheck c = rom_verifier_snapshot(&verifier);
  EXPECT_EQ(c.status, RomStatus::None);
  EXPECT_EQ(c.message, rom_prompt());
  EXPECT_FALSE(verifier.worker.joinable());
}

TEST_F(LauncherRomVerifier, RealCheckOfTheSyntheticImage) {
  set_rom_path(&verifier, &config, LAUNCHER_SYNTHETIC_ROM);
  EXPECT_EQ(config.rom_path, LAUNCHER_SYNTHETIC_ROM);
  EXPECT_EQ(load_config().rom_path, LAUNCHER_SYNTHETIC_ROM);  // saved at once
  RomCheck c = wait_for_status(&verifier, RomStatus::Verified);
  EXPECT_EQ(c.status, RomStatus::Verified);
  EXPECT_EQ(c.path, LAUNCHER_SYNTHETIC_ROM);
  EXPECT_STREQ(verifier.path_text, LAUNCHER_SYNTHETIC_ROM);
}

TEST_F(LauncherRomVerifier, TwoQuickChangesShowOnlyTheSecond) {
  verifier.check = gate.function();
  set_rom_path(&verifier, &config, "/first.z64");
  gate.wait_asked(1);
  EXPECT_EQ(rom_verifier_snapshot(&verifier).status, RomStatus::Verifying);
  EXPECT_EQ(rom_verifier_snapshot(&verifier).message, "Verifying ROM (computing MD5)...");
  set_path_without_waiting("/second.z64");
  EXPECT_EQ(rom_verifier_snapshot(&verifier).path, "/second.z64");
  gate.release();
  RomCheck c = wait_for_status(&verifier, RomStatus::Warning);
  EXPECT_EQ(c.message, "checked /second.z64");
  // The first result, finished after the change, was dropped.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rom_verifier_snapshot(&verifier).message, "checked /second.z64");
}

TEST_F(LauncherRomVerifier, ClearingThePathDuringACheckKeepsThePrompt) {
  verifier.check = gate.function();
  set_rom_path(&verifier, &config, "/first.z64");
  gate.wait_asked(1);
  set_path_without_waiting("");
  gate.release();
  // Gives the late result for /first.z64 time to arrive; it must not replace the prompt.
  std::this_thread::sleep_for(100ms);
  RomCheck c = rom_verifier_snapshot(&verifier);
  EXPECT_EQ(c.status, RomStatus::None);
  EXPECT_EQ(c.message, rom_prompt());
  EXPECT_EQ(config.rom_path, "");
}

TEST_F(LauncherRomVerifier, PathWithALineBreakIsRefusedAndNotRemembered) {
  set_rom_path(&verifier, &config, "/good.z64");
  // Written to the config as it is, this path would add a second line that turns close_on_launch
  // off.
  set_rom_path(&verifier, &config, "/evil.z64\nclose_on_launch=0");
  RomCheck c = rom_verifier_snapshot(&verifier);
  EXPECT_EQ(c.status, RomStatus::Error);
  EXPECT_EQ(c.message, kRomPathLineBreakMessage);
  EXPECT_EQ(config.rom_path, "/good.z64");
  LauncherConfig saved = load_config();
  EXPECT_EQ(saved.rom_path, "/good.z64");
  EXPECT_TRUE(saved.close_on_launch);
}

TEST_F(LauncherRomVerifier, LongPathShowsCutButIsUsedWhole) {
  // 1 + 1500 + 4 = 1505 characters, of which the display text holds the first 1023. No such file
  // exists, so the check ends in Error, but with the whole path.
  std::string path = "/" + std::string(1500, 'p') + ".z64";
  set_rom_path(&verifier, &config, path);
  EXPECT_EQ(std::string(verifier.path_text), path.substr(0, 1023));
  EXPECT_EQ(config.rom_path, path);
  EXPECT_EQ(wait_for_status(&verifier, RomStatus::Error).path, path);
}

}  // namespace
