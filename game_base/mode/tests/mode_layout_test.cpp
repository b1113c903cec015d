// The top-of-RAM layout of a mode and the code pager's carve-out, over a
// mode record written into guest memory.
#include <gtest/gtest.h>

#include <cstring>

#include "mode.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
void st16(uint32_t a, uint16_t v) { *guest_ptr<uint16_t>(a) = v; }
// The LAYOUT_ names are word indexes, not byte offsets, hence the factor of 4.
uint32_t word(uint32_t i) { return ld(LAYOUT_WORDS + 4 * i); }

// Output cells of the reservation: its start at kOut, its size at kOut + 4 and, through the second
// pointer, the new heap end at kOut + 8.
constexpr uint32_t kOut = 0x80010000u;

// The default size gives 320 * 240 * 2 = 153600 bytes for a frame or depth buffer. One unit of
// a_units is 64 bytes, so 0x100 units make 0x4000.
struct Mode {
  int16_t width = 320, height = 240;
  bool three = false;
  uint16_t a_units = 0x100;  // 16 KiB each
  uint32_t b = 0x20000, c = 0x8000, d = 0x4000, flags = 0;
};

void write_mode(const Mode& m) {
  // Fields a test does not set must read as zero, so the whole record is cleared first. A test
  // that sets further fields has to do so after this call.
  std::memset(guest_ptr<void>(MODE_CONFIG), 0, MODE_BYTES);
  *guest_ptr<int16_t>(MODE_CONFIG + MODE_WIDTH) = m.width;
  *guest_ptr<int16_t>(MODE_CONFIG + MODE_HEIGHT) = m.height;
  *guest_ptr<uint8_t>(MODE_CONFIG + MODE_THREE_BUFFERS) = m.three;
  st16(MODE_CONFIG + MODE_A_UNITS, m.a_units);
  st(MODE_CONFIG + MODE_B_BYTES, m.b);
  st(MODE_CONFIG + MODE_C_BYTES, m.c);
  st(MODE_CONFIG + MODE_D_BYTES, m.d);
  st(MODE_CONFIG + MODE_FLAGS, m.flags);
  st(MODE_CURRENT_CELL, MODE_CONFIG);
}

// Lays the mode out below its top; the result.
uint32_t lay_out(const Mode& m, uint32_t ram = 0x800000) {
  // The order matters: mode_ram_top gets just the record's address, and the top it finds depends
  // on the record's flags and on the RAM size, so both must be in guest memory before the top cell
  // is filled.
  write_mode(m);
  st(BOOT_RAM_SIZE, ram);
  st(MODE_TOP_CELL, mode_ram_top(MODE_CONFIG));
  return fb_mode_cursor_reserve(kOut, kOut + 8, m.width, m.height, (m.flags & MODE_FLAG_NO_TOP_AREA) ? 0 : 1);
}

class ModeLayout : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test touches guest memory that
  // was not set up.
  void SetUp() override { ASSERT_EQ(pc_guestmem_init(), 0); }
};

TEST_F(ModeLayout, TopAreaTakesTheBuffersThatFitAndPinsThemInTheHeap) {
  // S = 153600; room 894976 from 0x80700000: A, A (16 KiB), B (128 KiB), C
  // (32 KiB) fit; D is set to the room then left, so it goes below.
  Mode m;
  // This comes to 698368 bytes (0xAA800). Placed after C at 0x80730000, D would end exactly at the
  // depth buffer, 0x807DA800, yet it is expected below: a buffer must leave some room over to
  // count as fitting.
  m.d = 894976 - 2 * 0x4000 - 0x20000 - 0x8000;
  ASSERT_EQ(lay_out(m), 1u);
  EXPECT_EQ(word(LAYOUT_DEPTH), 0x807DA800u);
  EXPECT_EQ(word(LAYOUT_FB0), 0x806DA800u);
  EXPECT_EQ(word(LAYOUT_FB1), 0x806B5000u);
  EXPECT_EQ(word(LAYOUT_FB2), 0u);
  EXPECT_EQ(word(LAYOUT_A0), 0x80700000u);
  EXPECT_EQ(word(LAYOUT_A1), 0x80704000u);
  EXPECT_EQ(word(LAYOUT_B), 0x80708000u);
  EXPECT_EQ(word(LAYOUT_C), 0x80728000u);
  // Exactly the room left: placed below the frame buffers, not in the area.
  EXPECT_EQ(word(LAYOUT_D), 0x806B5000u - m.d);
  EXPECT_EQ(ld(kOut), 0x806B5000u - m.d);                 // the reservation runs from the lowest buffer...
  EXPECT_EQ(ld(kOut) + ld(kOut + 4), 0x80730000u);        // ...to the end of the used top area
}

