// dovrun's interactive start-up as a separate program: under a private X
// server the front end arms and a quit event ends the run with status 0;
// without a display the game window cannot open and start-up ends.
#include "support/host_test_support.h"
#include "elf32_describe.h"
#include "elf32_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kArmed = "[pc-interactive] ARMED single-window mode";
const std::string kRefused = "[pc-interactive] init refused; continuing headless (script input still live)\n";
const std::string kQuit = "[pc-interactive] quit requested at vi=";
const std::string kGfxRefused = "[boot] gfx init FAILED\n";

struct TempDir {
  fs::path dir = host_test_temp_dir();
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // SDL turns SIGINT into a quit event only where the signal has its
  // default action, which a parent may have changed (a background shell job
  // ignores it).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// A private X server for one test; Xvfb picks a free display and writes its
// number to the pipe it is given.
class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* path = std::getenv("PATH");
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x720x24", "-nolisten", "tcp"},
                 {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, &fa);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && poll(&p, 1, 5000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct RunResult {
  bool exited = false;
  int status = -1;
  std::string err;
};

// Runs a program with a private data folder and no configuration file. With
// a display, once `quit_when` shows on its standard error the program gets
// SIGINT, which SDL turns into a quit event in its queue, as for a user's
// Ctrl+C in the terminal.
RunResult run_program(const std::string& exe, std::vector<std::string> args, const std::string& display,
                      const std::string& quit_when = "") {
  TempDir data;
  std::vector<std::string> env = {"XDG_DATA_HOME=" + data.dir.string(), "HOME=" + data.dir.string(),
                                  "QAVO_PC_CONFIG=off", "SDL_VIDEO_DRIVER=x11", "SDL_AUDIO_DRIVER=dummy"};
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  args.insert(args.begin(), exe);

  const std::string err = (data.dir / "stderr.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = spawn(args, env, &fa);
  posix_spawn_file_actions_destroy(&fa);
  RunResult r;
  if (pid <= 0) return r;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool quit_sent = false;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.err = host_test_file_text(err) + "\n(killed: no end within 30 s)";
      return r;
    }
    if (!quit_when.empty() && !quit_sent && host_test_file_text(err).find(quit_when) != std::string::npos) {
      kill(pid, SIGINT);
      quit_sent = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.exited = WIFEXITED(status);
  r.status = r.exited ? WEXITSTATUS(status) : -1;
  r.err = host_test_file_text(err);
  return r;
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A game image with one function and no boot entry: dovrun starts up,
// finds nothing to run and shuts down.
std::string write_bare_game_image(const fs::path& dir) {
  Elf32Image image;
  std::string error;
  EXPECT_TRUE(elf32_parse_description("entry 0x40000400\ncode .main.text 0x40000400 u32:0x03e00008 u32:0\n"
                                      "symbol game_fn 0x40000400 8 func global\n",
                                      &image, &error))
      << error;
  const std::string path = (dir / "game.elf").string();
  EXPECT_TRUE(elf32_write_file(image, path, &error)) << error;
  return path;
}

}  // namespace

#ifdef DOVRUN
TEST(DovrunInteractive, FrontEndArmsUnderXAndStartUpEndsWithoutADisplay) {
  PrivateXServer x;
  if (x.display().empty()) {
    if (host_test_display_required()) FAIL() << "Xvfb could not be started";
    GTEST_SKIP() << "Xvfb could not be started";
  }
  TempDir dir;
  const std::string elf = "--elf=" + write_bare_game_image(dir.dir);
  struct Case {
    const char* what;
    std::string display;
    int status;
    std::vector<std::string> present, absent;
  };
  // The game window needs the display: without one the renderer cannot be
  // set up and start-up ends.
  const Case cases[] = {
      {"X display", x.display(), 0,
       {kArmed, " driver=x11 gamepad=(none) audio=1 gain=100% fullscreen_env=0\n",
        "[pc-interactive] shutdown overlay_frames=0 "},
       {kRefused}},
      {"no display", "", 1, {"[pc-interactive] SDL_InitSubSystem REFUSED err=", kRefused, kGfxRefused},
       {kArmed, "shutdown overlay"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run_program(DOVRUN, {elf, "--interactive", "--frames=60"}, c.display);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& text : c.present) EXPECT_TRUE(has(r.err, text)) << "missing: " << text << "\n" << r.err;
    for (const std::string& text : c.absent) EXPECT_FALSE(has(r.err, text)) << "unwanted: " << text << "\n" << r.err;
  }
}
#endif

#ifdef DOVRUN_FAKEGAME
// The fake game keeps the driver loop running, so a quit has something to end.
TEST(DovrunFakegameInteractive, QuitEventEndsTheRunAndNoDisplayEndsStartUp) {
  PrivateXServer x;
  if (x.display().empty()) {
    if (host_test_display_required()) FAIL() << "Xvfb could not be started";
    GTEST_SKIP() << "Xvfb could not be started";
  }
  // The clock line comes after the front end's start; from then on only the
  // quit can end a run this long.
  const RunResult windowed =
      run_program(DOVRUN_FAKEGAME, {"--interactive", "--frames=100000000"}, x.display(), "[tick] ");
  // Neither line means start-up never reached the front end: that is a fault.
  ASSERT_TRUE(has(windowed.err, kArmed) || has(windowed.err, kRefused))
      << "start-up did not start the front end\n" << windowed.err;
  EXPECT_TRUE(has(windowed.err, kArmed)) << windowed.err;
  EXPECT_TRUE(has(windowed.err, kQuit)) << windowed.err;
  EXPECT_TRUE(windowed.exited) << windowed.err;
  EXPECT_EQ(windowed.status, 0) << windowed.err;

  const RunResult headless = run_program(DOVRUN_FAKEGAME, {"--interactive", "--frames=30"}, "");
  EXPECT_TRUE(has(headless.err, kRefused)) << headless.err;
  EXPECT_FALSE(has(headless.err, kArmed)) << headless.err;
  EXPECT_TRUE(has(headless.err, kGfxRefused)) << headless.err;
  EXPECT_TRUE(headless.exited) << headless.err;
  EXPECT_EQ(headless.status, 1) << headless.err;
}
#endif
