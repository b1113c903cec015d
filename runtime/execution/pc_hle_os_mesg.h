// N64 OS message queues on the game's own OSMesgQueue records in guest memory.
// Blocking is handed to the tick-token scheduler.
#pragma once
#include <cstdint>

#include "pc_hle_os_guest.h"

// OSMesgQueue: six 32-bit words in guest memory.
enum : uint32_t {
  PC_MQ_RECV_LIST = 0,
  PC_MQ_SEND_LIST = 4,
  PC_MQ_VALID = 8,
  PC_MQ_FIRST = 12,
  PC_MQ_CAPACITY = 16,
  PC_MQ_MSG_ARRAY = 20,
  PC_MQ_SIZE = 24,
};
enum : int32_t { PC_OS_MESG_NOBLOCK = 0, PC_OS_MESG_BLOCK = 1 };

extern "C" {
// Sets both wait lists to the sentinel, the count and first index to 0, the
// capacity and the message array; returns the queue.
uint32_t osCreateMesgQueue(uint32_t mq, uint32_t msg_array, int32_t capacity);
uint32_t msgq_init(uint32_t mq, uint32_t msg_array, int32_t capacity);
// Receive: flags 0 does not block, anything else blocks. 0, or -1 when empty.
int32_t osRecvMesg(uint32_t mq, uint32_t msg_dst, int32_t flags);
int32_t os_recv_mesg(uint32_t mq, uint32_t msg_dst, int32_t flags);
int32_t sync_acquire(uint32_t mq, uint32_t msg_dst, int32_t flags);
// Send: flags 1 blocks, anything else does not. 0, or -1 when full.
int32_t osSendMesg(uint32_t mq, uint32_t msg, int32_t flags);
int32_t os_send_mesg(uint32_t mq, uint32_t msg, int32_t flags);
int32_t sync_release(uint32_t mq, uint32_t msg, int32_t flags);
// Jam: in front of the oldest message; blocks and fails like send.
// `os_queue_send` is this jam, not the send.
int32_t osJamMesg(uint32_t mq, uint32_t msg, int32_t flags);
int32_t os_jam_mesg(uint32_t mq, uint32_t msg, int32_t flags);
int32_t os_queue_send(uint32_t mq, uint32_t msg, int32_t flags);

// The queue lock alone: scheduling point at depth 0, then depth + 1.
void pc_queue_lock(void);
void pc_queue_unlock(void);
}

// The calling host thread's count of queue operations in progress.
uint32_t pc_hle_queue_depth(void);
