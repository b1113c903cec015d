// The chunk arena on the real scheduler in fiber mode: the free list, the
// end-of-chunk rule seen through the flattener, the recursive lock across
// guest threads, lanes and parity chains, in-flight batches and an arena that
// runs dry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_flatten.h"
#include "game_console.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_os_mesg.h"
#include "pc_hle_thread_registry.h"

namespace {

constexpr uint32_t kArena = 0x80300000u;
uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }
uint32_t free_count() { return word(DL_FREE_CHUNK_COUNT); }
uint32_t chain_length(uint32_t head) {
  uint32_t n = 0;
  for (; head && n < 100000; head = word(head)) ++n;
  return n;
}

class DlArena : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80200000u);
    coldtbl_ctrl_block_init();
    reset_inflight_record_list();
    dl_arena_set_reclaim_hook(nullptr);
    *guest_ptr<uint8_t>(DL_FRAME_PARITY) = 0;
  }
  // Starts a frame's lists on the running thread as lane 0.
  static void own_and_activate() {
    pc_hle_guest_store32(DL_ARENA_OWNER, uint32_t(pc_hle_running_thread()));
    dl_parity_buffer_set_activate();
  }
  gametest::Console console;
};

TEST_F(DlArena, FreeListInAddressOrder) {
  dl_chunk_arena_init(kArena, 1000);  // three chunks; a fourth does not fit
  EXPECT_EQ(free_count(), 3u);
  EXPECT_EQ(coldtbl_record_bytes_total(), 3u * 264);
  EXPECT_EQ(word(DL_ARENA_FREELIST), kArena);
  EXPECT_EQ(word(kArena + DL_CHUNK_PREV), 0u);
  EXPECT_EQ(word(kArena + DL_CHUNK_NEXT), kArena + 264);
  EXPECT_EQ(word(kArena + 264 + DL_CHUNK_PREV), kArena);
  EXPECT_EQ(word(kArena + 528 + DL_CHUNK_NEXT), 0u);
  console.run([] {
    EXPECT_EQ(dl_chunk_pop(), kArena);
    EXPECT_EQ(dl_chunk_pop(), kArena + 264);
    EXPECT_EQ(word(kArena + 528 + DL_CHUNK_PREV), 0u);  // the new head has no prev
    EXPECT_EQ(free_count(), 1u);
    // Give back the two as one chain: they go in front of the remaining one.
    pc_hle_guest_store32(kArena + DL_CHUNK_NEXT, kArena + 264);
    pc_hle_guest_store32(kArena + 264 + DL_CHUNK_NEXT, 0);
    dl_chunk_lock_acquire();
    dl_freelist_prepend_chain(kArena);
    dl_freelist_prepend_chain(0);
    dl_chunk_lock_release();
    EXPECT_EQ(free_count(), 3u);
    EXPECT_EQ(word(DL_ARENA_FREELIST), kArena);
    EXPECT_EQ(word(kArena + 264 + DL_CHUNK_NEXT), kArena + 528);
    EXPECT_EQ(word(kArena + 528 + DL_CHUNK_PREV), kArena + 264);
  });
}