// One flag and RAM combination with its expected addresses. When result is 1 the work buffers sit
// in the top area, so low_start is left at 0 and not checked.
struct FlagCase {
  const char* what;
  uint32_t flags, ram;
  bool three;
  uint32_t top, fb0, low_start;  // low_start: where the work buffers start going down
  uint32_t result;
};

TEST_F(ModeLayout, FlagsChooseTopBuffersAndWhereWorkBuffersGo) {
  const uint32_t S = 153600;
  // The 4 MiB flag and a real 4 MiB console must give the same addresses. With MODE_FLAG_NO_WIPE
  // the work buffers start at the base of the first frame buffer, so they reuse the memory of the
  // second.
  const FlagCase cases[] = {
      {"4 MiB flag on an 8 MiB console", MODE_FLAG_4MB, 0x800000, false, 0x80400000u, 0x80400000u - 0x100000 - S,
       0, 1},
      {"no top area", MODE_FLAG_NO_TOP_AREA, 0x800000, false, 0x80800000u, 0x80800000u - S, 0x80800000u - 2 * S, 0},
      {"no top area, three buffers", MODE_FLAG_NO_TOP_AREA, 0x800000, true, 0x80800000u, 0x80800000u - S,
       0x80800000u - 3 * S, 0},
      {"no top area, below the first buffer", MODE_FLAG_NO_TOP_AREA | MODE_FLAG_NO_WIPE, 0x800000, false, 0x80800000u,
       0x80800000u - S, 0x80800000u - S, 0},
      {"4 MiB console", 0, 0x400000, false, 0x80400000u, 0x80400000u - 0x100000 - S, 0, 1},
  };
  for (const FlagCase& c : cases) {
    Mode m;
    m.flags = c.flags;
    m.three = c.three;
    EXPECT_EQ(lay_out(m, c.ram), c.result) << c.what;
    EXPECT_EQ(word(LAYOUT_FB0), c.fb0) << c.what;
    EXPECT_EQ(word(LAYOUT_FB1), c.fb0 - S) << c.what;
    EXPECT_EQ(word(LAYOUT_FB2), c.three ? c.fb0 - 2 * S : 0u) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(word(LAYOUT_DEPTH), c.top) << c.what;  // no depth buffer: the top
      // Every buffer below, in order A, A, B, C, D; the heap ends at the last.
      const uint32_t d = c.low_start - 2 * 0x4000 - 0x20000 - 0x8000 - 0x4000;
      // For two buffers and no top area, low_start is 0x807B5000, which puts the first A at
      // 0x807B1000 and D at 0x80781000.
      EXPECT_EQ(word(LAYOUT_A0), c.low_start - 0x4000) << c.what;
      EXPECT_EQ(word(LAYOUT_D), d) << c.what;
      EXPECT_EQ(ld(kOut + 8), d) << c.what;
    } else {
      // With a top area the depth buffer ends at the top and the first A starts 1 MiB below it:
      // for a top of 0x80400000 these are 0x803DA800 and 0x80300000.
      EXPECT_EQ(word(LAYOUT_DEPTH), c.top - S) << c.what;
      EXPECT_EQ(word(LAYOUT_A0), c.top - 0x100000) << c.what;
    }
  }
}

