// What the scheduler reports and hands to the device service: the census
// lines and the audio registers captured when the sound daemon parks.
#include <gtest/gtest.h>

#include "pc_hle_os.h"
#include "pc_hle_token.h"
#include "pc_hle_token_census.h"
#include "pc_hle_vtime.h"
#include "support/fake_game.h"

namespace {

using fake::Op;

TEST(TokenCensus, ListsHolderlessStateAndEachSlotsQueue) {
  fake::Game game;
  const int q = game.add_queue(3);
  game.add_thread({"W", 12, {{Op::kRecv, q, 1}}});
  game.add_thread({"F", 7, {{Op::kIdle}}});
  game.run_fibers({0, 1});
  testing::internal::CaptureStderr();
  pc_hle_token_dump_census(nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[tok-census] ? tick=3 field=0 grants=3 owner=(nil) pri=-1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[tok-census] 0x80200000 pri=12 seq=1 spawned=1 tok_state=3 park_kind=1 park_mq=0x80210000 vc=0 "
                     "mc=3 destroyed=0 exited=0\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[tok-census] 0x80200200 pri=7 seq=2 spawned=1 tok_state=3 park_kind=3 park_mq=(nil) vc=-1 mc=-1 "
                     "destroyed=0 exited=0\n"),
            std::string::npos)
      << err;
}

enum : uint32_t { kAiEventQueueCell = 0x4006ACE0u, kAiDram = 0xA4500000u, kAiLen = 0xA4500004u, kAiStatus = 0xA450000Cu };

TEST(TokenAudio, DaemonParkOnTheAiQueueCapturesTheRegisters) {
  fake::Game game;
  const int ai = game.add_queue(2);
  const int other = game.add_queue(2);
  pc_hle_guest_store32(kAiEventQueueCell, game.queue_va(ai));
  pc_hle_guest_store32(kAiDram, 0x80123450u);
  pc_hle_guest_store32(kAiLen, 0x1003u);
  pc_hle_guest_store32(kAiStatus, 0);
  // A receive park elsewhere leaves the registers alone; the daemon's takes them.
  game.add_thread({"O", 20, {{Op::kRecv, other, 1}}});
  game.add_thread({"D", 10, {{Op::kRecv, ai, 1}}});
  game.install_fields(1, -1);
  game.run_fibers({0, 1});
  uint64_t tick = 0;
  ASSERT_EQ(pc_hle_ai_reg_take(&tick), 1);
  // Parked within a field of the next pass: registered at that pass's tick.
  EXPECT_EQ(tick, 15625u);
  EXPECT_EQ(pc_hle_ai_reg_last_len(), 0x1000u);
  EXPECT_EQ(pc_hle_ai_reg_last_addr(), 0x00123450u);
  EXPECT_EQ(pc_hle_guest_load32(kAiLen), 0u);
  EXPECT_EQ(pc_hle_guest_load32(kAiStatus), 0x80000000u);
}

}  // namespace
