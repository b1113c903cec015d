// The virtual processor words, the library entry points with console argument
// orders, and message queues used from one thread (no scheduler involved).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_lowstack.h"
#include "pc_hle_os.h"
#include "pc_hle_token.h"

extern "C" {
float sqrtf(float);
void bcopy(const void* src, void* dst, size_t n);
void boot_bss_clear(void* p, int32_t n);
void mem_fill_byte_fast(void* p, uint32_t value, int32_t n);
}

namespace {

// Queues live in guest memory, which must be mapped before a test touches it. Repeating the
// initialisation in one process is harmless because it returns 0 again.
class OsQueue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pc_guestmem_init(), 0); }
};

// Expects the status word untouched since start-up, so nothing in the same process may have
// changed it earlier.
TEST(Cop0, StatusStartsAtBootValueAndTakesTheBootOr) {
  EXPECT_EQ(__osGetSR(), 0x10400001u);
  __osSetSR(__osGetSR() | 0x20000000u);
  EXPECT_EQ(__osGetSR(), 0x30400001u);
  EXPECT_EQ(pc_hle_status_get(), 0x30400001u);
}

// Disabling returns the previous enable bit, not the whole word: 1 for the outer call and 0 for
// the nested one. Restoring in reverse order keeps interrupts off until the outer value is put
// back.
TEST(Cop0, DisableRestorePairGivesBackTheWord) {
  const uint32_t before = __osGetSR();
  const uint32_t outer = __osDisableInt();
  const uint32_t inner = __osDisableInt();
  EXPECT_EQ(outer, 1u);
  EXPECT_EQ(inner, 0u);
  EXPECT_EQ(__osGetSR() & 1u, 0u);
  EXPECT_EQ(__osRestoreInt(inner), 0u);
  EXPECT_EQ(__osRestoreInt(outer), 0u);
  EXPECT_EQ(__osGetSR(), before);
}

TEST(Cop0, FpcCsrRoundingModeReachesHostArithmetic) {
  struct Case {
    uint32_t mode;
    uint32_t third_bits;  // 1.0f / 3.0f
  };
  // The modes are nearest, toward zero, upward and downward. One third lies between two floats, so
  // nearest and upward give the one ending in AB, the other two the one ending in AA.
  const Case cases[] = {{0, 0x3EAAAAABu}, {1, 0x3EAAAAAAu}, {2, 0x3EAAAAABu}, {3, 0x3EAAAAAAu}};
  uint32_t previous = pc_hle_fcr31_peek();
  double third_d[4];
  for (const Case& c : cases) {
    const uint32_t word = 0x01800F00u | c.mode;  // upper bits have no host effect and stay stored
    EXPECT_EQ(__osSetFpcCsr(word), previous);
    previous = word;
    // Volatile operands force the division to happen at run time, under the mode just set; a
    // constant folded by the compiler would ignore it.
    volatile float one = 1.0f, three = 3.0f;
    const float third = one / three;
    uint32_t bits;
    std::memcpy(&bits, &third, 4);
    EXPECT_EQ(bits, c.third_bits) << "mode " << c.mode;
    volatile double one_d = -1.0, three_d = 3.0;
    third_d[c.mode] = one_d / three_d;
  }
  // Also puts the word back to 0, so code that runs later rounds to nearest again.
  EXPECT_EQ(pc_hle_fcr31_exchange(0), previous);
  // Double precision follows too: -1/3 toward zero equals the upward result.
  EXPECT_LT(third_d[3], third_d[2]);
  EXPECT_EQ(third_d[1], third_d[2]);
}

