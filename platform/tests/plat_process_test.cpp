#include "plat_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

PlatExit wait_end(PlatProcess* p) {
  PlatExit e;
  for (int i = 0; i < 2000; ++i) {
    e = plat_process_poll(p);
    if (e.kind != PlatExitKind::Running) break;
    std::this_thread::sleep_for(5ms);
  }
  return e;
}

TEST(PlatProcess, ExitCodesAndSignals) {
  struct {
    const char* exe;
    std::vector<std::string> args;
    PlatExitKind kind;
    int code;
  } cases[] = {
      {"/bin/true", {}, PlatExitKind::Exited, 0},
      {"/bin/false", {}, PlatExitKind::Exited, 1},
      {"/bin/sleep", {"30"}, PlatExitKind::Signalled, SIGKILL},
  };
  for (const auto& c : cases) {
    PlatSpawnRequest r;
    r.exe = c.exe;
    r.args = c.args;
    PlatProcess p;
    unsigned long error = 0;
    ASSERT_TRUE(plat_spawn(r, &p, &error)) << c.exe << " " << error;
    ASSERT_GT(p.pid, 0);
    if (c.kind == PlatExitKind::Signalled) {
      EXPECT_EQ(plat_process_poll(&p).kind, PlatExitKind::Running);
      kill(pid_t(p.pid), SIGKILL);
    }
    PlatExit e = wait_end(&p);
    EXPECT_EQ(e.kind, c.kind) << c.exe;
    EXPECT_EQ(e.code, c.code) << c.exe;
    EXPECT_EQ(p.pid, 0);
  }
}

TEST(PlatProcess, EnvironmentStreamsAndFolderAreTheGivenOnes) {
  char dir_template[] = "/tmp/plat-process-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::string out_path = dir + "/out.txt";
  unsigned long error = 0;
  int out = plat_create_truncated(out_path, &error);
  ASSERT_GE(out, 0);
  PlatSpawnRequest r;
  r.exe = "/usr/bin/env";
  r.env = {"ONLY=this one", "SECOND=2"};
  r.stdout_fd = out;
  r.cwd = "/";
  PlatProcess p;
  ASSERT_TRUE(plat_spawn(r, &p, &error));
  plat_close_handle(out);
  EXPECT_EQ(wait_end(&p).code, 0);
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "ONLY=this one\nSECOND=2\n");
  std::remove(out_path.c_str());
  rmdir(dir.c_str());
}

TEST(PlatProcess, FailuresNameTheError) {
  PlatSpawnRequest r;
  r.exe = "/no/such/program";
  PlatProcess p;
  unsigned long error = 0;
  EXPECT_FALSE(plat_spawn(r, &p, &error));
  EXPECT_EQ(error, static_cast<unsigned long>(ENOENT));
  r.exe = "/bin/true";
  r.cwd = "/no/such/folder";
  EXPECT_FALSE(plat_spawn(r, &p, &error));
  EXPECT_EQ(error, static_cast<unsigned long>(ENOENT));
  EXPECT_EQ(p.pid, 0);
  EXPECT_EQ(plat_create_truncated("/no/such/folder/log", &error), -1);
  EXPECT_EQ(error, static_cast<unsigned long>(ENOENT));
}

TEST(PlatProcess, APidThatIsNotOurChildCountsAsExited) {
  PlatProcess p;
  p.pid = 1;  // init is nobody's child here
  PlatExit e = plat_process_poll(&p);
  EXPECT_EQ(e.kind, PlatExitKind::Exited);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(p.pid, 0);
}

}  // namespace
