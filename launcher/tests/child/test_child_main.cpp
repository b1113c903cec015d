// A stand-in for the game in the launcher's tests: writes its arguments, its
// environment and its working folder to standard error, one line each, then
// ends as the environment asks:
//   LAUNCHER_CHILD_HOLD=FILE   waits (up to 20 s) until FILE exists
//   LAUNCHER_CHILD_SIGNAL=N    raises signal N
//   LAUNCHER_CHILD_EXIT=N      exits with status N (default 0)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <chrono>

#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) std::fprintf(stderr, "arg=%s\n", argv[i]);
  for (char** e = environ; *e; ++e) std::fprintf(stderr, "env=%s\n", *e);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) std::fprintf(stderr, "cwd=%s\n", cwd);
  std::fprintf(stdout, "stdout line\n");
  std::fflush(nullptr);
  if (const char* hold = std::getenv("LAUNCHER_CHILD_HOLD")) {
    for (int i = 0; i < 2000 && access(hold, F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (const char* sig = std::getenv("LAUNCHER_CHILD_SIGNAL")) {
    std::signal(std::atoi(sig), SIG_DFL);
    std::raise(std::atoi(sig));
  }
  const char* code = std::getenv("LAUNCHER_CHILD_EXIT");
  return code ? std::atoi(code) : 0;
}