TEST_F(DlArena, EndOfChunkRule) {
  dl_chunk_arena_init(kArena, 8 * 264);
  std::vector<uint32_t> chunk_base;
  console.run([&] {
    own_and_activate();
    const uint32_t cur = dl_cell(dl_write_cursor_ptr), wm = dl_cell(dl_capacity_watermark);
    dl_alloc_chunk_out(wm);
    const uint32_t first = word(DL_PARITY_MAIN_HEADS);
    chunk_base.push_back(first);
    EXPECT_EQ(dl_write_cursor_ptr, first + 8);
    EXPECT_EQ(dl_capacity_watermark, first + 256);
    // 31 one-slot commands fill slots 0-30; the 32nd goes to the next chunk.
    for (uint32_t i = 0; i < 31; ++i) dl_cmd_put(cur, wm, dl_cmd_move_word(0x11C, i));
    EXPECT_EQ(dl_write_cursor_ptr, first + 256);
    dl_cmd_put(cur, wm, dl_cmd_env_colour(0xAABBCCDDu));
    const uint32_t second = word(first + DL_CHUNK_NEXT);
    EXPECT_EQ(word(first + 256), 0xB5000000u);
    EXPECT_EQ(word(first + 260), 0u);
    EXPECT_EQ(word(second + DL_CHUNK_PREV), first);
    EXPECT_EQ(word(second + 8), 0xFB000000u);
    EXPECT_EQ(dl_capacity_watermark, second + 256);
    // A no-op + fill rectangle pair at base + 248: the continuation goes there
    // and slot 31 is left as it was.
    while (dl_write_cursor_ptr < second + 248) dl_cmd_put(cur, wm, dl_cmd_move_word(0x11C, 0x100));
    pc_hle_guest_store32(second + 256, 0x12345678u);
    const uint32_t pair[4] = {0, 0, 0xF64FC3BCu, 0};
    dl_cmd_write(cur, wm, pair, 4);
    const uint32_t third = word(second + DL_CHUNK_NEXT);
    EXPECT_EQ(word(second + 248), 0xB5000000u);
    EXPECT_EQ(word(second + 256), 0x12345678u);
    EXPECT_EQ(word(third + 16), 0xF64FC3BCu);
    // A 32-byte sprite quad with exactly 32 bytes left still fits; with 24
    // left it starts a new chunk.
    const uint32_t sprite[6] = {1, 2, 3, 4, 5, 6};
    while (dl_write_cursor_ptr < third + 224) dl_cmd_put(cur, wm, dl_cmd_move_word(0x120, 0));
    dl_cmd_put(cur, wm, dl_cmd_sprite_quad(0, 0, sprite));
    EXPECT_EQ(word(third + DL_CHUNK_NEXT), 0u);
    EXPECT_EQ(dl_write_cursor_ptr, third + 256);
    dl_cmd_put(cur, wm, dl_cmd_move_word(0x120, 1));
    const uint32_t fourth = word(third + DL_CHUNK_NEXT);
    while (dl_write_cursor_ptr < fourth + 232) dl_cmd_put(cur, wm, dl_cmd_move_word(0x120, 0));
    dl_cmd_put(cur, wm, dl_cmd_sprite_quad(1, 0, sprite));
    const uint32_t fifth = word(fourth + DL_CHUNK_NEXT);
    EXPECT_EQ(word(fourth + 232), 0xB5000000u);
    EXPECT_EQ(word(fifth + 8), 0x05000500u);
    dl_cmd_end_placeholder(cur);
    EXPECT_EQ(word(dl_write_cursor_ptr), 0xB8000000u);
    EXPECT_EQ(dl_write_cursor_ptr, fifth + 40);  // not advanced
    EXPECT_EQ(word(DL_PARITY_MAIN_TAILS), fifth);
    // The variant that hands back the cursor cell (the list still ends at
    // the placeholder: the new chunk is not linked in by a continuation).
    EXPECT_EQ(dl_alloc_chunk_glob(wm), cur);
    EXPECT_EQ(dl_write_cursor_ptr, word(fifth + DL_CHUNK_NEXT) + 8);
  });
  // The flattened list crosses the five chunks in order and ends at the placeholder.
  const std::vector<std::string> lines = dovtools::dl_flatten_text(chunk_base[0]);
  const size_t fill2 = (248 - 16) / 8, fill3 = (224 - 24) / 8, fill4 = (232 - 16) / 8;
  ASSERT_EQ(lines.size(), 31u + 1 + fill2 + 2 + fill3 + 1 + 1 + fill4 + 1);
  EXPECT_EQ(lines[0], "moveword BC00011C 00000000 | dmem=0x11C");
  EXPECT_EQ(lines[30], "moveword BC00011C 0000001E | dmem=0x11C");
  EXPECT_EQ(lines[31], "envcolor FB000000 AABBCCDD");
  EXPECT_EQ(lines[32], "moveword BC00011C 00000100 | dmem=0x11C");
  EXPECT_EQ(lines[32 + fill2], "noop 00000000 00000000");
  EXPECT_EQ(lines[33 + fill2], "fillrect F64FC3BC 00000000 | rect=0,0-1276,956");
  EXPECT_EQ(lines[34 + fill2 + fill3], "geometry 05000000 00000015 00000001 00000002 00000003 00000004 00000005 00000006 | kind=21");
  EXPECT_EQ(lines[35 + fill2 + fill3], "moveword BC000120 00000001 | dmem=0x120");
  EXPECT_EQ(lines.back(), "geometry 05000500 00000015 00000001 00000002 00000003 00000004 00000005 00000006 | kind=21");
}

