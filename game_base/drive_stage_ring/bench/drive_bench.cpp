// Compressed reads through the drive task on the real runtime in fiber mode
// (virtual time, as fast as possible), against zlib's own inflate of the same
// stream in the same run. Reported as MiB/s of inflated bytes and a ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "cart_builder.h"
#include "drive_stage.h"
#include "engine_task.h"
#include "game_console.h"
#include "heap.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_run_state.h"
#include "pimgr.h"

namespace {
// Each pass inflates 16 reads of 1 MiB, 16 MiB in total.
constexpr uint32_t kFileBytes = 1u << 20, kReads = 16;
// Fixed guest addresses. The 0x80 bytes from kDone hold two queues with their message slots, and
// kName is a single text buffer used for both the volume name and the file name.
constexpr uint32_t kDone = 0x80300000u, kName = 0x80301000u, kDest = 0x80400000u;
// Written by the client task before it posts to kDone, and read by the benchmark after that
// message arrives.
double g_drive_seconds = 0;
}  // namespace

// C linkage and the used attribute keep this symbol available under its plain name, which the
// benchmark passes to pc_fnptr_join so that the task can be started through a guest address.
extern "C" __attribute__((used, noinline)) void drive_bench_client_entry(void*) {
  drive_mount_load(kName);
  // Overwrites the volume name, so the mount has to be finished with the buffer by now.
  std::strcpy(guest_ptr<char>(kName), "big.z");
  const int32_t h = drive_ring_post_open(0, 0, kName, 0);
  // The clock starts after the mount and the open, so only the reads are measured.
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kReads; ++i) drive_ring_post_read(0, uint32_t(h), 0, kFileBytes, kDest);
  g_drive_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  osSendMesg(kDone, 1, PC_OS_MESG_BLOCK);
  // Nothing here posts to this second queue, so the client parks instead of returning from its
  // entry.
  for (;;) osRecvMesg(kDone + 0x40, 0, PC_OS_MESG_BLOCK);
}

namespace {

void BM_DriveInflateAgainstZlib(benchmark::State& state) {
  const std::vector<uint8_t> data = cart_pattern_bytes(kFileBytes, 3);
  RomImage rom = rom_new(CART_ROM_BYTES);
  CartLayout layout;
  std::string error;
  cart_place_volumes(&rom, {{"main", false, {{"big.z", data, CartStore::zlib}}}}, &layout, &error);
  const CartPlaced& file = layout.files[0];
  g_rom_mmap = rom.bytes.data();
  g_rom_size = rom.bytes.size();
  PcSvcHooks hooks{};
  hooks.pi_event_queue = pimgr_event_queue();
  hooks.timer_list_cell = uint32_t(uintptr_t(&__osTimerList));
  hooks.insert_timer = [](uint32_t t) { __osInsertTimer(t); };
  gametest::Console console(&hooks);
  pc_hle_guest_store32(OS_ROM_BASE_CELL, 0xB0000000u);
  pc_fnptr_table_reset();
  const PcHostSymbols host = pc_loader_host_symbols();
  // The address is raised before each use, so the first name lands at 0x40010100 and the rest
  // follow 0x100 apart.
  uint32_t at = 0x40010000u;
  for (const char* name : {"__osPiRawStartDma", "osEPiRawStartDma", "drive_task_ring_worker_loop",
                           "drive_result_relay_ring_daemon", "drive_bench_client_entry"})
    pc_fnptr_join(at += 0x100, name, host);
  pc_fnptr_table_sort();
  heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80300000u);
  __osTimerServicesInit();
  engine_task_roster_and_id_counter_zero();
  for (auto _ : state) {
    // The client replaces this text with the file name, so it is set again before each run.
    std::strcpy(guest_ptr<char>(kName), "main");
    console.run([&] {
      // Both queues must exist before the client starts, since it posts to one and then waits on
      // the other.
      osCreateMesgQueue(kDone, kDone + 0x30, 1);
      osCreateMesgQueue(kDone + 0x40, kDone + 0x70, 1);
      spawn_boot_asset_tasks();
      engine_task_start(engine_task_alloc(8, 8192, 10, uint32_t(uintptr_t(&drive_bench_client_entry))));
      osRecvMesg(kDone, 0, PC_OS_MESG_BLOCK);
    }, 5, 1u << 30);
  }
  // All reads share one destination, so this checks the bytes left by the last of them, outside
  // the timed part.
  const bool exact = std::memcmp(guest_ptr<void>(kDest), data.data(), kFileBytes) == 0;
  std::vector<uint8_t> out(kFileBytes);
  const auto t0 = std::chrono::steady_clock::now();
  // The reference inflates the same stored stream as many times, directly from the host's copy of
  // the image, so it has no DMA or task switching in its time.
  for (uint32_t i = 0; i < kReads; ++i) {
    uLongf len = kFileBytes;
    uncompress(out.data(), &len, &rom.bytes[file.data_rom], file.stored);
  }
  const double zlib_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double mib = double(kFileBytes) * kReads / (1 << 20);
  state.counters["drive_MiB_s"] = mib / g_drive_seconds;
  state.counters["zlib_MiB_s"] = mib / zlib_seconds;
  // Above 1 the drive took longer than plain zlib: 0.3 s against 0.2 s gives 1.5.
  state.counters["drive_over_zlib_time"] = g_drive_seconds / zlib_seconds;
  state.counters["byte_exact"] = exact ? 1 : 0;
}
// One iteration is enough because the client repeats the read itself; with more, g_drive_seconds
// would keep only the last run's time.
BENCHMARK(BM_DriveInflateAgainstZlib)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
