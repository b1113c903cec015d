// Engine tasks on the real heap and the real scheduler in fiber mode: record
// layout, task list, packets posted and answered across tasks, a full
// mailbox, the stack sentinel and the one-slot locks.
#include <gtest/gtest.h>

#include <vector>

#include "engine_task.h"
#include "game_console.h"
#include "heap.h"
#include "osevent.h"
#include "pc_hle_os.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"

namespace {

std::vector<std::string> g_log;
uint32_t g_server = 0, g_client = 0;
constexpr uint32_t kPackets = 0x80310000u;

uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }

}  // namespace

// Task entries are game functions: they are known to the function-pointer table.
extern "C" __attribute__((used, noinline)) void et_idle_entry(void*) {}
extern "C" __attribute__((used, noinline)) void et_server_entry(void* self_word) {
  const uint32_t self = word(uint32_t(uintptr_t(self_word)));
  for (int i = 0; i < 2; ++i) {
    const uint32_t p = drive_sync_wait_result(self);
    g_log.push_back("server got kind " + std::to_string(*guest_ptr<uint16_t>(p)));
    packet_flag40_mark_and_queue_send(p);
  }
}

// A server that first sleeps on an OS timer, then answers three packets.
extern "C" __attribute__((used, noinline)) void et_timed_server_entry(void* self_word) {
  const uint32_t self = word(uint32_t(uintptr_t(self_word)));
  const uint32_t q = 0x80330000u, timer = 0x80330100u;
  osCreateMesgQueue(q, q + 0x40, 2);
  osSetTimer(timer, 50000, 0, q, 1);
  osRecvMesg(q, 0, PC_OS_MESG_BLOCK);
  for (int i = 0; i < 3; ++i) {
    const uint32_t p = drive_sync_wait_result(self);
    g_log.push_back("server got kind " + std::to_string(*guest_ptr<uint16_t>(p)));
    packet_flag40_mark_and_queue_send(p);
  }
}

namespace {

uint32_t entry(void (*fn)(void*)) { return uint32_t(uintptr_t(fn)); }

class EngineTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    pc_fnptr_join(0x40001000u, "et_idle_entry", host);
    pc_fnptr_join(0x40002000u, "et_server_entry", host);
    pc_fnptr_join(0x40003000u, "et_timed_server_entry", host);
    pc_fnptr_table_sort();
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80200000u);
    __osTimerServicesInit();
    engine_task_roster_and_id_counter_zero();
    g_log.clear();
  }
  PcSvcHooks timers() {
    PcSvcHooks h{};
    h.timer_list_cell = uint32_t(uintptr_t(&__osTimerList));
    h.insert_timer = [](uint32_t t) { __osInsertTimer(t); };
    return h;
  }
  PcSvcHooks hooks_ = timers();
  gametest::Console console{&hooks_};
};

TEST_F(EngineTasks, RecordLayoutAndTaskList) {
  const uint32_t a = engine_task_alloc(8, 8192, 10, entry(et_idle_entry));
  const uint32_t b = engine_task_alloc(1, 4093, 32, entry(et_idle_entry));
  const uint32_t c = engine_task_alloc(0, 512, 120, entry(et_idle_entry));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(word(a + ENGINE_TASK_ID), 1u);
  EXPECT_EQ(word(ENGINE_TASK_ROSTER), a);
  EXPECT_EQ(word(a + ENGINE_TASK_NEXT), b);
  EXPECT_EQ(word(b + ENGINE_TASK_NEXT), c);
  EXPECT_EQ(word(ENGINE_TASK_ID_COUNTER), 3u);
  // Mailbox 8, stack 8192: 504 + 32 + 8192 bytes, one persistent heap block.
  EXPECT_EQ(word(a + ENGINE_TASK_STACK_TOP), a + 504 + 32 + 8192);
  EXPECT_EQ(word(a - 16), (504u + 32 + 8192 + 15) & ~15u);
  EXPECT_EQ(guest_ptr<uint8_t>(a - 16)[9], 0x80);
  EXPECT_EQ(word(a + ENGINE_TASK_STACK_BOTTOM), a + 504 + 32);
  EXPECT_EQ(word(a + ENGINE_TASK_SELF), a);
  EXPECT_EQ(word(a + ENGINE_TASK_MAILBOX_ARRAY), a + 504);
  EXPECT_EQ(guest_ptr<uint8_t>(a)[ENGINE_TASK_STATE], 1);
  EXPECT_EQ(guest_ptr<uint8_t>(a)[ENGINE_TASK_PRIORITY], 10);
  // Mailbox 1 gives capacity 2; stack 4093 becomes 4096; mailbox 0: none.
  EXPECT_EQ(*guest_ptr<uint16_t>(b + ENGINE_TASK_CAPACITY), 2);
  EXPECT_EQ(word(b + ENGINE_TASK_STACK_SIZE), 4096u);
  EXPECT_EQ(*guest_ptr<uint16_t>(c + ENGINE_TASK_CAPACITY), 0);
  EXPECT_EQ(queue_sync_acquire_gate(c), 0u);  // no mailbox: refused, not read
  EXPECT_EQ(validate_task_sentinel_magic_pair(a), 1);
  pc_hle_guest_store32(word(a + ENGINE_TASK_STACK_BOTTOM) + 4, 0x12345678u);  // a stack that ran too deep
  EXPECT_EQ(validate_task_sentinel_magic_pair(a), 0);
  // Destroying the head makes its successor the head; a stranger changes nothing.
  engine_task_destroy(a);
  EXPECT_EQ(word(ENGINE_TASK_ROSTER), b);
  engine_task_destroy(0x80150000u);
  EXPECT_EQ(word(ENGINE_TASK_ROSTER), b);
  EXPECT_EQ(word(b + ENGINE_TASK_NEXT), c);
  // An entry that is no known function creates nothing.
  EXPECT_EQ(engine_task_alloc(2, 512, 10, 0x10001234u), 0u);
  EXPECT_EQ(word(ENGINE_TASK_ID_COUNTER), 3u);
}