TEST_F(DlArena, FlattenerFollowsCallsJumpsAndSubLists) {
  dl_chunk_arena_init(kArena, 8 * 264);
  uint32_t main_list = 0, sub = 0, tail = 0;
  console.run([&] {
    own_and_activate();
    uint32_t cur = 0, wm = 0;
    // A sub-list: one quad with coordinates, then its end.
    sub = dl_chunk_new(dl_cell(wm)) - 8;
    cur = sub + 8;
    const uint32_t slots[4] = {0, 1, 2, 3};
    uint32_t st[4];
    dl_full_texture_st(16, 8, st);
    dl_cmd_put(dl_cell(cur), dl_cell(wm), dl_cmd_quad(DL_TRI_TEXCOORDS, 0, slots, 0, st));
    dl_cmd_put(dl_cell(cur), dl_cell(wm), dl_cmd_end());
    // A tail chunk the main list jumps to.
    tail = dl_chunk_new(dl_cell(wm)) - 8;
    cur = tail + 8;
    dl_cmd_put(dl_cell(cur), dl_cell(wm), dl_cmd_full_sync());
    dl_cmd_put(dl_cell(cur), dl_cell(wm), dl_cmd_end());
    main_list = dl_chunk_new(dl_cell(wm)) - 8;
    cur = main_list + 8;
    dl_cmd_put(dl_cell(cur), dl_cell(wm), dl_cmd_move_word(0x58C, sub));
    dl_cmd_put(dl_cell(cur), dl_cell(wm), dl_cmd_call(sub));
    dl_cmd_put(dl_cell(cur), dl_cell(wm), dl_cmd_load_dmem(DL_LOAD_VERTICES, 0, 0x170, 64, 8, 0));
    dl_cmd_put(dl_cell(cur), dl_cell(wm), dl_cmd_jump(tail));
  });
  char sub_hex[9];
  std::snprintf(sub_hex, sizeof sub_hex, "%08X", sub);
  EXPECT_EQ(dovtools::dl_flatten_text(main_list),
            (std::vector<std::string>{
                std::string("moveword BC00058C ") + sub_hex + " | dmem=0x58C",
                "quad B4000600 06000628 00000000 06500678 00000000 02000000 02000100 00000100 | texcoords flags=0x00 "
                "v=0,1,2,3",
                "load 0111703F 08000000 | action=1 variant=0 dmem=0x170 bytes=64 count=8 src=0x000000",
                "fullsync E9000000 00000000",
            }));
  const std::vector<std::string> with_control = dovtools::dl_flatten_text(main_list, true);
  ASSERT_EQ(with_control.size(), 8u);
  EXPECT_EQ(with_control[1], std::string("call 06000000 ") + sub_hex + " | chunk=0x" + sub_hex);
  EXPECT_EQ(with_control.back(), "end B8000000 00000000");
}

