// A console for the game's tests: guest memory, fiber mode and the real
// device service, with game code run as guest threads until it is done.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "pc_hle_svc.h"

namespace gametest {

// Records of the fixture in RDRAM, clear of what tests place.
enum : uint32_t {
  kThreadRecords = 0x807E0000u,  // 0x200 apart
  kScratch = 0x807F0000u,
};

class Console {
 public:
  // `hooks`: what the service pass needs of the OS library (null: none).
  explicit Console(const PcSvcHooks* hooks = nullptr);
  // Runs `body` as guest thread 1 (priority `pri`) and any threads it starts,
  // until `body` returns (the run then ends at once) or `max_fields` video
  // fields have passed.
  void run(std::function<void()> body, int pri = 10, uint64_t max_fields = 600);
  // Starts another guest thread before or inside a run.
  static uint32_t start_thread(int index, std::function<void()> body, int pri);
};

// Captures of the SP task sinks: display lists and audio tasks.
struct SpCapture {
  std::vector<std::pair<uint32_t, uint32_t>> lists;  // physical address, length
  std::vector<std::pair<uint32_t, uint32_t>> audio;  // data pointer, record count
  std::vector<uint64_t> list_ticks;
};
SpCapture& sp_capture();
void install_sp_capture();

}  // namespace gametest
