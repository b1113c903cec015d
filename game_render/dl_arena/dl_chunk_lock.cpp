/*
 * A recursive lock made from a one-message queue: the outermost acquire takes the message, the
 * matching release puts it back, and depth and owner let the holder re-enter without receiving.
 */
#include "dl_arena.h"

#include "pc_hle_os_guest.h"
#include "pc_hle_os_mesg.h"
#include "pc_hle_thread_registry.h"

namespace {

uint8_t& depth() { return *reinterpret_cast<uint8_t*>(uintptr_t(DL_LOCK_DEPTH)); }
uint32_t running() { return uint32_t(pc_hle_running_thread()); }

}  // namespace

extern "C" {

void coldtbl_ctrl_block_init(void) {
  osCreateMesgQueue(DL_LOCK_QUEUE, DL_LOCK_MESSAGE, 1);
  // Without this first message the first acquire would block.
  osSendMesg(DL_LOCK_QUEUE, 0, PC_OS_MESG_NOBLOCK);
  depth() = 0;
  pc_hle_guest_store32(DL_LOCK_OWNER, 0);
}

void dl_chunk_lock_acquire(void) {
  const uint32_t self = running();
  if (pc_hle_guest_load32(DL_LOCK_OWNER) == self && depth() != 0) {
    ++depth();
    return;
  }
  osRecvMesg(DL_LOCK_QUEUE, 0, PC_OS_MESG_BLOCK);
  depth() = 1;
  pc_hle_guest_store32(DL_LOCK_OWNER, self);
}

void dl_chunk_lock_release(void) {
  if (pc_hle_guest_load32(DL_LOCK_OWNER) == running() && depth() > 1) {
    --depth();
    return;
  }
  // Cleared before the message returns, so the next owner's values are not overwritten.
  depth() = 0;
  pc_hle_guest_store32(DL_LOCK_OWNER, 0);
  osSendMesg(DL_LOCK_QUEUE, 0, PC_OS_MESG_NOBLOCK);
}
}