TEST_F(DlArena, RecursiveLockAcrossThreads) {
  dl_chunk_arena_init(kArena, 4 * 264);
  std::vector<std::string> log;
  const uint32_t done = 0x80250000u;
  console.run([&] {
    osCreateMesgQueue(done, done + 0x20, 1);
    dl_chunk_lock_acquire();
    dl_chunk_lock_acquire();
    EXPECT_EQ(dl_chunk_pop(), kArena);  // the holder pops without blocking
    EXPECT_EQ(*guest_ptr<uint8_t>(DL_LOCK_DEPTH), 2);
    gametest::Console::start_thread(2, [&] {
      log.push_back("other waits");
      dl_chunk_lock_acquire();
      log.push_back("other holds");
      EXPECT_EQ(*guest_ptr<uint8_t>(DL_LOCK_DEPTH), 1);
      dl_chunk_lock_release();
      osSendMesg(done, 0, PC_OS_MESG_BLOCK);
    }, 20);
    log.push_back("inner release");
    dl_chunk_lock_release();
    log.push_back("outer release");
    dl_chunk_lock_release();
    osRecvMesg(done, 0, PC_OS_MESG_BLOCK);
    EXPECT_EQ(word(DL_LOCK_OWNER), 0u);
  });
  EXPECT_EQ(log, (std::vector<std::string>{"other waits", "inner release", "outer release", "other holds"}));
}

TEST_F(DlArena, LanesAndParityChains) {
  dl_chunk_arena_init(kArena, 16 * 264);
  console.run([&] {
    own_and_activate();
    EXPECT_EQ(dl_lane_of_running_thread(), 0u);
    uint32_t wm = 0;
    dl_chunk_new(dl_cell(wm));
    dl_chunk_new(dl_cell(wm));
    append_dl_chunk_to_lane_list_and_return_cmds();
    const uint32_t b1 = dl_chunk_pop_head_link_return_cmds() - 8;
    const uint32_t b2 = dl_chunk_pop_head_link_return_cmds() - 8;
    EXPECT_EQ(word(DL_PARITY_POOL_B_HEADS), b2);  // pushed at the head
    EXPECT_EQ(word(b2 + DL_CHUNK_NEXT), b1);
    const uint32_t lane0_cell = word(DL_LANE_MAIN_HEAD_CELLS);
    // Another thread writes lane 1 once it activated it on its own thread.
    uint32_t lane = 9;
    gametest::Console::start_thread(3, [&] {
      lane = dl_lane_of_running_thread();
      *guest_ptr<uint8_t>(DL_FRAME_PARITY) = 1;
      dl_parity_buffer_set_activate();
      uint32_t wm1 = 0;
      dl_chunk_new(dl_cell(wm1));
      *guest_ptr<uint8_t>(DL_FRAME_PARITY) = 0;
    }, 20);
    EXPECT_EQ(lane, 1u);
    EXPECT_EQ(word(DL_LANE_MAIN_HEAD_CELLS), lane0_cell);
    EXPECT_EQ(word(DL_LANE_MAIN_HEAD_CELLS + 4), DL_PARITY_MAIN_HEADS + 4);
    EXPECT_EQ(chain_length(word(DL_PARITY_MAIN_HEADS)), 2u);
    EXPECT_EQ(chain_length(word(DL_PARITY_MAIN_HEADS + 4)), 1u);
    EXPECT_EQ(free_count(), 16u - 6);
    // Frame start on parity 0 gives back its main, pool A and pool B chains.
    cblift_guarded_deref_host();
    EXPECT_EQ(free_count(), 16u - 1);
    EXPECT_EQ(word(DL_PARITY_MAIN_HEADS), 0u);
    EXPECT_EQ(word(DL_PARITY_POOL_A_HEADS), 0u);
    EXPECT_EQ(word(DL_PARITY_POOL_B_HEADS), 0u);
    // Releasing empty chains changes nothing but re-activates the lane.
    pc_hle_guest_store32(DL_LANE_MAIN_HEAD_CELLS, 0);
    cblift_guarded_deref_host();
    EXPECT_EQ(free_count(), 16u - 1);
    EXPECT_EQ(word(DL_LANE_MAIN_HEAD_CELLS), DL_PARITY_MAIN_HEADS);
    // A new frame's first chunk starts a fresh chain (no link to a freed tail).
    dl_chunk_new(dl_cell(wm));
    const uint32_t head = word(DL_PARITY_MAIN_HEADS);
    EXPECT_EQ(word(head + DL_CHUNK_PREV), 0u);
    EXPECT_EQ(chain_length(head), 1u);
    EXPECT_EQ(chain_length(word(DL_ARENA_FREELIST)), free_count());
  });
}

