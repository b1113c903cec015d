// Message queues on the game's OSMesgQueue records. In fiber mode all guest
// threads share one host thread and no lock is taken; otherwise (thread mode,
// and the free-running threads of a run without the tick token) one recursive
// lock serialises every queue operation.
#include "pc_hle_os_mesg.h"

#include <mutex>

#include "pc_cop0.h"
#include "pc_hle_os.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"

namespace {

// Counted per host thread. Only the outermost operation, at depth 0, is a scheduling point or
// reports to the scheduler.
thread_local uint32_t t_queue_depth = 0;

// Allocated once and never destroyed, so guest threads still running while the process exits
// cannot lock a dead mutex.
std::recursive_mutex& pc_queue_mutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

// Every mode but fiber mode runs guest threads on several host threads.
bool queue_lock_needed() { return pc_hle_fiber_mode_active() == 0; }

int32_t load_s32(uint32_t mq, uint32_t offset) { return int32_t(pc_hle_guest_load32(mq + offset)); }
void store_s32(uint32_t mq, uint32_t offset, int32_t v) { pc_hle_guest_store32(mq + offset, uint32_t(v)); }

enum class Op { kRecv, kSend, kJam };

// A wait list is empty when its head is the sentinel, whose next link is 0.
void start_first_waiter(uint32_t list) {
  const uint32_t head = pc_hle_guest_load32(list);
  if (!head || !pc_hle_guest_load32(head + PC_OS_THREAD_NEXT)) return;
  osStartThread(__osPopThread(list));
}

void mark_caller_waiting() {
  const uint64_t record = pc_hle_running_thread();
  if (record) pc_hle_guest_store16(record + PC_OS_THREAD_STATE, PC_OS_STATE_WAITING);
}

// A zero destination drops the message. An 8-aligned address in the stack window gets a 64-bit
// store with a zero upper half, so a 64-bit local there holds no stale bits. Elsewhere only 4
// bytes are written, because the next word may belong to something else.
void store_message(uint32_t dst, uint32_t msg) {
  if (!dst) return;
  if ((dst & 7u) == 0 && dst >= PC_GUEST_STACK_WINDOW_LO && dst <= PC_GUEST_STACK_WINDOW_HI)
    *reinterpret_cast<volatile uint64_t*>(uintptr_t(dst)) = msg;
  else
    pc_hle_guest_store32(dst, msg);
}

// Receive, send and jam share one course: wait for a message or for room, change the ring, start a
// waiter from the opposite list, then tell the scheduler. The valid count and the index of the
// oldest message describe the ring; the tail is derived from them.
int32_t mesg_op(Op op, uint32_t mq, uint32_t arg, int32_t flags) {
  const bool recv = op == Op::kRecv;
  // The two tests differ for odd flag values: 2 blocks a receive but not a send or jam.
  const bool block = recv ? flags != PC_OS_MESG_NOBLOCK : flags == PC_OS_MESG_BLOCK;
  const uint32_t kept = __osDisableInt();
  pc_queue_lock();
  int32_t rc = 0;
  // The condition is read again after every wake, because another thread may have taken the
  // message or the room before this one got the lock back.
  for (;;) {
    const int32_t valid = load_s32(mq, PC_MQ_VALID);
    const bool waiting = recv ? valid == 0 : valid >= load_s32(mq, PC_MQ_CAPACITY);
    if (!waiting) break;
    if (!block) {
      rc = -1;
      break;
    }
    mark_caller_waiting();
    // The lock must be dropped before parking; otherwise, in thread mode, the thread that could
    // end the wait would never get into the queue.
    pc_queue_unlock();
    __osEnqueueAndYield(recv ? mq : mq + PC_MQ_SEND_LIST);
    pc_queue_lock();
  }
  if (rc == 0) {
    const int32_t capacity = load_s32(mq, PC_MQ_CAPACITY);
    const int32_t valid = load_s32(mq, PC_MQ_VALID);
    const int32_t first = load_s32(mq, PC_MQ_FIRST);
    const uint32_t array = pc_hle_guest_load32(mq + PC_MQ_MSG_ARRAY);
    if (recv) {
      // With capacity 4, first 3 and valid 2, this reads entry 3 and leaves valid 1 and first 0.
      store_message(arg, pc_hle_guest_load32(array + 4u * uint32_t(first)));
      store_s32(mq, PC_MQ_VALID, valid - 1);
      store_s32(mq, PC_MQ_FIRST, (first + 1) % capacity);
      start_first_waiter(mq + PC_MQ_SEND_LIST);
    } else {
      int32_t index;
      if (op == Op::kSend) {
        // The first free entry behind the newest message: capacity 4, first 3, valid 2 gives 5 % 4
        // = 1.
        index = (first + valid) % capacity;
      } else {
        // Steps the front back by one entry. Adding the capacity keeps the remainder from going
        // negative: first 0 of 4 becomes 3.
        index = (first + capacity - 1) % capacity;
        store_s32(mq, PC_MQ_FIRST, index);
      }
      pc_hle_guest_store32(array + 4u * uint32_t(index), arg);
      store_s32(mq, PC_MQ_VALID, valid + 1);
      start_first_waiter(mq + PC_MQ_RECV_LIST);
    }
  }
  pc_queue_unlock();
  // Puts back the status bits that __osDisableInt returned at the start and leaves the others as
  // they now stand.
  pc_hle_status_set(pc_hle_status_get() | kept);
  // Nested calls stay silent, so the scheduler hears nothing while an outer operation still holds
  // the lock. A send or jam that finds the queue full reports nothing either.
  if (t_queue_depth == 0) {
    if (rc == 0)
      pc_hle_token_on_mesg_posted(mq, recv ? PC_MESG_SLOT_FREED : PC_MESG_POSTED);
    else if (recv)
      pc_hle_token_on_noblock_miss();
  }
  return rc;
}

}  // namespace

