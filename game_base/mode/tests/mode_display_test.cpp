// The frame-buffer slot table as the base layer uses it: the slots filled
// from a mode's layout, a free buffer for the heap's lent region (waiting
// retrace by retrace while none is free), the shown buffer for the reset
// handler's wipe, and the heap's tertiary region built in a free buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "heap.h"
#include "mode_display.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace {

constexpr uint32_t kList = 0x80010000u, kOut = 0x80010100u;
constexpr uint32_t kFb[3] = {0x80600000u, 0x80625800u, 0x8064B000u};
uint8_t& state(uint32_t i) { return guest_ptr<uint8_t>(VI_FRAME_RECORD_TABLE)[VI_SLOT_STATES + i]; }
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }

uint32_t g_retraces = 0;

class ModeDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    std::memset(guest_ptr<void>(VI_FRAME_RECORD_TABLE), 0xEE, 0x20);
    *guest_ptr<int16_t>(VI_SCREEN_RECORD + VI_SCREEN_WIDTH) = 320;
    *guest_ptr<int16_t>(VI_SCREEN_RECORD + VI_SCREEN_HEIGHT) = 240;
    g_retraces = 0;
    hooks_.dc0_lock_round = [] {
      // The video layer frees the second slot at the third retrace.
      if (++g_retraces == 3) state(1) = VI_SLOT_FREE;
    };
    vi_mode_set_hooks(&hooks_);
  }
  void TearDown() override {
    vi_mode_set_hooks(nullptr);
    heap_set_display_hooks(nullptr);
  }
  static void fill(uint32_t buffers, uint32_t interval) {
    for (uint32_t i = 0; i < 3; ++i) pc_hle_guest_store32(kList + 4 * i, i < buffers ? kFb[i] : 0);
    ViModeArgs a{};
    a.fb_list = kList;
    a.default_interval = interval;
    const uint8_t bits[7] = {};
    mode_fb_slot_table_fill(a, bits, 0);
  }
  ViModeHooks hooks_{};
};

TEST_F(ModeDisplay, SlotsComeFromTheModesFrameBufferList) {
  for (uint32_t buffers : {2u, 3u}) {
    fill(buffers, 2);
    SCOPED_TRACE(buffers);
    EXPECT_EQ(guest_ptr<uint8_t>(VI_FRAME_RECORD_TABLE)[VI_SLOT_COUNT], buffers);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(ld(VI_FRAME_RECORD_TABLE + 4 * i), i < buffers ? kFb[i] : 0u);
      EXPECT_EQ(state(i), VI_SLOT_FREE);
      EXPECT_EQ(*guest_ptr<int16_t>(VI_FRAME_RECORD_TABLE + VI_SLOT_INTERVALS + 2 * i), 2);
    }
    EXPECT_EQ(*guest_ptr<int16_t>(VI_FRAME_RECORD_TABLE + VI_SLOT_DEFAULT_INTERVAL), 2);
  }
  EXPECT_EQ(coldtbl_wh_frame_size_bytes(), 320u * 240u * 2u);
}

TEST_F(ModeDisplay, AFreeBufferIsWaitedForRetraceByRetrace) {
  fill(2, 1);
  state(0) = 1;  // claimed
  EXPECT_EQ(vi_free_slot_wait_value(), kFb[1]);
  EXPECT_EQ(g_retraces, 0u);
  state(1) = 5;  // shown: nothing free until the video layer frees one
  EXPECT_EQ(vi_free_slot_wait_value(), kFb[1]);
  EXPECT_EQ(g_retraces, 3u);
  // A table without slots lends nothing and does not wait.
  guest_ptr<uint8_t>(VI_FRAME_RECORD_TABLE)[VI_SLOT_COUNT] = 0;
  EXPECT_EQ(vi_free_slot_wait_value(), 0u);
  EXPECT_EQ(g_retraces, 3u);
}

TEST_F(ModeDisplay, TheShownBufferAndTheOtherOneForTheWipe) {
  struct Case {
    uint32_t buffers;
    std::vector<uint8_t> states;
    uint32_t shown, other;  // 0: none shown
  };
  const std::vector<Case> cases = {
      {2, {0, 5}, kFb[1], kFb[0]},
      {2, {5, 2}, kFb[0], kFb[1]},
      {3, {1, 2, 5}, kFb[2], kFb[0]},
      {2, {2, 3}, 0, 0},
  };
  for (const Case& c : cases) {
    fill(c.buffers, 1);
    for (uint32_t i = 0; i < c.states.size(); ++i) state(i) = c.states[i];
    std::memset(guest_ptr<void>(kOut), 0xAB, 12);
    const uint32_t other = vi_ready_slot_fetch(kOut, kOut + 4, kOut + 8);
    EXPECT_EQ(other, c.other);
    if (c.shown) {
      EXPECT_EQ(ld(kOut), c.shown);
      EXPECT_EQ(ld(kOut + 4), 320u);
      EXPECT_EQ(ld(kOut + 8), 240u);
    } else {
      for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ld(kOut + 4 * i), 0xABABABABu);
    }
  }
}

TEST_F(ModeDisplay, TheHeapsTertiaryRegionIsBuiltInAFreeBuffer) {
  heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80200000u);
  fill(2, 1);
  state(0) = 1;
  mode_display_install_heap_hooks();
  const uint32_t block = heap_alloc(256, HEAP_ALLOC_TERTIARY);
  EXPECT_GE(block, kFb[1]);
  EXPECT_LT(block, kFb[1] + 320u * 240u * 2u);
  EXPECT_EQ(ld(HEAP_HEAD_TERTIARY), kFb[1]);
  heap_tertiary_region_ptr_zero();
}

}  // namespace
