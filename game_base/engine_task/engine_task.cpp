/*
 * Keeps task records in guest memory and passes packet addresses between their mailboxes.
 * Allocation builds the record, its queue and its thread in one heap block and links it into the
 * roster; starting it is a separate call. A post stamps the packet with the sender's mailbox, the
 * receiver takes it by poll or wait, and the answer goes back through that stamped address. The
 * plain queues and locks at the end use the same message calls without a task. The roster and id
 * counter must be zeroed before the first allocation.
 */
#include "engine_task.h"

#include <cstdio>
#include <cstring>

#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pc_loader_fncheck.h"

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint8_t& byte_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }
uint16_t capacity(uint32_t task) { return *guest_ptr<uint16_t>(task + ENGINE_TASK_CAPACITY); }

bool has_mailbox(uint32_t task, const char* what) {
  // Capacity 0 means allocation never created the queue, so it must not be passed to the message
  // calls.
  if (task && capacity(task)) return true;
  std::fprintf(stderr, "[engine_task] %s on task 0x%08x refused: it has no mailbox\n", what, task);
  return false;
}

}  // namespace

extern "C" {

uint32_t engine_task_alloc(uint32_t mailbox, uint32_t stack, uint32_t priority, uint32_t entry) {
  if (!pc_fnptr_checked(entry, "engine task entry")) return 0;
  if (mailbox > 0x7FFFu || stack > 0x00800000u) {
    std::fprintf(stderr, "[engine_task] task of mailbox %u and stack %u refused: too large\n", mailbox, stack);
    return 0;
  }
  // Rounds up to an even count: 1 gives 2, 8 stays 8, 0 stays 0. The limit above keeps the result
  // within 16 bits.
  const uint32_t cap = (mailbox + 1) & 0xFFFEu;
  const uint32_t mailbox_bytes = 4 * cap;
  const uint32_t stack_bytes = (stack + 7) & ~7u;
  const uint32_t total = ENGINE_TASK_HEADER_BYTES + mailbox_bytes + stack_bytes;
  const uint32_t t = heap_alloc(total, 0x80);
  if (!t) return 0;
  // Also ends the list: the next link is not written below and must be 0 for the roster walk to
  // stop here.
  std::memset(guest_ptr<void>(t), 0, total);
  const uint32_t id = ld(ENGINE_TASK_ID_COUNTER) + 1;
  st(ENGINE_TASK_ID_COUNTER, id);
  byte_at(t + ENGINE_TASK_STATE) = 1;
  st(t + ENGINE_TASK_ENTRY, entry);
  *guest_ptr<uint16_t>(t + ENGINE_TASK_CAPACITY) = uint16_t(cap);
  st(t + ENGINE_TASK_STACK_TOP, t + total);
  st(t + ENGINE_TASK_ID, id);
  st(t + ENGINE_TASK_MAILBOX_ARRAY, t + ENGINE_TASK_HEADER_BYTES);
  st(t + ENGINE_TASK_SELF, t);
  const uint32_t bottom = t + ENGINE_TASK_HEADER_BYTES + mailbox_bytes;
  st(t + ENGINE_TASK_STACK_BOTTOM, bottom);
  byte_at(t + ENGINE_TASK_PRIORITY) = uint8_t(priority);
  st(t + ENGINE_TASK_STACK_SIZE, stack_bytes);
  // The stack grows down from the record's end, so an overrun reaches these two lowest words
  // before the mailbox array.
  st(bottom, ENGINE_TASK_SENTINEL);
  st(bottom + 4, ENGINE_TASK_SENTINEL);
  if (cap) osCreateMesgQueue(t + ENGINE_TASK_MAILBOX, t + ENGINE_TASK_HEADER_BYTES, cap);
  osCreateThread(t + ENGINE_TASK_THREAD, int32_t(id), entry, t + ENGINE_TASK_SELF, t + total, int32_t(priority));
  // Walks the link cells rather than the records, so an empty roster needs no special case.
  uint32_t* link = guest_ptr<uint32_t>(ENGINE_TASK_ROSTER);
  while (*link) link = guest_ptr<uint32_t>(*link + ENGINE_TASK_NEXT);
  *link = t;
  return t;
}

uint32_t engine_task_alloc_thunk(uint32_t mailbox, uint32_t stack, uint32_t priority, uint32_t entry, uint32_t) {
  return engine_task_alloc(mailbox, stack, priority, entry);
}

void engine_task_start(uint32_t task) {
  // Set before the start call, which may switch to the new thread at once.
  byte_at(task + ENGINE_TASK_STATE) = 2;
  osStartThread(task + ENGINE_TASK_THREAD);
}

void engine_task_destroy(uint32_t task) {
  uint32_t* link = guest_ptr<uint32_t>(ENGINE_TASK_ROSTER);
  while (*link && *link != task) link = guest_ptr<uint32_t>(*link + ENGINE_TASK_NEXT);
  // Null or a task not on the roster leaves everything untouched.
  if (!task || !*link) return;
  *link = ld(task + ENGINE_TASK_NEXT);
  const bool self = pc_hle_running_thread() == task + ENGINE_TASK_THREAD;
  heap_free(task);
  // Destroying itself does not return in the game: the record is released first.
  osDestroyThread(self ? 0 : task + ENGINE_TASK_THREAD);
}

uint32_t engine_task_self(void) {
  const uint64_t running = pc_hle_running_thread();
  for (uint32_t t = ld(ENGINE_TASK_ROSTER); t; t = ld(t + ENGINE_TASK_NEXT))
    if (t + ENGINE_TASK_THREAD == running) return t;
  return 0;
}

void engine_task_roster_and_id_counter_zero(void) {
  st(ENGINE_TASK_ROSTER, 0);
  st(ENGINE_TASK_ID_COUNTER, 0);
}

int32_t validate_task_sentinel_magic_pair(uint32_t task) {
  const uint32_t bottom = ld(task + ENGINE_TASK_STACK_BOTTOM);
  return ld(bottom) == ENGINE_TASK_SENTINEL && ld(bottom + 4) == ENGINE_TASK_SENTINEL ? 1 : 0;
}

uint32_t queue_sync_acquire_gate(uint32_t task) {
  if (!has_mailbox(task, "poll")) return 0;
  // The message lands in the task's own receive word; an empty mailbox returns 0 without reading
  // it.
  if (osRecvMesg(task + ENGINE_TASK_MAILBOX, task + ENGINE_TASK_RECV_WORD, PC_OS_MESG_NOBLOCK) != 0) return 0;
  return ld(task + ENGINE_TASK_RECV_WORD);
}

uint32_t drive_sync_wait_result(uint32_t task) {
  if (!has_mailbox(task, "wait")) return 0;
  osRecvMesg(task + ENGINE_TASK_MAILBOX, task + ENGINE_TASK_RECV_WORD, PC_OS_MESG_BLOCK);
  return ld(task + ENGINE_TASK_RECV_WORD);
}

int32_t drive_completion_release(uint32_t sender, uint32_t receiver, uint32_t packet, uint32_t mode) {
  // The packet is filled in before the send because the receiver may run as soon as it arrives.
  // Clearing the flags drops an earlier answered mark, so a packet can be posted again.
  byte_at(packet + TASK_PACKET_FLAGS) = 0;
  st(packet + TASK_PACKET_REPLY_QUEUE, sender + ENGINE_TASK_MAILBOX);
  byte_at(packet + TASK_PACKET_SENDER_TAG) = byte_at(sender + 3);
  if (!has_mailbox(receiver, "post")) return 0;
  while (osSendMesg(receiver + ENGINE_TASK_MAILBOX, packet, PC_OS_MESG_NOBLOCK) != 0) {
    if (!(mode & 1u)) return 0;
    // Give the receiver a turn: a non-blocking send alone need not switch.
    pc_hle_token_yield_for_event();
  }
  return 1;
}

void packet_flag40_mark_and_queue_send(uint32_t packet) {
  // Marked before queueing, so the woken sender already sees the flag.
  byte_at(packet + TASK_PACKET_FLAGS) |= TASK_PACKET_ANSWERED;
  osJamMesg(ld(packet + TASK_PACKET_REPLY_QUEUE), packet, PC_OS_MESG_BLOCK);
}

uint32_t msgq_heap_init(uint32_t n) {
  if (n == 0 || n > 0x100000u) return 0;
  // A 24-byte queue, a receive word at +24, then the slots at +28: n = 5 takes 48 bytes.
  const uint32_t q = heap_alloc(28 + 4 * n, 0);
  if (q) osCreateMesgQueue(q, q + 28, int32_t(n));
  return q;
}

uint32_t blocking_acquire_wrapper(uint32_t queue) {
  osRecvMesg(queue, queue + 24, PC_OS_MESG_BLOCK);
  return ld(queue + 24);
}

uint32_t status_checked_acquire_wrapper(uint32_t queue) {
  if (osRecvMesg(queue, queue + 24, PC_OS_MESG_NOBLOCK) != 0) return 0;
  return ld(queue + 24);
}

// A full queue drops the message, so unlocking a free lock still leaves just one message in it.
void sync_release_pair_post(uint32_t queue, uint32_t msg) { osSendMesg(queue, msg, PC_OS_MESG_NOBLOCK); }

uint32_t engine_mutex_create(void) {
  const uint32_t q = heap_alloc(28, 0);
  if (q) msgq_sync_init_pair(q);
  return q;
}

void msgq_sync_init_pair(uint32_t queue) {
  // The single slot shares +24 with the receive word, so a lock fits in 28 bytes. The message sent
  // next makes it start unlocked.
  osCreateMesgQueue(queue, queue + 24, 1);
  osSendMesg(queue, 0, PC_OS_MESG_NOBLOCK);
}

uint32_t msgq_return_zero_stub(void) { return 0; }

}  // extern "C"
