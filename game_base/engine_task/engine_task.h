// Engine tasks: one persistent heap record holding an OS thread, a mailbox
// and the thread's stack, linked into one task list. Tasks talk by posting
// packets to each other's mailboxes; a packet carries its sender's mailbox so
// the receiver can answer. Also the game's one-slot locks (receive locks,
// send unlocks), at fixed addresses or from the heap.
#pragma once
#include <cstdint>

enum : uint32_t {
  ENGINE_TASK_ID_COUNTER = 0x40056B90u,  // `engine_task_id_counter`: u32 last id given
  ENGINE_TASK_ROSTER = 0x40056B94u,      // `engine_task_roster`: u32 head of the task list

  // EngineTask record.
  ENGINE_TASK_ID = 0,
  ENGINE_TASK_PRIORITY = 8,       // u8
  ENGINE_TASK_STATE = 9,          // u8: 1 created, 2 started
  ENGINE_TASK_CAPACITY = 10,      // u16 mailbox capacity (even; 0 = no mailbox)
  ENGINE_TASK_STACK_TOP = 12,
  ENGINE_TASK_STACK_BOTTOM = 16,  // the sentinel's address
  ENGINE_TASK_STACK_SIZE = 20,
  ENGINE_TASK_ENTRY = 24,
  ENGINE_TASK_NEXT = 28,
  ENGINE_TASK_SELF = 32,          // the thread's argument is this word's address
  ENGINE_TASK_MAILBOX_ARRAY = 36,
  ENGINE_TASK_RECV_WORD = 40,
  ENGINE_TASK_MAILBOX = 44,       // OSMesgQueue
  ENGINE_TASK_THREAD = 72,        // OSThread, 432 bytes
  ENGINE_TASK_HEADER_BYTES = 504, // the mailbox array follows
  ENGINE_TASK_SENTINEL = 0xDEADBEAFu,

  // TaskPacket.
  TASK_PACKET_KIND = 0,        // u16
  TASK_PACKET_FLAGS = 2,       // u8: 0x40 answered
  TASK_PACKET_SENDER_TAG = 3,  // u8
  TASK_PACKET_REPLY_QUEUE = 4,
  TASK_PACKET_ANSWERED = 0x40,
};

extern "C" {
// A task with its thread created but not started, appended to the list; 0
// when the heap is exhausted or the entry is not a known function.
uint32_t engine_task_alloc(uint32_t mailbox, uint32_t stack, uint32_t priority, uint32_t entry);
uint32_t engine_task_alloc_thunk(uint32_t mailbox, uint32_t stack, uint32_t priority, uint32_t entry, uint32_t name);
void engine_task_start(uint32_t task);
void engine_task_destroy(uint32_t task);
uint32_t engine_task_self(void);
void engine_task_roster_and_id_counter_zero(void);
int32_t validate_task_sentinel_magic_pair(uint32_t task);

// Mailbox: poll (0 when empty), wait, post (mode bit 0: retry until it fits)
// and answer (flag 0x40, jammed at the head of the sender's mailbox).
uint32_t queue_sync_acquire_gate(uint32_t task);
uint32_t drive_sync_wait_result(uint32_t task);
int32_t drive_completion_release(uint32_t sender, uint32_t receiver, uint32_t packet, uint32_t mode);
void packet_flag40_mark_and_queue_send(uint32_t packet);

// Queues and locks.
uint32_t msgq_heap_init(uint32_t n);
uint32_t blocking_acquire_wrapper(uint32_t queue);
uint32_t status_checked_acquire_wrapper(uint32_t queue);
void sync_release_pair_post(uint32_t queue, uint32_t msg);
uint32_t engine_mutex_create(void);
void msgq_sync_init_pair(uint32_t queue);
uint32_t msgq_return_zero_stub(void);
}
