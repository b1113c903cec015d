// The fake-game dovrun in fiber mode, as fast as it runs (3600 and 36000
// fields): video fields per wall second (the whole process, start-up
// included) and the "x realtime" figure of its DONE line; against a reference in the same run: the same
// program started and stopped after one field, the cost of start-up alone.
// Each run is checked: the program exits 0, its DONE line counts every field
// asked for and the fake game saw them; any other run ends the benchmark
// with the program's last lines (it opens a window: run it with a display).
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <regex>
#include <string>

namespace {

struct RunFigures {
  double realtime = 0;
};

[[noreturn]] void fail(const std::string& why, const std::deque<std::string>& tail) {
  std::fprintf(stderr, "[bench] FAILED: %s\n", why.c_str());
  for (const std::string& line : tail) std::fprintf(stderr, "  | %s", line.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// The value of "name=" in `line` as a number (-1 when absent).
double field(const std::string& line, const char* name) {
  const std::regex re(std::string("(^|[ (])") + name + "=([0-9.]+)");
  std::smatch m;
  return std::regex_search(line, m, re) ? std::strtod(m[2].str().c_str(), nullptr) : -1;
}

// Runs the program for `frames` fields and checks that it ran them all.
RunFigures run_checked(long frames) {
  const std::string cmd = std::string("QAVO_PC_CONFIG=off QAVO_SAVES=0 ") + DOVRUN_FAKEGAME +
                          " --frames=" + std::to_string(frames) + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) fail("cannot start " + std::string(DOVRUN_FAKEGAME), {});
  std::deque<std::string> tail;
  std::string done, game;
  char line[2048];
  while (std::fgets(line, sizeof line, p)) {
    const std::string text(line);
    if (text.rfind("[boot] DONE", 0) == 0) done = text;
    if (text.rfind("[fakegame] fields=", 0) == 0) game = text;
    tail.push_back(text);
    if (tail.size() > 12) tail.pop_front();
  }
  const int status = pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail("the program did not exit 0 (status " + std::to_string(status) + ")", tail);
  if (done.empty()) fail("no DONE line", tail);
  if (field(done, "vi_ticks") != double(frames)) fail("DONE counts another number of fields: " + done, tail);
  // The fake game's own count lags the video interrupt by at most one field.
  if (field(game, "fields") < double(frames - 1)) fail("the fake game saw fewer fields: " + game, tail);
  RunFigures f;
  const size_t open = done.rfind('(');
  if (open == std::string::npos || done.find("x realtime)", open) == std::string::npos)
    fail("DONE line without its realtime figure: " + done, tail);
  f.realtime = std::strtod(done.c_str() + open + 1, nullptr);
  if (!(f.realtime > 0)) fail("realtime figure not above 0: " + done, tail);
  return f;
}

void BM_FakeGameFiberFields(benchmark::State& state) {
  const long frames = state.range(0);
  double realtime = 0;
  for (auto _ : state) realtime = run_checked(frames).realtime;
  state.counters["fields_per_s"] =
      benchmark::Counter(static_cast<double>(frames) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = realtime;
}
BENCHMARK(BM_FakeGameFiberFields)->Arg(3600)->Arg(36000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: start-up and shut-down with a single field.
void BM_ReferenceStartUpOneField(benchmark::State& state) {
  for (auto _ : state) run_checked(1);
}
BENCHMARK(BM_ReferenceStartUpOneField)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
