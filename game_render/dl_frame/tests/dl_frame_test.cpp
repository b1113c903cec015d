// Frame-level steps of the frame cycle on the real scheduler: frames without
// view segments, letterbox bars, groups of consumes, the post-seal hand-over
// with the game's seal hook, parity and chain release, and the reset-halt
// wait as a scheduling point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dl_arena.h"
#include "dl_flatten.h"
#include "dl_frame.h"
#include "game_console.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {
std::vector<std::string> g_log;
}

extern "C" __attribute__((used, noinline)) void df_seal_hook(void) { g_log.push_back("seal hook"); }

namespace {

uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }
uint8_t& byte_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }

DlFrameHooks logging_hooks() {
  DlFrameHooks h{};
  h.dc0_lock_round = [] {
    g_log.push_back("retrace");
    byte_at(DL_FRAME_SEALED) = 0;  // the video thread dispatched the frame
  };
  h.wait_task_done = [] { g_log.push_back("task done"); };
  h.wait_present_barrier = [] { g_log.push_back("present barrier"); };
  h.present_head_barrier = [] { g_log.push_back("drawn"); };
  h.frame_record_table_scan = [](uint32_t interval) { g_log.push_back("schedule " + std::to_string(interval)); };
  h.coldtbl_age_pump = [] { g_log.push_back("age"); };
  return h;
}

class DlFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_fnptr_table_reset();
    pc_fnptr_join(0x40002000u, "df_seal_hook", pc_loader_host_symbols());
    pc_fnptr_table_sort();
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80300000u);
    ViModeArgs a{};
    a.width = 320, a.height = 240;
    a.arena_block = 0x80400000u, a.arena_bytes = 64 * 264;
    a.tex_state_count = 4;
    coldtbl_init_caller(&a);
    hooks_ = logging_hooks();
    dl_frame_set_hooks(&hooks_);
    g_log.clear();
    pc_hle_guest_store32(DL_SEAL_HOOK, 0);
    // The game's set-up list, read through the RDRAM mirror: entered at its
    // base (the first pair is stepped over), one pipe sync, then its end.
    const uint32_t setup = 0x80000000u | (DL_SETUP_LIST & 0xFFFFFFu);
    const uint32_t words[6] = {0, 0, 0xE7000000u, 0, 0xB8000000u, 0};
    for (int i = 0; i < 6; ++i) pc_hle_guest_store32(setup + 4 * i, words[i]);
    byte_at(DL_RESET_HALT_FLAG) = 0;
  }
  // One frame without view segments; its first chunk.
  static uint32_t empty_frame(uint32_t interval = 1) {
    dc0_retry_wait();
    ring_cursor_zeroer();
    dl_frame_seal();
    const uint32_t first = word(DL_FRAME_FIRST_CMD) - 8;
    frame_post_seal_gc(interval);
    return first;
  }
  DlFrameHooks hooks_{};
  gametest::Console console;
};

TEST_F(DlFrame, EmptyFrameCallsTheSetUpListThenSeals) {
  uint32_t first = 0;
  console.run([&] { first = empty_frame(); });
  EXPECT_EQ(dovtools::dl_flatten_text(first, true),
            (std::vector<std::string>{"call 06000000 40045960 | chunk=0x40045960", "pipesync E7000000 00000000",
                                      "end B8000000 00000000", "fullsync E9000000 00000000",
                                      "end B8000000 00000000"}));
  EXPECT_EQ(byte_at(DL_FRAME_SEALED), 1);
  EXPECT_EQ(byte_at(DL_FRAME_IN_PROGRESS), 1);
  EXPECT_EQ(byte_at(DL_FRAME_PARITY), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"age", "schedule 1"}));
}

// Blocks allocated from the heap's per-frame region (a borrowed frame
// buffer) last one frame: the next wait for dispatch gives the buffer back
// cleared, and the next such allocation borrows a buffer again.
TEST_F(DlFrame, TheWaitForDispatchGivesTheHeapsFrameBufferBack) {
  static uint32_t borrowed = 0;
  borrowed = 0;
  constexpr uint32_t kBuffer = 0x80500000u, kBytes = 0x1000u;
  HeapDisplayHooks display{};
  display.frame_size_bytes = [] { return kBytes; };
  display.free_frame_buffer_wait = [] { return ++borrowed, kBuffer; };
  heap_set_display_hooks(&display);
  uint32_t first = 0, head_after = 1, second = 0;
  bool cleared = false;
  console.run([&] {
    first = heap_alloc(64, HEAP_ALLOC_TERTIARY);
    if (first) std::memset(guest_ptr<void>(first), 0x5A, 64);
    empty_frame();
    head_after = word(HEAP_HEAD_TERTIARY);
    cleared = std::all_of(guest_ptr<uint8_t>(kBuffer), guest_ptr<uint8_t>(kBuffer) + kBytes - 16,
                          [](uint8_t b) { return b == 0; });
    second = heap_alloc(64, HEAP_ALLOC_TERTIARY);
  });
  heap_set_display_hooks(nullptr);
  EXPECT_GE(first, kBuffer);
  EXPECT_LT(first, kBuffer + kBytes);
  EXPECT_EQ(head_after, 0u);
  EXPECT_TRUE(cleared);
  EXPECT_EQ(second, first);
  EXPECT_EQ(borrowed, 2u);
}

