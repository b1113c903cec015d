// The post-seal step through its link-time wrap: the renderer hears the
// game's frame rate for the interval, then the step runs.
#include <gtest/gtest.h>

#include <vector>

#include "dl_arena.h"
#include "dl_frame.h"
#include "game_console.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "vi_mode.h"

namespace {
std::vector<int32_t> g_rates;
std::vector<uint32_t> g_scans;
}  // namespace

extern "C" void pc_gfx_set_game_refresh_rate(uint32_t hz) { g_rates.push_back(int32_t(hz)); }

TEST(FrameSealWrap, TellsTheFrameRateThenRunsTheStep) {
  gametest::Console console;
  heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80300000u);
  ViModeArgs a{};
  a.width = 320, a.height = 240;
  a.arena_block = 0x80400000u, a.arena_bytes = 16 * 264;
  a.tex_state_count = 4;
  coldtbl_init_caller(&a);
  DlFrameHooks hooks{};
  hooks.frame_record_table_scan = [](uint32_t interval) { g_scans.push_back(interval); };
  dl_frame_set_hooks(&hooks);
  console.run([] {
    frame_post_seal_gc(2);
    frame_post_seal_gc(1);
  });
  EXPECT_EQ(g_rates, (std::vector<int32_t>{30, 60}));
  EXPECT_EQ(g_scans, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(*guest_ptr<uint8_t>(DL_FRAME_PARITY), 0);  // flipped twice
}
