/*
 * Runs test bodies as guest threads and records what the SP task sinks receive. The constructor
 * readies guest memory and the device service, start_thread leaves a body in g_bodies for a fixed
 * entry function, and run drives the fibers until body 0 returns or the field limit is met. Bodies
 * and captures are shared by all consoles.
 */
#include "game_console.h"

#include <gtest/gtest.h>

#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_spdma.h"
#include "pc_hle_svc_install.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"

namespace gametest {

namespace {

constexpr int kBodies = 16;
std::function<void()> g_bodies[kBodies];

// A guest thread starts at a plain address that cannot carry a closure, so each instance finds its
// body by index.
template <int I>
void entry(void*) {
  g_bodies[I]();
}
using Entry = void (*)(void*);
constexpr Entry kEntries[kBodies] = {entry<0>, entry<1>, entry<2>,  entry<3>,  entry<4>,  entry<5>,  entry<6>,  entry<7>,
                                     entry<8>, entry<9>, entry<10>, entry<11>, entry<12>, entry<13>, entry<14>, entry<15>};

SpCapture g_capture;

void capture_list(uint32_t phys, uint32_t len) {
  g_capture.lists.push_back({phys, len});
  g_capture.list_ticks.push_back(pc_hle_virtual_tick());
}
void capture_audio(uint32_t ptr, uint32_t n) { g_capture.audio.push_back({ptr, n}); }

}  // namespace

Console::Console(const PcSvcHooks* hooks) {
  EXPECT_EQ(pc_guestmem_init(), 0);
  EXPECT_TRUE(pc_hle_fiber_mode_active());
  g_virtual_mode = 1;
  g_fiber_mode = 1;
  g_run = 1;
  svc_reset_state(pc_hle_ticks_per_field());
  PcSvcHooks none{};
  svc_set_hooks(hooks ? hooks : &none);
  svc_install_seam();
  pc_hle_guest_store32(PC_REG_SP_STATUS, 1);
}

uint32_t Console::start_thread(int index, std::function<void()> body, int pri) {
  // index must be below kBodies, and 0 is the one run uses.
  const uint32_t rec = kThreadRecords + 0x200u * uint32_t(index);
  g_bodies[index] = std::move(body);
  osCreateThread(rec, index + 1, uint32_t(reinterpret_cast<uintptr_t>(kEntries[index])), 0, 0, pri);
  osStartThread(rec);
  return rec;
}

void Console::run(std::function<void()> body, int pri, uint64_t max_fields) {
  g_target_vi_fields = g_vi_ticks.load() + max_fields;
  start_thread(0, [body = std::move(body)] {
    body();
    // Clearing g_run ends the run even if other threads still wait.
    g_run = 0;
  }, pri);
  pc_hle_fiber_run();
  g_run = 1;
  g_target_vi_fields = 0;
}

SpCapture& sp_capture() { return g_capture; }

void install_sp_capture() {
  g_capture = {};
  const PcSpTaskSinks sinks{capture_list, capture_audio, nullptr};
  pc_sp_set_sinks(&sinks);
}

}  // namespace gametest