uint32_t pc_hle_queue_depth(void) { return t_queue_depth; }

extern "C" {

void pc_queue_lock(void) {
  // Comes before the lock, so a thread that loses its turn here is not holding the queue mutex.
  if (t_queue_depth == 0) pc_hle_token_maybe_quantum();
  if (queue_lock_needed()) pc_queue_mutex().lock();
  ++t_queue_depth;
}

void pc_queue_unlock(void) {
  --t_queue_depth;
  if (queue_lock_needed()) pc_queue_mutex().unlock();
}

// Run on a queue already in use, this forgets its messages, since the count and first index go
// back to 0. It takes no queue lock.
uint32_t osCreateMesgQueue(uint32_t mq, uint32_t msg_array, int32_t capacity) {
  pc_hle_guest_store32(mq + PC_MQ_RECV_LIST, PC_OS_THREADQ_SENTINEL);
  pc_hle_guest_store32(mq + PC_MQ_SEND_LIST, PC_OS_THREADQ_SENTINEL);
  store_s32(mq, PC_MQ_VALID, 0);
  store_s32(mq, PC_MQ_FIRST, 0);
  store_s32(mq, PC_MQ_CAPACITY, capacity);
  pc_hle_guest_store32(mq + PC_MQ_MSG_ARRAY, msg_array);
  return mq;
}
uint32_t msgq_init(uint32_t, uint32_t, int32_t) __attribute__((alias("osCreateMesgQueue")));

int32_t osRecvMesg(uint32_t mq, uint32_t msg_dst, int32_t flags) { return mesg_op(Op::kRecv, mq, msg_dst, flags); }
int32_t os_recv_mesg(uint32_t, uint32_t, int32_t) __attribute__((alias("osRecvMesg")));
int32_t sync_acquire(uint32_t, uint32_t, int32_t) __attribute__((alias("osRecvMesg")));

int32_t osSendMesg(uint32_t mq, uint32_t msg, int32_t flags) { return mesg_op(Op::kSend, mq, msg, flags); }
int32_t os_send_mesg(uint32_t, uint32_t, int32_t) __attribute__((alias("osSendMesg")));
int32_t sync_release(uint32_t, uint32_t, int32_t) __attribute__((alias("osSendMesg")));

int32_t osJamMesg(uint32_t mq, uint32_t msg, int32_t flags) { return mesg_op(Op::kJam, mq, msg, flags); }
int32_t os_jam_mesg(uint32_t, uint32_t, int32_t) __attribute__((alias("osJamMesg")));
int32_t os_queue_send(uint32_t, uint32_t, int32_t) __attribute__((alias("osJamMesg")));

}  // extern "C"
