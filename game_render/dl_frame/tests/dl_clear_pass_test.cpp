// The clear pass against expected command tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dl_arena.h"
#include "dl_clear_pass.h"
#include "dl_flatten.h"
#include "dl_frame.h"
#include "game_console.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {

// Checks the clear pass by its output: entry() writes a table of rectangles into guest memory,
// dl_ushort_table_ptr_set points the pass at it, and pass() runs the pass in a list of its own and
// returns the flattened commands as text. The fixture's SetUp fixes the video mode, depth buffer
// and clear colour that the expected words are computed from. Expected lists are joined from a
// common head and per-case lines, so the order of commands is tested as well as their words.
constexpr uint32_t kTable = 0x80200000u;

// An entry takes 12 bytes: four signed 16-bit corners at offsets 0-7, then red, green, blue and
// flags at 8-11. Entry 1 therefore starts at kTable + 12.
void entry(int i, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t r, uint8_t g, uint8_t b, uint8_t flags) {
  int16_t* c = guest_ptr<int16_t>(kTable + 12 * i);
  c[0] = x0, c[1] = y0, c[2] = x1, c[3] = y1;
  uint8_t* e = guest_ptr<uint8_t>(kTable + 12 * i);
  e[8] = r, e[9] = g, e[10] = b, e[11] = flags;
}

class DlClearPass : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80180000u);
    ViModeArgs a{};
    a.width = 320, a.height = 240, a.depth_buffer = 0x80300000u;
    a.arena_block = 0x80400000u, a.arena_bytes = 16 * 264;
    coldtbl_init_caller(&a);
    // Packed, that is 31 << 11 | 0 << 6 | 1 << 1 | 1 = 0xF803; the fill colour holds two pixels,
    // hence F803F803 in the expected lines.
    color_rgb_bytes_store(255, 0, 8);  // 5551: 31, 0, 1
  }
  // The clear pass's commands, from a list of its own.
  std::vector<std::string> pass(uint32_t colour, uint32_t depth) {
    std::vector<std::string> lines;
    console.run([&] {
      ring_cursor_zeroer();
      const uint32_t first = dl_alloc_chunk_out(dl_cell(dl_capacity_watermark));
      dl_cmd_append(colour, depth);
      dl_cmd_end_placeholder(dl_cell(dl_write_cursor_ptr));
      // The flattener starts from the chunk, which begins 8 bytes before its first command.
      lines = dovtools::dl_flatten_text(first - 8);
      // Only the colour pass records a command for patching: its colour image is emitted with
      // address 0, unlike the depth image, which already carries its buffer.
      EXPECT_EQ(g_dl_fb_patch_cmd_count, colour ? 1u : 0u);
      if (colour) {
        EXPECT_EQ(pc_hle_guest_load32(g_dl_fb_patch_cmd_ptrs[0]), 0xFF10013Fu);
      }
    });
    return lines;
  }
  // Constructed with the fixture, so it exists before SetUp runs, and each test gets a fresh one.
  gametest::Console console;
};

const std::vector<std::string> kHead = {"pipesync E7000000 00000000", "othermode BA04001C 0F0A4000 | low shift=3 len=29",
                                        "othermode BA000A01 00300000 | high shift=20 len=2"};
// The address is SetUp's depth_buffer; the width field holds width - 1, 319 = 0x13F.
const std::string kDepthImage = "colorimage FF10013F 80300000 | width=320";
const std::string kColourImage = "colorimage FF10013F 00000000 | width=320";
const std::string kSync = "pipesync E7000000 00000000";
const std::string kNoop = "noop 00000000 00000000";
// Corners are in quarter pixels and name the last pixel inside: 319 * 4 = 1276 = 0x4FC and 239 * 4
// = 956 = 0x3BC.
const std::string kWhole = "fillrect F64FC3BC 00000000 | rect=0,0-1276,956";

