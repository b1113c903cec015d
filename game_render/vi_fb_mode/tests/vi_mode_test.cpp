// Video-mode application: the renderer initialisation from a mode's
// configuration, the neighbours' steps in order, and a change of mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dl_arena.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {

std::vector<std::string> g_steps;
// Starts at a value that is neither 0 nor 1, so a check for either fails if the mode record hook
// never ran.
uint32_t g_reinit_flag = 9;
uint8_t g_bits[7];

// Each hook appends its name to g_steps, so comparing that one list checks both which steps ran
// and their order. The numbers and names passed to the cache and registration hooks are part of
// the text.
ViModeHooks recording_hooks() {
  ViModeHooks h{};
  h.mix_tweak_word_pair_zero = [] { g_steps.push_back("mix words"); };
  h.vi_mode_record_setup = [](const ViModeArgs&, const uint8_t bits[7], uint32_t reinit) {
    g_steps.push_back("mode record");
    g_reinit_flag = reinit;
    // The bits arrive as a pointer, so they are copied for the test to read after the call has
    // returned.
    std::memcpy(g_bits, bits, 7);
  };
  h.fb_display_mode_reinit_cycle = [] { g_steps.push_back("fb cycle"); };
  h.dc0_lock_round = [] { g_steps.push_back("retrace"); };
  h.present_barrier_and_frame_record_drain = [] { g_steps.push_back("drain"); };
  h.coldtbl_init = [](uint32_t records, uint32_t palettes, uint32_t nodes) {
    g_steps.push_back("texture cache " + std::to_string(records) + "/" + std::to_string(palettes) + "/" +
                      std::to_string(nodes));
  };
  h.tex_desc_relay = [](const char* name) -> uint32_t {
    g_steps.push_back(std::string("register ") + name);
    return 1;
  };
  return h;
}

int16_t i16(uint32_t a) { return *guest_ptr<int16_t>(a); }
uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }
// The length sits 16 bytes before the payload address and is the rounded one, which is why the
// expected sizes below are rounded as well.
uint32_t cell_bytes(uint32_t payload) { return word(payload - 16); }  // the heap cell's length

class ViMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    // The heap ends at 0x80400000, below the fixed buffer addresses given in args_, so allocations
    // cannot overlap them.
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80400000u);
    hooks_ = recording_hooks();
    vi_mode_set_hooks(&hooks_);
    // The list is a global and would otherwise carry steps over from the preceding test.
    g_steps.clear();
    args_.width = 320, args_.height = 240, args_.extra0 = 8, args_.extra1 = 4;
    args_.depth_buffer = 0x80500000u;
    // The extra 200 bytes are too few for another 264-byte chunk, so the arena should count 100
    // chunks and ignore the rest.
    args_.arena_block = 0x80600000u, args_.arena_bytes = 100 * 264 + 200;
    args_.range_start = 0x80700000u, args_.range_size = 0x10000;
    args_.gfx_output = 0x80780000u, args_.gfx_output_size = 0x8000;
    args_.mode_flags = 0x1000 | 0x80 | 0x4 | 0x2;
    args_.tex_state_count = 300, args_.tex_record_count = 64, args_.tex_hash_bytes = 512;
    args_.stats_count = 10, args_.transform_count = 5, args_.tex_node_count = 48;
  }
  ViModeHooks hooks_{};
  ViModeArgs args_{};
};

