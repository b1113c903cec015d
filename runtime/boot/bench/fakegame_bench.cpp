// The fake-game dovrun in fiber mode, as fast as it runs: video fields per
// wall second (the whole process, start-up included) and the "x realtime"
// figure of its DONE line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void BM_FakeGameFiberFields(benchmark::State& state) {
  const long frames = state.range(0);
  const std::string cmd = std::string("QAVO_PC_CONFIG=off QAVO_SAVES=0 ") + DOVRUN_FAKEGAME +
                          " --frames=" + std::to_string(frames) + " 2>/dev/null";
  double realtime = 0;
  for (auto _ : state) {
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("cannot start dovrun_fakegame");
      return;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
      const char* at = nullptr;
      if (std::strncmp(line, "[boot] DONE", 11) == 0 && (at = std::strrchr(line, '(')))
        realtime = std::strtod(at + 1, nullptr);
    }
    pclose(p);
  }
  state.counters["fields_per_s"] =
      benchmark::Counter(static_cast<double>(frames) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = realtime;
}
BENCHMARK(BM_FakeGameFiberFields)->Arg(3600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