TEST_F(EngineTasks, PacketsAnsweredAcrossTasks) {
  uint32_t self_outside = 1, self_inside = 0, answer_flags = 0, answer_kind = 0;
  console.run([&] {
    self_outside = engine_task_self();  // the console's thread is no task
    g_server = engine_task_alloc(2, 4096, 20, entry(et_server_entry));
    g_client = engine_task_alloc(4, 4096, 10, entry(et_idle_entry));
    engine_task_start(g_server);
    // Post as the client; the server answers at the head of the client's mailbox.
    *guest_ptr<uint16_t>(kPackets) = 0x8002;
    pc_hle_guest_store32(kPackets + 8, 0);
    EXPECT_EQ(drive_completion_release(g_client, g_server, kPackets, 0), 1);
    const uint32_t got = drive_sync_wait_result(g_client);
    answer_flags = guest_ptr<uint8_t>(got)[TASK_PACKET_FLAGS];
    answer_kind = *guest_ptr<uint16_t>(got);
    EXPECT_EQ(got, kPackets);
    EXPECT_EQ(word(got + TASK_PACKET_REPLY_QUEUE), g_client + ENGINE_TASK_MAILBOX);
    EXPECT_EQ(queue_sync_acquire_gate(g_client), 0u);  // nothing more
    self_inside = engine_task_self();
  }, 10, 30);
  EXPECT_EQ(self_outside, 0u);
  EXPECT_EQ(self_inside, 0u);
  EXPECT_EQ(answer_flags, TASK_PACKET_ANSWERED);
  EXPECT_EQ(answer_kind, 0x8002u);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], "server got kind 32770");
}

TEST_F(EngineTasks, FullMailboxRefusesOrRetries) {
  uint32_t answers = 0;
  console.run([&] {
    // The server (higher priority) sleeps on a timer, so its mailbox fills.
    g_server = engine_task_alloc(2, 4096, 20, entry(et_timed_server_entry));
    g_client = engine_task_alloc(4, 4096, 10, entry(et_idle_entry));
    engine_task_start(g_server);
    for (uint32_t i = 0; i < 3; ++i) *guest_ptr<uint16_t>(kPackets + 0x20 * i) = uint16_t(i);
    EXPECT_EQ(drive_completion_release(g_client, g_server, kPackets, 0), 1);
    EXPECT_EQ(drive_completion_release(g_client, g_server, kPackets + 0x20, 0), 1);
    // Capacity 2 and full: refused without retry...
    EXPECT_EQ(drive_completion_release(g_client, g_server, kPackets + 0x40, 0), 0);
    EXPECT_TRUE(g_log.empty());
    // ...posted with it once the server has woken and taken some (no livelock).
    EXPECT_EQ(drive_completion_release(g_client, g_server, kPackets + 0x40, 1), 1);
    for (int i = 0; i < 3; ++i) answers += drive_sync_wait_result(g_client) != 0;
  }, 10, 30);
  EXPECT_EQ(answers, 3u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"server got kind 0", "server got kind 1", "server got kind 2"}));
}

TEST_F(EngineTasks, OneSlotLocks) {
  const uint32_t fixed = 0x80320000u;
  msgq_sync_init_pair(fixed);
  EXPECT_EQ(status_checked_acquire_wrapper(fixed), 0u);  // took the lock (message 0)
  EXPECT_EQ(word(fixed + 8), 0u);                         // locked: no message left
  sync_release_pair_post(fixed, 0);
  sync_release_pair_post(fixed, 0);  // releasing an unlocked lock has no effect
  EXPECT_EQ(word(fixed + 8), 1u);
  const uint32_t m = engine_mutex_create();
  ASSERT_NE(m, 0u);
  EXPECT_EQ(word(m + 16), 1u);  // capacity 1, created unlocked
  EXPECT_EQ(blocking_acquire_wrapper(m), 0u);
  EXPECT_EQ(word(m + 8), 0u);
  const uint32_t q = msgq_heap_init(5);
  ASSERT_NE(q, 0u);
  EXPECT_EQ(word(q + 16), 5u);
  EXPECT_EQ(word(q + 20), q + 28);
  sync_release_pair_post(q, 0x77);
  EXPECT_EQ(status_checked_acquire_wrapper(q), 0x77u);
  EXPECT_EQ(word(q + 24), 0x77u);
  EXPECT_EQ(msgq_return_zero_stub(), 0u);
}

}  // namespace
