#include "launcher_child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "support/launcher_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LauncherChildEnvironment, RemovesAndSetsIgnoringCase) {
  // The removal list names the variables in upper case, yet sdl_videodriver and Sdl_Video_Driver
  // must go too. An entry that starts with '=' or has no '=' passes through untouched, and
  // KEEP=a=b keeps its second '='.
  std::vector<std::string> inherited = {"PATH=/bin",        "SDL_VIDEODRIVER=x11", "=C:=C:\\hidden", "sdl_videodriver=w",
                                        "Sdl_Video_Driver=x", "NOEQUALS",          "KEEP=a=b",      "MODE=old"};
  std::vector<std::string> got =
      child_environment(inherited, {{"MODE", "new"}, {"EXTRA", ""}}, {"SDL_VIDEODRIVER", "SDL_VIDEO_DRIVER"});
  std::vector<std::string> want = {"PATH=/bin", "=C:=C:\\hidden", "NOEQUALS", "KEEP=a=b", "MODE=new", "EXTRA="};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(child_environment({}, {}, {"X"}).empty());
}

TEST(LauncherChildArguments, TheGameGetsThreeArguments) {
  // The space in the path needs no quoting, as each list element reaches the game as one argument.
  std::vector<std::string> want = {"--interactive", "--seconds=0", "--rom=/roms/my game.z64"};
  EXPECT_EQ(game_arguments("/roms/my game.z64"), want);
}

