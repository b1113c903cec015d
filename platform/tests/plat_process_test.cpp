/*
 * Runs real system programs through the spawn and poll calls, and sends real signals to forked
 * children to test the stop handling. Spawning fills a process record, and polling reports its
 * state until the end, when the record's pid becomes 0. The stop tests fork because an installed
 * handler and a fatal signal would otherwise affect the test program itself.
 */
#include "plat_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls up to 2000 times with 5 ms between, so it gives up after about 10 seconds. A process that
// is still alive then comes back as Running, which fails the caller's checks instead of hanging
// the test.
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
      // The 30-second sleep leaves ample time to see the process running before it is killed.
      EXPECT_EQ(plat_process_poll(&p).kind, PlatExitKind::Running);
      kill(pid_t(p.pid), SIGKILL);
    }
    PlatExit e = wait_end(&p);
    EXPECT_EQ(e.kind, c.kind) << c.exe;
    EXPECT_EQ(e.code, c.code) << c.exe;
    // Reporting the end clears the pid, so the record no longer refers to a number the system may
    // give to another process.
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
  // The child has its own copy of the descriptor by now, so closing the parent's doesn't cut off
  // its output.
  plat_close_handle(out);
  EXPECT_EQ(wait_end(&p).code, 0);
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  // Run without arguments, env prints its whole environment. An exact match shows that nothing was
  // inherited from the test program and that the output went to the file.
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
  // A failed spawn leaves the pid at 0, so the record doesn't look like a live process.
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


// The first interrupt or termination request reaches the callback and the
// program goes on to end in order; a second one ends it as the signal does,
// even when the orderly end is stuck. Run in a child, which the handler
// changes for good.
std::atomic<int> g_stop_seen{0};
// Storing the number, not just a flag, lets the child check that the callback got the signal that
// was raised.
void note_stop(int signal_number) { g_stop_seen.store(signal_number); }

TEST(PlatProcess, AStopRequestIsAskedOnceThenEndsTheProgram) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(plat_signal_name(sig));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Each child starts with its own copy of g_stop_seen, still 0, since only children ever raise
    // these signals.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      plat_stop_signals_install(note_stop);
      raise(sig);
      // raise returns only after the handler has run in this thread, so the value can be read at
      // once.
      const char seen = g_stop_seen.load() == sig ? 'y' : 'n';
      if (write(fds[1], &seen, 1) != 1) _exit(3);
      raise(sig);
      _exit(0);  // not reached: the second request ends the child
    }
    // With the parent's write end closed, the read below returns 0 if the child dies before
    // writing, instead of waiting forever.
    close(fds[1]);
    char seen = 0;
    EXPECT_EQ(read(fds[0], &seen, 1), 1);
    close(fds[0]);
    EXPECT_EQ(seen, 'y');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
  EXPECT_EQ(plat_signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(plat_signal_name(SIGINT), "SIGINT");

  // Released, a request ends the program at once, as by default.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    plat_stop_signals_install(note_stop);
    plat_stop_signals_release();
    raise(SIGTERM);
    // Reached only if the signal didn't end the child: status 4 means the callback wasn't called,
    // 5 that it was.
    _exit(g_stop_seen.load() == 0 ? 4 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