// A hit returns the address itself and a miss returns 0xFFFFFFFF. The cases sit on the edges:
// 0x1F800000 and 0x2FFFFFFF are inside the stack window, while the addresses just outside them
// miss.
TEST(Cop0, ProbeMapsOnlyTheStackWindowAndKuseg) {
  const struct {
    uint32_t addr;
    uint32_t expected;
  } cases[] = {
      {0x80000318u, 0xFFFFFFFFu}, {0x40001000u, 0x40001000u}, {0x1F800000u, 0x1F800000u},
      {0x1F7FFFFFu, 0xFFFFFFFFu}, {0x2FFFFFFFu, 0x2FFFFFFFu}, {0x30000000u, 0xFFFFFFFFu},
      {0x7FFFFFFFu, 0x7FFFFFFFu}, {0x3FFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(__osProbeTLB(c.addr), c.expected) << std::hex << c.addr;
}

TEST(Libc, SquareRootEdgeValues) {
  float (*volatile root)(float) = sqrtf;  // the program's own, not an inlined instruction
  EXPECT_TRUE(std::isnan(root(-1.0f)));
  EXPECT_TRUE(std::isnan(root(std::nanf(""))));
  const float negative_zero = root(-0.0f);
  EXPECT_EQ(negative_zero, 0.0f);
  // Negative zero compares equal to zero, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(negative_zero));
  EXPECT_EQ(root(2.25f), 1.5f);
}

TEST(Libc, ConsoleArgumentOrdersAndSignedLengths) {
  char buf[16] = "abcdefgh";
  // A plain forward byte copy would read bytes it had already overwritten and give "abababgh".
  bcopy(buf, buf + 2, 4);  // source first; overlapping
  EXPECT_STREQ(buf, "ababcdgh");
  // A negative length and a zero length must both leave the buffer alone, which the next
  // comparison confirms.
  boot_bss_clear(buf, -3);
  mem_fill_byte_fast(buf, 0x1234u, 0);
  EXPECT_STREQ(buf, "ababcdgh");
  mem_fill_byte_fast(buf, 0x1241u, 3);  // low byte 'A'
  EXPECT_STREQ(buf, "AAAbcdgh");
  boot_bss_clear(buf + 4, 4);
  EXPECT_EQ(std::memcmp(buf, "AAAb\0\0\0\0", 8), 0);
}

TEST_F(OsQueue, CreateSetsSentinelsAndEmptyCounts) {
  const uint32_t mq = 0x80300000u;
  // Filling the header with 0xAB first means that a word left unwritten cannot pass for a zero.
  std::memset(guest_ptr<void>(mq), 0xAB, PC_MQ_SIZE);
  EXPECT_EQ(osCreateMesgQueue(mq, 0x80300100u, 5), mq);
  const uint32_t expected[6] = {PC_OS_THREADQ_SENTINEL, PC_OS_THREADQ_SENTINEL, 0, 0, 5, 0x80300100u};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pc_hle_guest_load32(mq + 4u * i), expected[i]) << "word " << i;
}

// With three slots, 1 and 2 are sent and 1 is received, then 3 and 4 fill the queue, 4 in slot 0.
// Receiving 2 frees a slot, and the jam puts 9 in front of 3 and 4. Sends and jams on the full
// queue fail without disturbing this order.
TEST_F(OsQueue, FifoJamAndWrapAround) {
  const uint32_t mq = 0x80300000u, dst = 0x80300200u;
  osCreateMesgQueue(mq, 0x80300100u, 3);
  std::vector<uint32_t> got;
  auto recv = [&] {
    if (osRecvMesg(mq, dst, PC_OS_MESG_NOBLOCK) == 0) got.push_back(pc_hle_guest_load32(dst));
  };
  EXPECT_EQ(osSendMesg(mq, 1, PC_OS_MESG_NOBLOCK), 0);
  EXPECT_EQ(osSendMesg(mq, 2, PC_OS_MESG_NOBLOCK), 0);
  recv();
  EXPECT_EQ(os_send_mesg(mq, 3, PC_OS_MESG_NOBLOCK), 0);
  EXPECT_EQ(sync_release(mq, 4, PC_OS_MESG_NOBLOCK), 0);  // wraps to slot 0
  EXPECT_EQ(osSendMesg(mq, 5, 2), -1);                     // full; flags 2 does not block
  recv();
  EXPECT_EQ(os_queue_send(mq, 9, PC_OS_MESG_NOBLOCK), 0);  // the jam alias
  EXPECT_EQ(osJamMesg(mq, 8, 0), -1);
  recv();
  recv();
  recv();
  EXPECT_EQ(osRecvMesg(mq, 0, PC_OS_MESG_NOBLOCK), -1);
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 9, 3, 4}));
}

TEST_F(OsQueue, FailedCallsLeaveTheQueueAsItWas) {
  const uint32_t mq = 0x80300000u;
  osCreateMesgQueue(mq, 0x80300100u, 0);  // capacity 0 is empty and full at once
  uint32_t before[6];
  // The six header words are saved whole, so a failed call that moved a count or an index would
  // show up.
  std::memcpy(before, guest_ptr<void>(mq), sizeof before);
  EXPECT_EQ(osRecvMesg(mq, 0x80300200u, PC_OS_MESG_NOBLOCK), -1);
  EXPECT_EQ(osSendMesg(mq, 1, PC_OS_MESG_NOBLOCK), -1);
  EXPECT_EQ(osJamMesg(mq, 1, PC_OS_MESG_NOBLOCK), -1);
  EXPECT_EQ(std::memcmp(before, guest_ptr<void>(mq), sizeof before), 0);
  EXPECT_EQ(pc_hle_queue_depth(), 0u);
}

