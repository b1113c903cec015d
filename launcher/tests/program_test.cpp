// The dovlaunch program itself: it starts, finds the game the build put
// beside it, remembers a ROM it finds, and ends normally when asked to quit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "launcher_config.h"
#include "support/launcher_test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

TEST(LauncherProgram, StartsRemembersAndQuits) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (tools/test.sh starts one)";
  TempDir dir;
  set_env("XDG_CONFIG_HOME", (dir / "config").c_str());
  std::string exe = std::string(LAUNCHER_BUILD_DIR) + "/dovlaunch";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);

  // The start-up check is saved at once, whatever it found.
  std::string cfg = dir / "config/dovlaunch/launcher.cfg";
  for (int i = 0; i < 2000 && !std::filesystem::exists(cfg); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(std::filesystem::exists(cfg));
  std::this_thread::sleep_for(200ms);  // a few frames
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "dovlaunch ended by itself";
  kill(pid, SIGTERM);  // SDL turns it into a quit request, like closing the window
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  LauncherConfig saved = load_config_from(cfg);
  EXPECT_EQ(saved.last_mode, "pc_port");
  EXPECT_TRUE(saved.close_on_launch);
}

// A FIFO where the settings file belongs is not waited on: the window opens
// and the start-up save puts a settings file in its place.
TEST(LauncherProgram, AFifoAsTheSettingsFileDoesNotHoldItUp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (tools/test.sh starts one)";
  TempDir dir;
  set_env("XDG_CONFIG_HOME", (dir / "config").c_str());
  make_dirs(dir / "config/dovlaunch");
  const std::string cfg = dir / "config/dovlaunch/launcher.cfg";
  ASSERT_EQ(mkfifo(cfg.c_str(), 0600), 0);
  std::string exe = std::string(LAUNCHER_BUILD_DIR) + "/dovlaunch";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  for (int i = 0; i < 2000 && !std::filesystem::is_regular_file(cfg); ++i) std::this_thread::sleep_for(5ms);
  const bool saved = std::filesystem::is_regular_file(cfg);
  kill(pid, saved ? SIGTERM : SIGKILL);  // a launcher stuck on the FIFO ends too
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(saved) << "dovlaunch never got to its start-up save";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(load_config_from(cfg).last_mode, "pc_port");
}

TEST(LauncherProgram, WithoutAVideoSystemItSaysSoAndEndsWithStatusOne) {
  TempDir dir;
  std::string exe = std::string(LAUNCHER_BUILD_DIR) + "/dovlaunch";
  std::string err_path = dir / "stderr.txt";
  std::string config = "XDG_CONFIG_HOME=" + (dir / "config");
  char* argv[] = {exe.data(), nullptr};
  std::string driver = "SDL_VIDEO_DRIVER=x11";
  char* envp[] = {driver.data(), config.data(), nullptr};  // no display to reach
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_text_file(err_path).rfind("SDL_Init failed: ", 0), 0u) << read_text_file(err_path);
}

}  // namespace