TEST_F(DlFrame, LetterboxAndGroupsOfConsumes) {
  uint32_t first = 0;
  console.run([&] {
    canvas_scale_word_store(16);
    dc0_retry_wait();
    ring_cursor_zeroer();
    frame_counter_reset();  // a first group of views: its consume jumps on to the next
    dl_frame_seal();
    first = word(DL_FRAME_FIRST_CMD) - 8;
  });
  std::vector<std::string> lines = dovtools::dl_flatten_text(first, true);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "call 06000000 40045960 | chunk=0x40045960");
  EXPECT_EQ(lines[1], "pipesync E7000000 00000000");
  lines.erase(lines.begin() + 1, lines.begin() + 3);  // the set-up list's own commands
  EXPECT_EQ(lines[1].substr(0, 15), "jump 07000000 8");
  EXPECT_EQ(lines[2], "pipesync E7000000 00000000");
  EXPECT_EQ(lines[3], "othermode BA04001C 0F0A4000 | low shift=3 len=29");
  EXPECT_EQ(lines[4], "othermode BA000A01 00300000 | high shift=20 len=2");
  EXPECT_EQ(lines[5], "fillcolor F7000000 00010001");
  EXPECT_EQ(lines[6], "noop 00000000 00000000");
  EXPECT_EQ(lines[7], "fillrect F64FC040 00000000 | rect=0,0-1276,64");
  EXPECT_EQ(lines[8], "noop 00000000 00000000");
  EXPECT_EQ(lines[9], "fillrect F64FC3BC 00000380 | rect=0,896-1276,956");
  EXPECT_EQ(lines[10], "fullsync E9000000 00000000");
  EXPECT_EQ(lines[11], "end B8000000 00000000");
}

TEST_F(DlFrame, PostSealHandsOverAndReleasesChainsTwoFramesLater) {
  pc_hle_guest_store32(DL_SEAL_HOOK, uint32_t(uintptr_t(df_seal_hook)));
  const uint32_t all = coldtbl_record_bytes_total();
  console.run([&] {
    byte_at(DL_FRAME_TASK_IN_FLIGHT) = 1;
    byte_at(DL_FRAME_PRESENT_PENDING) = 1;
    empty_frame(2);  // parity 0
    EXPECT_EQ(g_log, (std::vector<std::string>{"age", "task done", "drawn", "seal hook", "present barrier",
                                                "schedule 2"}));
    const uint32_t used = all - coldtbl_record_bytes_total();
    EXPECT_GT(used, 0u);
    g_log.clear();
    empty_frame();  // waits for the dispatch of the first, then parity 1
    EXPECT_EQ(g_log.front(), "retrace");
    EXPECT_EQ(all - coldtbl_record_bytes_total(), 2 * used);
    empty_frame();  // parity 0 again: the first frame's chunks came back
    EXPECT_EQ(all - coldtbl_record_bytes_total(), 2 * used);
  });
  // A seal hook word that is no known function is not called.
  pc_hle_guest_store32(DL_SEAL_HOOK, 0x10001234u);
  g_log.clear();
  console.run([&] { empty_frame(); });
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "seal hook"), 0);
}

TEST_F(DlFrame, ResetHaltWaitIsASchedulingPoint) {
  // While the halt flag is set the frame thread waits with the clock
  // running; in this console the runtime's gate releases the flag after a
  // while, so the wait ends instead of spinning in one fiber for ever.
  bool returned = false;
  console.run([&] {
    byte_at(DL_RESET_HALT_FLAG) = 1;
    empty_frame();
    returned = true;
  }, 10, 400);
  EXPECT_TRUE(returned);
  EXPECT_EQ(byte_at(DL_RESET_HALT_FLAG), 0);
  EXPECT_EQ(byte_at(DL_FRAME_PARITY), 1);
}

TEST_F(DlFrame, DrainBeforeAModeChange) {
  int polls = 0;
  static int* p = nullptr;
  p = &polls;
  hooks_.all_buffers_free_or_shown = [] { return int32_t(++*p >= 3); };
  console.run([&] {
    byte_at(DL_FRAME_IN_PROGRESS) = 1;
    byte_at(DL_FRAME_TASK_IN_FLIGHT) = 1;
    present_barrier_and_frame_record_drain();
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"task done", "drawn", "schedule 255", "retrace", "retrace"}));
  EXPECT_EQ(byte_at(DL_FRAME_IN_PROGRESS), 0);
}

}  // namespace
