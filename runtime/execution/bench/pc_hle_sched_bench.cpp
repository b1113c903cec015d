// A fiber switch against the bare save and restore of the same registers, and
// a message-queue round trip between two guest threads in fiber mode.
#include <benchmark/benchmark.h>

#include "pc_guestmem.h"
#include "pc_hle_fiber.h"
#include "pc_hle_lowstack.h"
#include "pc_hle_os.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"

extern "C" void bench_save_restore(PcFiberContext* ctx);

namespace {

PcFiberContext g_main_ctx;
PcFiberContext g_fiber_ctx;

[[noreturn]] void switch_back_forever() {
  for (;;) pc_fiber_switch(&g_fiber_ctx, &g_main_ctx);
}

void BM_BareSaveRestore(benchmark::State& state) {
  PcFiberContext ctx{};
  for (auto _ : state) {
    bench_save_restore(&ctx);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareSaveRestore);

// One iteration is one switch (half of a round trip to the fiber and back).
void BM_FiberSwitch(benchmark::State& state) {
  int index = -1;
  void* base = pc_hle_low_stack_take(&index);
  g_fiber_ctx = PcFiberContext{};
  // Entered by jump: the stack looks as if the entry had been called.
  g_fiber_ctx.rsp = reinterpret_cast<uint64_t>(pc_hle_low_stack_top(base)) - 8;
  g_fiber_ctx.rip = reinterpret_cast<uint64_t>(&switch_back_forever);
  for (auto _ : state) pc_fiber_switch(&g_main_ctx, &g_fiber_ctx);
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);
  state.counters["ns_per_switch"] =
      benchmark::Counter(double(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  pc_hle_low_stack_return(base, index);
}
BENCHMARK(BM_FiberSwitch);

constexpr uint32_t kRecordA = 0x80200000u, kRecordB = 0x80200200u;
constexpr uint32_t kQueueA = 0x80210000u, kQueueB = 0x80210040u;
constexpr int kRoundTrips = 10000;

void pinger(void*) {
  for (int i = 0; i < kRoundTrips; ++i) {
    osSendMesg(kQueueB, uint32_t(i), PC_OS_MESG_BLOCK);
    osRecvMesg(kQueueA, 0, PC_OS_MESG_BLOCK);
  }
}

void ponger(void*) {
  for (int i = 0; i < kRoundTrips; ++i) {
    osRecvMesg(kQueueB, 0, PC_OS_MESG_BLOCK);
    osSendMesg(kQueueA, uint32_t(i), PC_OS_MESG_BLOCK);
  }
}

// Items are token grants; each round trip costs two.
void BM_QueueRoundTrip(benchmark::State& state) {
  if (pc_guestmem_init() != 0) {
    state.SkipWithError("guest memory could not be installed");
    return;
  }
  osCreateMesgQueue(kQueueA, 0x80220000u, 1);
  osCreateMesgQueue(kQueueB, 0x80220100u, 1);
  uint64_t grants = 0, trips = 0;
  for (auto _ : state) {
    osCreateThread(kRecordA, 1, reinterpret_cast<uintptr_t>(&pinger), 0, 0, 10);
    osCreateThread(kRecordB, 2, reinterpret_cast<uintptr_t>(&ponger), 0, 0, 10);
    osStartThread(kRecordA);
    osStartThread(kRecordB);
    const uint64_t before = pc_hle_token_grants();
    pc_hle_fiber_run();
    grants += pc_hle_token_grants() - before;
    trips += kRoundTrips;
  }
  state.SetItemsProcessed(int64_t(grants));
  state.counters["round_trips_per_s"] = benchmark::Counter(double(trips), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueueRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