TEST_F(OsQueue, ReceiveStoresSixtyFourBitsOnlyIntoAlignedStackCells) {
  int index = -1;
  char* stack = static_cast<char*>(pc_hle_low_stack_take(&index));
  const uint32_t mq = 0x80300000u;
  osCreateMesgQueue(mq, 0x80300100u, 4);
  const struct {
    uint32_t dst;
    bool wide;
  } cases[] = {
      {uint32_t(uintptr_t(stack + 0x2000)), true},
      {uint32_t(uintptr_t(stack + 0x2014)), false},  // only 4-byte aligned
      {0x40100000u, false},                            // a global in the data window
      {0x80300208u, false},                            // RDRAM, 8-byte aligned
  };
  for (const auto& c : cases) {
    *guest_ptr<uint64_t>(c.dst) = ~uint64_t(0);
    osSendMesg(mq, 0x12345678u, PC_OS_MESG_NOBLOCK);
    // The message was sent just before, so the blocking receive has something to take and does not
    // wait.
    ASSERT_EQ(osRecvMesg(mq, c.dst, PC_OS_MESG_BLOCK), 0);
    EXPECT_EQ(*guest_ptr<uint64_t>(c.dst), c.wide ? 0x12345678ull : 0xFFFFFFFF12345678ull) << std::hex << c.dst;
  }
  pc_hle_low_stack_return(stack, index);
}

// Without the tick token guest threads run on host threads at the same time;
// every queue operation must still be whole.
TEST_F(OsQueue, FreeRunningHostThreadsLoseNoMessages) {
  setenv("QAVO_TICK_TOKEN", "0", 1);
  // Stops the test if the setting did not take effect, since the threads would then not run
  // freely.
  ASSERT_EQ(pc_hle_token_enabled(), 0);
  const uint32_t mq = 0x80300000u;
  osCreateMesgQueue(mq, 0x80300100u, 8);
  // Successful sends minus successful receives. It is signed because one thread can receive a
  // message and count it before the sender has counted the send.
  std::atomic<int64_t> held{0};
  auto churn = [&](uint32_t dst) {
    for (int i = 0; i < 200000; ++i) {
      if (osSendMesg(mq, uint32_t(i), PC_OS_MESG_NOBLOCK) == 0) ++held;
      if (osRecvMesg(mq, dst, PC_OS_MESG_NOBLOCK) == 0) --held;
    }
  };
  std::thread a(churn, 0x80300200u), b(churn, 0x80300210u);
  a.join();
  b.join();
  // Read after both joins, when nothing changes the queue any more. A lost or doubled update would
  // make the stored count differ from the tally.
  EXPECT_EQ(int32_t(pc_hle_guest_load32(mq + PC_MQ_VALID)), held.load());
}

TEST_F(OsQueue, GuestThreadListsKeepPriorityOrder) {
  const uint32_t list = 0x80300000u, sentinel = 0x80300010u;
  pc_hle_guest_store32(sentinel, 0);
  // A priority below every real thread's makes the sentinel the end of the search, so each
  // insertion stops there at the latest.
  pc_hle_guest_store32(sentinel + 4, 0xFFFFFFFFu);  // priority -1
  pc_hle_guest_store32(list, sentinel);
  const uint32_t t[4] = {0x80301000u, 0x80301200u, 0x80301400u, 0x80301600u};
  const int32_t pri[4] = {10, 20, 10, 5};
  for (int i = 0; i < 4; ++i) {
    pc_hle_guest_store32(t[i] + PC_OS_THREAD_PRIORITY, uint32_t(pri[i]));
    __osEnqueueThread(list, t[i]);
    EXPECT_EQ(pc_hle_guest_load32(t[i] + PC_OS_THREAD_QUEUE), list);
  }
  // Behind every thread of equal or higher priority.
  EXPECT_EQ(__osPopThread(list), t[1]);
  EXPECT_EQ(os_thread_pop(list), t[0]);
  EXPECT_EQ(__osPopThread(list), t[2]);
  EXPECT_EQ(__osPopThread(list), t[3]);
  EXPECT_EQ(pc_hle_guest_load32(list), sentinel);
}

TEST_F(OsQueue, DispatcherSetsStateOnlyAndPrintsTheSharedNoticeOnce) {
  const uint32_t thread = 0x80301000u;
  pc_hle_guest_store32(PC_OS_RUN_QUEUE, thread);
  // A zero link means that no other thread follows this one on the run queue.
  pc_hle_guest_store32(thread, 0);
  pc_hle_guest_store32(thread + PC_OS_THREAD_SAVED_STATUS, 0x2000FF01u);
  pc_hle_guest_store32(PC_OS_GLOBAL_INT_MASK, 0x00003C00u);
  testing::internal::CaptureStderr();
  __osEnqueueAndYield(0x80300000u);  // no guest thread: a short sleep, and the notice
  __osDispatchThread();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("os_thread_suspend_park: guest context switch not performed"), std::string::npos);
  // Both calls share one notice. The first prints it under its own name, so the second must stay
  // silent.
  EXPECT_EQ(err.find("os_dispatch_next_thread"), std::string::npos);
  EXPECT_EQ(pc_hle_guest_load32(PC_OS_RUNNING_THREAD), thread);
  EXPECT_EQ(*guest_ptr<uint16_t>(thread + PC_OS_THREAD_STATE), PC_OS_STATE_RUNNING);
  // The global mask cuts the interrupt bits of the saved status: 0xFF00 and 0x3C00 leave 0x3C00,
  // while the other bits of 0x2000FF01 pass through.
  EXPECT_EQ(__osGetSR(), 0x20003C01u);
}

}  // namespace
