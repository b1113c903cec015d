// Depth-scale words and the scissor emitter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dl_arena.h"
#include "dl_frame.h"
#include "dl_segment_words.h"
#include "game_console.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "vi_mode.h"

namespace {

// Compares single command words with values worked out by hand: the depth scale for pairs of near
// and far distances, and the scissor commands for rectangles given in -1 to 1 coordinates. The
// scissor test runs on a console with an open chunk, because the emitter writes at the shared
// write cursor and also records each command's address in a list.
TEST(DlSegmentWords, DepthScale) {
  struct Row {
    float near_d, far_d;
    uint32_t w1;
  };
  const Row rows[] = {
      {0.5f, 1.0f, 0xFFFFFFFFu},   // near + far <= 2
      {1.0f, 1.0f, 0xFFFFFFFFu},
      {1.0f, 199999.0f, 1},        // 131072 / 200000 = 0, written as 1
      {16.0f, 4080.0f, 32},        // 131072 / 4096
      {1.0f, 3.0f, 0xFFFF8000u},   // 32768 as signed 16 bits
      {std::nanf(""), 1.0f, 0xFFFFFFFFu},
  };
  for (const Row& r : rows) EXPECT_EQ(dl_depth_scale_word(r.near_d, r.far_d), r.w1) << r.near_d << " + " << r.far_d;
}

TEST(DlSegmentWords, ScissorEmitter) {
  gametest::Console console;
  heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80180000u);
  ViModeArgs a{};
  a.width = 320, a.height = 240, a.arena_block = 0x80400000u, a.arena_bytes = 8 * 264;
  a.mode_flags = 0x80;  // interlaced: scissors are recorded
  coldtbl_init_caller(&a);
  struct Case {
    float rect[4];  // x0, x1, y0, y1
    int32_t w, h;
    uint32_t w0, w1;
  };
  // Edges map to pixels, widen by one and are clamped to the target: with width 320, -0.5 and 0.5
  // give 80 and 240, written as 79 and 241. The last case stops at 1023, the largest whole pixel a
  // 12-bit quarter-pixel field holds.
  const Case cases[] = {
      {{-1, 1, -1, 1}, 320, 240, 0xED000000u, (320u << 2) << 12 | (240u << 2)},
      {{-0.5f, 0.5f, -0.5f, 0.5f}, 320, 240, 0xED000000u | (79u << 2) << 12 | (59u << 2), (241u << 2) << 12 | (181u << 2)},
      {{-1, 1, -1, 1}, 2000, 1200, 0xED000000u, (1023u << 2) << 12 | (1023u << 2)},
  };
  std::vector<uint32_t> at;
  console.run([&] {
    ring_cursor_zeroer();
    dl_alloc_chunk_out(dl_cell(dl_capacity_watermark));
    for (const Case& c : cases) {
      std::memcpy(guest_ptr<void>(0x80200000u), c.rect, 16);
      // Taken before the emit, so it is the address of the command about to be written.
      at.push_back(dl_write_cursor_ptr);
      dl_scissor_emit(0x80200000u, c.w, c.h);
    }
  });
  for (size_t i = 0; i < at.size(); ++i) {
    EXPECT_EQ(pc_hle_guest_load32(at[i]), cases[i].w0) << i;
    EXPECT_EQ(pc_hle_guest_load32(at[i] + 4), cases[i].w1) << i;
    EXPECT_EQ(pc_hle_guest_load32(DL_SCISSOR_LIST + 4 * i), at[i]);
  }
  EXPECT_EQ(g_dl_segment_stack_count, 3u);
}

}  // namespace
