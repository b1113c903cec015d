// Frame-time ratios over a fake video state: the slot table and the timing
// cells the video layer keeps.
#include <gtest/gtest.h>

#include <cstring>

#include "pc_guestmem.h"
#include "vi_mode.h"

namespace {

int g_mutex_depth = 0, g_mutex_rounds = 0;

class ViFrameTime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    hooks_.vi_mutex_acquire = [] { ++g_mutex_depth, ++g_mutex_rounds; };
    hooks_.vi_mutex_release = [] { --g_mutex_depth; };
    vi_mode_set_hooks(&hooks_);
    std::memset(guest_ptr<void>(VI_FRAME_RECORD_TABLE), 0, 0x20);
    guest_ptr<uint8_t>(VI_FRAME_RECORD_TABLE)[VI_SLOT_COUNT] = 3;
    g_prev_retrace_stamp = -1;
    g_vi_ticks_per_frame = 1000;
    g_vi_frame_time_sample = 16.0f;
    *guest_ptr<uint8_t>(VI_FRAME_SEALED) = 0;
  }
  void show_slot(int slot, int16_t interval, int16_t shown) {
    uint8_t* t = guest_ptr<uint8_t>(VI_FRAME_RECORD_TABLE);
    t[VI_SLOT_STATES + slot] = VI_SLOT_SHOWN;
    std::memcpy(t + VI_SLOT_INTERVALS + 2 * slot, &interval, 2);
    std::memcpy(t + VI_SLOT_FIELDS_SHOWN, &shown, 2);
  }
  ViModeHooks hooks_{};
};

TEST_F(ViFrameTime, LatchAndRatios) {
  EXPECT_EQ(vi_count_timing_ratio_delta(), 0.0f);  // before the first dispatch
  g_vi_retrace_stamp = 5000;
  frame_time_delta_latch();
  EXPECT_EQ(g_frame_time_delta, 0u);  // the first has no previous
  EXPECT_EQ(g_prev_retrace_stamp, 5000);
  g_vi_retrace_stamp = 7000;
  frame_time_delta_latch();
  EXPECT_EQ(g_frame_time_delta, 2000u);
  // Two frames since the last dispatch; the shown buffer (slot 1) still has
  // 3 of its 4 fields: + 3 samples.
  g_vi_retrace_stamp = 9000;
  show_slot(1, 4, 1);
  EXPECT_FLOAT_EQ(vi_count_timing_ratio_delta(), 2.0f + 3 * 16.0f * 0.001f);
  // One field left (under 2): one sample; none shown: one sample too.
  show_slot(1, 2, 1);
  EXPECT_FLOAT_EQ(vi_count_timing_ratio_delta(), 2.0f + 16.0f * 0.001f);
  guest_ptr<uint8_t>(VI_FRAME_RECORD_TABLE)[VI_SLOT_STATES + 1] = 2;
  EXPECT_FLOAT_EQ(vi_count_timing_ratio_delta(), 2.0f + 16.0f * 0.001f);
  // Sampled under the video mutex: the ratio while a frame waits, else the last delta.
  float out[2];
  sample_frame_time_ratios(out);
  EXPECT_FLOAT_EQ(out[0], 0.016f);
  EXPECT_FLOAT_EQ(out[1], 2.0f);
  *guest_ptr<uint8_t>(VI_FRAME_SEALED) = 1;
  sample_frame_time_ratios(out);
  EXPECT_FLOAT_EQ(out[1], 2.016f);
  EXPECT_EQ(g_mutex_depth, 0);
  EXPECT_EQ(g_mutex_rounds, 2);
}

}  // namespace