TEST_F(DlArena, InFlightBatchesDrain) {
  dl_chunk_arena_init(kArena, 134 * 264);
  console.run([&] {
    std::vector<uint32_t> chains;
    for (int i = 0; i < 134; ++i) chains.push_back(dl_chunk_pop());
    for (uint32_t c : chains) pc_hle_guest_store32(c + DL_CHUNK_NEXT, 0);
    EXPECT_EQ(free_count(), 0u);
    for (int i = 0; i < 67; ++i) ASSERT_EQ(dl_inflight_batch_add(chains[2 * i], chains[2 * i + 1]), 1);
    const uint32_t first = word(DL_INFLIGHT_HEAD), second = word(DL_INFLIGHT_TAIL);
    ASSERT_NE(first, second);
    EXPECT_EQ(word(first + DL_INFLIGHT_COUNT), 64u);
    EXPECT_EQ(word(second + DL_INFLIGHT_COUNT), 3u);
    EXPECT_EQ(word(first + DL_INFLIGHT_NEXT), second);
    dl_inflight_batch_freelist_drain();
    EXPECT_EQ(free_count(), 134u);
    EXPECT_EQ(chain_length(word(DL_ARENA_FREELIST)), 134u);
    EXPECT_EQ(word(DL_INFLIGHT_HEAD), 0u);
    EXPECT_EQ(word(DL_INFLIGHT_TAIL), 0u);
    // Both records went back to the heap: the same 520 bytes come out again.
    EXPECT_EQ(heap_alloc(DL_INFLIGHT_BYTES, 0), first);
    dl_inflight_batch_freelist_drain();  // an empty list does nothing
    EXPECT_EQ(free_count(), 134u);
  });
}

// The texture cache's stand-in: gives back one held chunk per call.
std::vector<uint32_t> g_held;
int32_t reclaim_one() {
  if (g_held.empty()) return 0;
  dl_chunk_lock_acquire();
  pc_hle_guest_store32(g_held.back() + DL_CHUNK_NEXT, 0);
  dl_freelist_prepend_chain(g_held.back());
  dl_chunk_lock_release();
  g_held.pop_back();
  return 1;
}
int32_t reclaim_claims_but_frees_nothing() { return 1; }

TEST_F(DlArena, EmptyArenaReclaimsThenStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dl_chunk_arena_init(kArena, 2 * 264);
  console.run([&] {
    g_held = {dl_chunk_pop(), dl_chunk_pop()};
    dl_arena_set_reclaim_hook(reclaim_one);
    EXPECT_NE(dl_chunk_pop(), 0u);  // one reclaimed instance is enough
    EXPECT_NE(dl_chunk_pop(), 0u);
    EXPECT_TRUE(g_held.empty());
  });
  EXPECT_DEATH(console.run([] { dl_chunk_pop(); }), "chunk arena exhausted: all 2 chunks are in use");
}

TEST_F(DlArena, ReclaimThatFreesNothingDoesNotSpin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dl_chunk_arena_init(kArena, 264);
  EXPECT_DEATH(console.run([] {
                 dl_chunk_pop();
                 dl_arena_set_reclaim_hook(reclaim_claims_but_frees_nothing);
                 dl_chunk_pop();
               }),
               "chunk arena exhausted");
}

}  // namespace