// The folder where the fake game lives, as find_game_binary would report it.
class LauncherChild : public ::testing::Test {
 protected:
  void SetUp() override {
    // launcher_play saves the settings, so they are pointed into the temporary folder and the
    // user's own file stays untouched.
    set_env("XDG_CONFIG_HOME", (dir / "config").c_str());
    make_dirs(dir / "game");
    fs::copy_file(LAUNCHER_TEST_CHILD, dir / "game/dovrun");
    game = find_game_binary(dir / "game");
    // A fatal failure here keeps the test body from running, so no test starts a game that was not
    // found.
    ASSERT_EQ(game.exe, fs::canonical(dir / "game/dovrun").string());
    config.rom_path = "/roms/a b.z64";
    config.close_on_launch = false;
    // Any value but pc_port will do: it makes the change by launcher_play visible.
    config.last_mode = "other";
    set_env("LAUNCHER_CHILD_EXIT", nullptr);
    set_env("LAUNCHER_CHILD_SIGNAL", nullptr);
    set_env("LAUNCHER_CHILD_HOLD", nullptr);
  }
  void TearDown() override {
    if (child.running) {
      write_text_file(dir / "release", "");
      wait_end();
    }
  }
  // Polls for about 10 s at most (2000 rounds of 5 ms). The assertion at the end returns only from
  // this helper, so the calling test goes on to its next line.
  void wait_end() {
    for (int i = 0; i < 2000 && child.running; ++i) {
      launcher_poll_child(&child, &status);
      if (child.running) std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(child.running);
  }
  std::string log() { return read_text_file(game.folder + "/pcport_stderr.log"); }

  TempDir dir;
  GameBinary game;
  LauncherConfig config;
  ChildProcess child;
  LaunchStatus status;
};

TEST_F(LauncherChild, PlayStartsTheGameAsTheLauncherPromises) {
  set_env("SDL_VIDEODRIVER", "wayland");
  set_env("sdl_video_driver", "wayland");
  set_env("LAUNCHER_TEST_MARK", "kept");
  // The hold keeps the game alive until the release file exists, so the checks of child.running
  // below do not race with its exit.
  set_env("LAUNCHER_CHILD_HOLD", (dir / "release").c_str());
  // The return value says whether the launcher should close. It is false both for a good start
  // with close_on_launch off and for a failed start, so status.error has to tell them apart.
  ASSERT_FALSE(launcher_play(&config, game, &child, &status));
  set_env("SDL_VIDEODRIVER", nullptr);
  set_env("sdl_video_driver", nullptr);
  EXPECT_EQ(status.text, "Running PC Port...");
  EXPECT_FALSE(status.error);
  EXPECT_TRUE(child.running);
  EXPECT_EQ(load_config().last_mode, "pc_port");  // remembered before the start
  EXPECT_EQ(config.last_mode, "pc_port");

  launcher_poll_child(&child, &status);
  EXPECT_TRUE(child.running);  // held: the poll does not wait
  write_text_file(dir / "release", "");
  wait_end();
  EXPECT_EQ(status.text, "PC Port exited cleanly.");
  EXPECT_FALSE(status.error);

  std::string text = log();
  // One search string with its line breaks checks the order too, and that nothing stands between
  // the arguments.
  EXPECT_NE(text.find("arg=" + game.exe + "\narg=--interactive\narg=--seconds=0\narg=--rom=/roms/a b.z64\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("cwd=" + game.folder + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("env=LAUNCHER_TEST_MARK=kept\n"), std::string::npos);
  EXPECT_NE(text.find("env=XDG_CONFIG_HOME="), std::string::npos);
  for (const char* gone : {"env=SDL_VIDEODRIVER=", "env=sdl_video_driver=", "env=SDL_VIDEO_DRIVER="})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  EXPECT_EQ(text.find("stdout line"), std::string::npos);  // standard output goes nowhere
}

TEST_F(LauncherChild, EachStartTruncatesTheLog) {
  // The marker sits behind 100000 bytes, so a start that wrote over the old log without truncating
  // it would leave the marker in place.
  write_text_file(game.folder + "/pcport_stderr.log", std::string(100000, 'o') + "OLD RUN\n");
  ASSERT_FALSE(launcher_play(&config, game, &child, &status));
  wait_end();
  EXPECT_EQ(log().find("OLD RUN"), std::string::npos);
  EXPECT_EQ(log().rfind("arg=", 0), 0u);
}

TEST_F(LauncherChild, ExitTexts) {
  // The log path appears only in the error texts. 255 is the largest status an exit can report, as
  // only its low 8 bits are kept. The signal's description comes from strsignal, since its wording
  // belongs to the C library.
  struct {
    const char* exit_code;
    const char* signal;
    std::string want;
    bool error;
  } cases[] = {
      {"0", nullptr, "PC Port exited cleanly.", false},
      {"3", nullptr, "PC Port exited with code 3 (see " + game.folder + "/pcport_stderr.log)", true},
      {"255", nullptr, "PC Port exited with code 255 (see " + game.folder + "/pcport_stderr.log)", true},
      {nullptr, "11",
       "PC Port was ended by signal 11 (" + std::string(strsignal(SIGSEGV)) + ") (see " + game.folder +
           "/pcport_stderr.log)",
       true},
  };
  for (const auto& c : cases) {
    set_env("LAUNCHER_CHILD_EXIT", c.exit_code);
    set_env("LAUNCHER_CHILD_SIGNAL", c.signal);
    ASSERT_FALSE(launcher_play(&config, game, &child, &status));
    wait_end();
    EXPECT_EQ(status.text, c.want);
    EXPECT_EQ(status.error, c.error);
  }
}

TEST_F(LauncherChild, CloseOnLaunchLetsGoOfTheGame) {
  config.close_on_launch = true;
  set_env("LAUNCHER_CHILD_HOLD", (dir / "release").c_str());
  EXPECT_TRUE(launcher_play(&config, game, &child, &status));
  EXPECT_FALSE(child.running);
  // With the process let go there is nothing left to poll, and TearDown skips it because running
  // is false. The test therefore writes the release file itself.
  EXPECT_EQ(child.process.pid, 0);
  EXPECT_EQ(status.text, "");
  // The game goes on without the launcher.
  write_text_file(dir / "release", "");
  for (int i = 0; i < 400 && log().find("cwd=") == std::string::npos; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_NE(log().find("arg=--interactive"), std::string::npos);
}

TEST_F(LauncherChild, FailuresToStartKeepTheLauncherOpen) {
  // A good start would return true with this setting, so the false results below prove that a
  // failure overrides it.
  config.close_on_launch = true;
  // The log cannot be created: a folder stands in its place (file modes do
  // not stop root, so a read-only folder would not show it).
  make_dirs(game.folder + "/pcport_stderr.log");
  EXPECT_FALSE(launcher_play(&config, game, &child, &status));
  EXPECT_EQ(status.text, "Failed to open log file: " + game.folder + "/pcport_stderr.log");
  EXPECT_TRUE(status.error);
  EXPECT_FALSE(child.running);
  EXPECT_EQ(load_config().last_mode, "pc_port");

  // With the folder gone the log can be opened, so the second failure comes from starting the game
  // itself.
  fs::remove(game.folder + "/pcport_stderr.log");
  GameBinary gone = game;
  fs::remove(game.exe);
  EXPECT_FALSE(launcher_play(&config, gone, &child, &status));
  EXPECT_EQ(status.text, "posix_spawn failed (error 2: " + std::string(strerror(ENOENT)) + ") for " + game.exe);
  EXPECT_TRUE(status.error);
  EXPECT_FALSE(child.running);
}

TEST_F(LauncherChild, ReadOnlyGameFolderCannotTakeTheLog) {
  if (geteuid() == 0) GTEST_SKIP() << "file modes do not stop root";
  // The folder can still be entered but takes no new file. Write permission returns before the
  // checks, so the temporary folder can be removed.
  fs::permissions(game.folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(launcher_play(&config, game, &child, &status));
  fs::permissions(game.folder, fs::perms::owner_all);
  EXPECT_EQ(status.text, "Failed to open log file: " + game.folder + "/pcport_stderr.log");
  EXPECT_FALSE(child.running);
}

TEST(LauncherGameBinary, CandidatesInOrder) {
  // Paths are relative to top/up, and the launcher's folder is up/app. Where a row has two
  // candidates the one earlier in the search order must win, however they are listed:
  // app/pc_port/dovrun beats app/dovrun, and build_win beats build_interactive. The last row holds
  // two files that are no candidates at all.
  struct {
    std::vector<const char*> present;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{"app/dovrun"}, "app/dovrun"},
      {{"app/dovrun", "app/pc_port/dovrun"}, "app/pc_port/dovrun"},
      {{"app/pc_port/build_interactive/dovrun", "app/pc_port/build_win/dovrun"}, "app/pc_port/build_win/dovrun"},
      {{"pc_port/dovrun", "app/pc_port/build_interactive/dovrun"}, "app/pc_port/build_interactive/dovrun"},
      {{"pc_port/build_interactive/dovrun", "pc_port/dovrun"}, "pc_port/dovrun"},
      {{"pc_port/build_interactive/dovrun", "pc_port/build_win/dovrun"}, "pc_port/build_win/dovrun"},
      {{"pc_port/build_interactive/dovrun"}, "pc_port/build_interactive/dovrun"},
      {{"../pc_port/build_interactive/dovrun", "../pc_port/build_win/dovrun"}, "../pc_port/build_win/dovrun"},
      {{"../pc_port/build_interactive/dovrun"}, "../pc_port/build_interactive/dovrun"},
      {{"app/dovrun.exe", "../pc_port/dovrun"}, ""},
  };
  for (const auto& c : cases) {
    TempDir top;
    // The extra level "up" keeps the rows with ../pc_port inside this temporary folder.
    make_dirs(top / "up/app");
    for (const char* p : c.present) {
      fs::path file = top / (std::string("up/") + p);
      make_dirs(file.parent_path().string());
      write_text_file(file.string(), "");
    }
    GameBinary got = find_game_binary(top / "up/app");
    // canonical removes the ".." so the paths compare equal. It throws on a missing file, so it is
    // called only when a row expects a find.
    std::string want = *c.want ? fs::canonical(top / (std::string("up/") + c.want)).string() : "";
    EXPECT_EQ(got.exe, want) << c.want;
    EXPECT_EQ(got.folder, *c.want ? fs::path(want).parent_path().string() : "");
  }
}

TEST(LauncherGameBinary, AFolderNamedLikeTheGameDoesNotCount) {
  TempDir top;
  make_dirs(top / "app/dovrun");
  EXPECT_EQ(find_game_binary(top / "app").exe, "");
}

// The build links the game beside the launcher, where the search finds it.
TEST(LauncherGameBinary, TheBuildPutsTheGameBesideTheLauncher) {
  GameBinary got = find_game_binary(LAUNCHER_BUILD_DIR);
  ASSERT_FALSE(got.exe.empty());
  // exe is a canonical path, so if the build's entry is a symbolic link, its target must bear this
  // name too.
  EXPECT_EQ(fs::path(got.exe).filename(), "dovrun");
  EXPECT_EQ(got.exe, fs::canonical(std::string(LAUNCHER_BUILD_DIR) + "/dovrun").string());
}

}  // namespace