TEST_F(ModeLayout, PagerCarvesItsTableAndPoolFromTheTop) {
  Mode m;
  write_mode(m);
  st16(MODE_CONFIG + MODE_PAGER_ENTRIES, 16);
  st16(MODE_CONFIG + MODE_PAGER_PAGES, 3);
  st(MODE_TOP_CELL, 0x80800000u);
  // The stale 7 here and the 0xAA fill below make the zero checks at the end prove that the call
  // clears both.
  st(PAGER_LRU, 7);
  std::memset(guest_ptr<void>(PAGER_BUFFER), 0xAA, 1024);
  level_load_buffers_zero_init(MODE_CONFIG);
  EXPECT_EQ(ld(PAGER_TABLE), 0x80800000u - 128);
  // The table takes 16 * 8 = 128 bytes and the pool 3 * 4096 = 12288 below it. The pool base is
  // kept without the 0x80000000 segment bit, 0x007FCF80, while the top cell keeps it, 0x807FCF80.
  EXPECT_EQ(ld(PAGER_POOL_BASE), 0x00800000u - 128 - 3 * 4096);
  EXPECT_EQ(ld(PAGER_POOL_PAGES), 3u);
  EXPECT_EQ(ld(PAGER_OVERLAY_CART), 0x1004DC30u);
  EXPECT_EQ(ld(MODE_TOP_CELL), 0x80800000u - 128 - 3 * 4096);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(ld(0x80800000u - 128 + 8 * i), 0x1Du);
    EXPECT_EQ(*guest_ptr<uint8_t>(0x80800000u - 128 + 8 * i + 4), 0);
  }
  EXPECT_EQ(ld(PAGER_LRU), 0u);
  EXPECT_EQ(*guest_ptr<uint8_t>(PAGER_BUFFER + 1023), 0);
}

TEST_F(ModeLayout, VideoArgumentsComeFromTheRecordAndTheLayout) {
  Mode m;
  lay_out(m);
  // Each field gets a different number, so two arguments filled from each other's field would show
  // up.
  st16(MODE_CONFIG + MODE_RENDER_52, 52), st16(MODE_CONFIG + MODE_RENDER_54, 54);
  st16(MODE_CONFIG + MODE_RENDER_56, 56), st16(MODE_CONFIG + MODE_RENDER_58, 58);
  st16(MODE_CONFIG + MODE_RENDER_60, 60), st16(MODE_CONFIG + MODE_EXTRA_ABOVE, 8);
  st(MODE_CONFIG + MODE_B_BYTES, 0x20001);
  const ViModeArgs a = mode_video_args(MODE_CONFIG);
  EXPECT_EQ(a.width, 320u);
  EXPECT_EQ(a.extra0, 8u);
  EXPECT_EQ(a.fb_list, uint32_t(LAYOUT_WORDS));
  EXPECT_EQ(a.depth_buffer, word(LAYOUT_DEPTH));
  EXPECT_EQ(a.arena_block, word(LAYOUT_B));
  EXPECT_EQ(a.arena_bytes, 0x20010u);  // rounded up to 16
  // This argument, like fb_list, is the address of the layout words themselves; the depth, arena
  // and output arguments are the values stored in them.
  EXPECT_EQ(a.matrix_rings, LAYOUT_WORDS + 4 * LAYOUT_A0);
  EXPECT_EQ(a.range_start, word(LAYOUT_C));
  EXPECT_EQ(a.gfx_output, word(LAYOUT_D));
  EXPECT_EQ(a.tex_state_count, 52u);
  EXPECT_EQ(a.tex_record_count, 54u);
  EXPECT_EQ(a.tex_hash_bytes, 58u);
  EXPECT_EQ(a.stats_count, 60u);
  EXPECT_EQ(a.transform_count, uint32_t(m.a_units));
  EXPECT_EQ(a.tex_node_count, 56u);
}

TEST_F(ModeLayout, TvModeByteAndFieldPeriodFollowTheBootCell) {
  struct Case {
    uint32_t tv_type;
    uint8_t before, after;
    float period;
  };
  // No TV type maps to 9, so a 9 afterwards shows that type 3 leaves the byte alone. The period is
  // in milliseconds: 1000 / 50 = 20 for type 0, 1000 / 60 for the rest.
  const Case cases[] = {{0, 9, 1, 20.0f}, {1, 9, 0, 16.666666f}, {2, 9, 2, 16.666666f}, {3, 9, 9, 16.666666f}};
  for (const Case& c : cases) {
    st(BOOT_TV_TYPE, c.tv_type);
    *guest_ptr<uint8_t>(BOOT_TV_MODE) = c.before;
    tv_boot_flag_latch_apply();
    EXPECT_EQ(get_disk_complete_flag(), c.after) << c.tv_type;
    EXPECT_FLOAT_EQ(vi_time_ratio_sample(), c.period) << c.tv_type;
  }
  st(BOOT_RESET_TYPE, 0x1234501);
  EXPECT_EQ(get_os_reset_type_low_byte(), 1);
}

}  // namespace