std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The arguments of pass() switch the colour and depth halves on separately. The sync between the
// halves comes out even when the depth half is off, so the colour-only list has one right after
// the head.
TEST_F(DlClearPass, WholeSegmentWithoutATable) {
  EXPECT_EQ(pass(1, 1), join({kHead,
                              {kDepthImage, "fillcolor F7000000 FFFCFFFC", kNoop, kWhole, kSync, kColourImage,
                               "fillcolor F7000000 F803F803", kNoop, kWhole, kSync}}));
  EXPECT_EQ(pass(0, 1), join({kHead, {kDepthImage, "fillcolor F7000000 FFFCFFFC", kNoop, kWhole, kSync}}));
  EXPECT_EQ(pass(1, 0), join({kHead, {kSync, kColourImage, "fillcolor F7000000 F803F803", kNoop, kWhole, kSync}}));
}

TEST_F(DlClearPass, TableEntries) {
  // A depth-only entry: with the colour selector on, the colour pass still
  // sets its image and colour, and fills nothing.
  entry(0, 10, 20, 30, 40, 0, 0, 0, DL_CLEAR_DEPTH | DL_CLEAR_LAST);
  // Set once for both passes of this test; the second pass sees the rewritten entries through the
  // same pointer.
  dl_ushort_table_ptr_set(kTable);
  EXPECT_EQ(pass(1, 1), join({kHead,
                              {kDepthImage, "fillcolor F7000000 FFFCFFFC", kNoop,
                               "fillrect F60780A0 00028050 | rect=40,80-120,160", kSync, kColourImage,
                               "fillcolor F7000000 F803F803", kSync}}));
  // Own colours: the first entry's own colour replaces the clear colour; the
  // entry after an own colour takes the clear colour again. A rectangle past
  // the segment is clipped; one wholly outside draws nothing.
  entry(0, 0, 0, 400, 9, 8, 16, 24, DL_CLEAR_COLOUR | DL_CLEAR_OWN_COLOUR);
  entry(1, 0, 10, 319, 19, 0, 0, 0, DL_CLEAR_COLOUR);
  entry(2, 500, 0, 600, 10, 0, 0, 0, DL_CLEAR_COLOUR);
  // 248 >> 3 = 31 in each channel gives 0xFFFF. Entry 0's 8, 16, 24 become 1, 2, 3, that is 0x0800
  // | 0x80 | 6 | 1 = 0x0887.
  entry(3, 0, 20, 319, 239, 248, 248, 248, DL_CLEAR_COLOUR | DL_CLEAR_OWN_COLOUR | DL_CLEAR_LAST);
  EXPECT_EQ(pass(1, 1), join({kHead,
                              {kDepthImage, "fillcolor F7000000 FFFCFFFC", kSync, kColourImage,
                               "fillcolor F7000000 08870887", kNoop, "fillrect F64FC024 00000000 | rect=0,0-1276,36",
                               "fillcolor F7000000 F803F803", kNoop, "fillrect F64FC04C 00000028 | rect=0,40-1276,76",
                               "fillcolor F7000000 FFFFFFFF", kNoop, "fillrect F64FC3BC 00000050 | rect=0,80-1276,956",
                               kSync}}));
}

TEST_F(DlClearPass, TableWithoutItsLastEntryStops) {
  // No entry carries DL_CLEAR_LAST, so only the pass's own limit can end the walk. The 70 entries
  // must outnumber DL_CLEAR_MAX_ENTRIES for the count to show that limit.
  for (int i = 0; i < 70; ++i) entry(i, 0, 0, 1, 1, 0, 0, 0, DL_CLEAR_DEPTH);
  dl_ushort_table_ptr_set(kTable);
  const std::vector<std::string> lines = pass(0, 1);
  // Each filled rectangle is preceded by one no-op, so counting no-ops counts the entries drawn.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoop), DL_CLEAR_MAX_ENTRIES);
}

}  // namespace