TEST_F(ViMode, FirstApplicationInitialisesTheRenderer) {
  // Cells from a previous mode that the initialisation resets.
  dl_clear_pass_enable_set(0);
  // Set to 20 so that the zero expected in rect_supply_tbl_pp further down can only come from a
  // reset.
  canvas_scale_word_store(20);
  tex_alt_state_flag_set(1);
  *guest_ptr<uint8_t>(VI_FRAME_SEALED) = 1;
  vi_mode_apply_with_coldtbl(&args_);
  // A first application has no drain, framebuffer cycle or retrace step. The 48 is tex_node_count,
  // and both 64s equal tex_record_count.
  EXPECT_EQ(g_steps, (std::vector<std::string>{"mix words", "mode record", "register mat_default",
                                               "texture cache 64/64/48"}));
  EXPECT_EQ(g_reinit_flag, 0u);
  // Mode flag bits 2-8, one a byte: 0x4 and 0x80 set.
  EXPECT_EQ(std::vector<uint8_t>(g_bits, g_bits + 7), (std::vector<uint8_t>{1, 0, 0, 0, 0, 1, 0}));
  // The same seven bytes that the mode record hook received must also be kept in the global.
  EXPECT_EQ(std::vector<uint8_t>(g_vi_mode_flag_bytes, g_vi_mode_flag_bytes + 7),
            (std::vector<uint8_t>{1, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(i16(VI_VIEWPORT + 4), 511);
  EXPECT_EQ(i16(VI_VIEWPORT + 12), 511);
  EXPECT_EQ(*guest_ptr<uint8_t>(VI_FRAME_SEALED), 0);
  EXPECT_EQ(guest_ptr<uint8_t>(VI_COORD_SCALE_FLAGS)[0], 1);
  EXPECT_EQ(guest_ptr<uint8_t>(VI_COORD_SCALE_FLAGS)[1], 1);
  // Screen record.
  EXPECT_EQ(i16(VI_SCREEN_RECORD + VI_SCREEN_WIDTH), 320);
  EXPECT_EQ(i16(VI_SCREEN_RECORD + VI_SCREEN_HEIGHT), 240);
  // 240 lines plus the extras 8 and 4 make 252.
  EXPECT_EQ(i16(VI_SCREEN_RECORD + VI_SCREEN_ASPECT_HEIGHT), 252);
  // This is the float 4/3, that is 320 / 240; the extras do not enter it, since 320 / 252 would be
  // about 1.27.
  EXPECT_EQ(word(VI_SCREEN_RECORD + VI_SCREEN_ASPECT), 0x3FAAAAABu);
  EXPECT_EQ(word(VI_SCREEN_RECORD + VI_SCREEN_DEPTH_BUFFER), 0x80500000u);
  EXPECT_EQ(word(VI_SCREEN_RECORD + VI_SCREEN_RANGE_END), 0x80710000u);
  // Render class 2 (bit 1 without bit 0), operand A 64, defaults.
  EXPECT_EQ(*guest_ptr<uint8_t>(VI_RENDER_CLASS_DEFAULT), 2);
  EXPECT_EQ(*guest_ptr<uint8_t>(VI_RENDER_CLASS), 2);
  EXPECT_EQ(word(VI_OPERAND_A), 64u);
  EXPECT_EQ(g_coldtbl_clear_pass_en, 1);
  EXPECT_EQ(dl_append_rect_arg_a, 1);
  EXPECT_EQ(dl_append_rect_arg_b, 1);
  EXPECT_EQ(rect_supply_tbl_pp, 0u);
  EXPECT_EQ(*guest_ptr<uint8_t>(VI_TEX_ALT_FLAG), 0);
  EXPECT_EQ(guest_ptr<uint8_t>(VI_FOG_COLOUR)[1], 255);
  float fog[2];
  std::memcpy(fog, guest_ptr<void>(VI_FOG_RANGE), 8);
  EXPECT_EQ(fog[0], 400.0f);
  EXPECT_EQ(fog[1], 720.0f);
  // Tables sized from the arguments (heap cells round up to 16).
  EXPECT_EQ(cell_bytes(g_tex_state_table), (300u * 20 + 15) & ~15u);
  // The stamp tables have one key more than tex_state_count: 301 x 4 = 1204 bytes round up to
  // 1216, and the 301 tag bytes to 304.
  EXPECT_EQ(cell_bytes(g_stamp_heads[1]), (301u * 4 + 15) & ~15u);
  EXPECT_EQ(cell_bytes(g_stamp_tags[0]), (301u + 15) & ~15u);
  // 301 / 255 is 1 in whole numbers, so the count is 3.
  EXPECT_EQ(g_stamp_group_count, 301u / 255 + 2);
  EXPECT_EQ(cell_bytes(g_transform_records), 240u);
  EXPECT_EQ(cell_bytes(g_emit_stats_table), 80u);
  EXPECT_EQ(cell_bytes(g_tex_hash_table), 512u);
  EXPECT_EQ(cell_bytes(g_child_link_buffers[0]), 2048u);
  EXPECT_EQ(g_prev_retrace_stamp, -1);
  EXPECT_EQ(g_vi_coldtbl_work_buf_ptr % 128, 0u);
  // Zero would also pass the alignment check above, so a missing buffer needs its own test.
  EXPECT_NE(g_vi_coldtbl_work_buf_ptr, 0u);
  // Task output buffer, arena and lock.
  EXPECT_EQ(word(VI_GFX_TASK + VI_TASK_OUTPUT_BUFF), 0x80780000u);
  // The stored end lies 16 bytes before the real end of the buffer, at 0x80787FF0.
  EXPECT_EQ(word(VI_GFX_TASK + VI_TASK_OUTPUT_BUFF_END), 0x80780000u + 0x8000 - 16);
  EXPECT_EQ(coldtbl_record_bytes_total(), 100u * 264);
  EXPECT_EQ(word(VI_COMMIT_GENERATION), 1u);
  EXPECT_EQ(word(DL_LOCK_QUEUE + 8), 1u);  // the lock's message is posted: unlocked
  EXPECT_EQ(word(DL_ARENA_OWNER), 0u);
}

TEST_F(ViMode, NoDepthBufferModeAndModeChange) {
  args_.mode_flags = 0x200 | 0x1;
  vi_mode_apply_with_coldtbl(&args_);
  // args_ still names a depth buffer here, so the zero shows that the mode flags decide whether it
  // is recorded.
  EXPECT_EQ(word(VI_SCREEN_RECORD + VI_SCREEN_DEPTH_BUFFER), 0u);
  EXPECT_EQ(dl_append_rect_arg_b, 0);  // depth selector starts off
  EXPECT_EQ(*guest_ptr<uint8_t>(VI_RENDER_CLASS), 1);
  EXPECT_EQ(guest_ptr<uint8_t>(VI_COORD_SCALE_FLAGS)[0], 0);
  // Saved before the change of mode, to show that the second application keeps the same buffer.
  const uint32_t work = g_vi_coldtbl_work_buf_ptr;
  g_steps.clear();
  args_.mode_flags = 0;
  vi_mode_reinit_with_coldtbl(&args_);
  // A change of mode puts three steps in front: the drain, the framebuffer cycle and the retrace.
  // The four steps of a first application then follow in their usual order, which is why the list
  // was cleared just before the call.
  EXPECT_EQ(g_steps, (std::vector<std::string>{"drain", "fb cycle", "retrace", "mix words", "mode record",
                                               "register mat_default", "texture cache 64/64/48"}));
  EXPECT_EQ(g_reinit_flag, 1u);
  EXPECT_EQ(g_vi_coldtbl_work_buf_ptr, work);  // no new work buffer
  EXPECT_EQ(*guest_ptr<uint8_t>(VI_RENDER_CLASS), 0);
  // The first mode left this selector at 0, so the change of mode must set it again and not just
  // keep it.
  EXPECT_EQ(dl_append_rect_arg_b, 1);
}

}  // namespace
