/*
 * Queues cartridge reads in a ring and serves them in order on a background task.
 * src_item_ring_enqueue_batch writes at the tail, the daemon takes from the head, and the marker
 * closing a batch posts to the caller's queue. RELAY_BUSY tells the enqueuing side whether the
 * task is already draining or needs a wake packet. secondary_task_bootstrap must run first, since
 * it resets the indices and creates the completion queue and the task.
 */
#include "drive_relay.h"

#include <cstdio>

#include "drive_cells.h"
#include "engine_task.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pc_run_state.h"
#include "pimgr.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint8_t& byte_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }
uint32_t item(uint32_t i) { return RELAY_ENTRIES + RELAY_ITEM_BYTES * (i % RELAY_ITEMS); }
// Unsigned subtraction keeps the count right after the tail wraps: head 250 and tail 3 give 9.
// Equal indices mean empty, so at most 255 of the 256 items can be in use.
uint32_t used() { return (ld(RELAY_TAIL) - ld(RELAY_HEAD)) % RELAY_ITEMS; }
// An empty packet, posted without retry: a full mailbox already wakes it.
void wake_relay() {
  const uint32_t task = ld(RELAY_TASK);
  if (task) drive_completion_release(task, task, DRIVE_RELAY_WAKE_PACKET, 0);
}
// The range must fit wholly inside one of the three windows. The 64-bit end keeps a length near
// the top of the address space from wrapping back into range.
bool relay_ram_ok(uint32_t ram, uint64_t length) {
  const uint64_t end = uint64_t(ram) + length;
  return (ram >= PC_KSEG0_BASE && end <= uint64_t(PC_KSEG0_BASE) + PC_RDRAM_SIZE) ||
         (ram >= PC_KSEG1_BASE && end <= uint64_t(PC_KSEG1_BASE) + PC_RDRAM_SIZE) ||
         (ram >= PC_KUSEG_BASE && end <= uint64_t(PC_KUSEG_BASE) + PC_KUSEG_SIZE);
}
}  // namespace

bool drive_cart_range_ok(uint32_t cart, uint64_t length) {
  // Masking strips the segment bits: 0xB010C250 becomes 0x1010C250, which is offset 0x10C250 in
  // the image. Lower addresses are refused first because the subtraction would wrap.
  const uint32_t phys = cart & 0x1FFFFFFFu;
  if (phys < 0x10000000u) return false;
  return uint64_t(phys - 0x10000000u) + length <= g_rom_size;
}

extern "C" {

void secondary_task_bootstrap(void) {
  st(RELAY_HEAD, 0);
  st(RELAY_TAIL, 0);
  byte_at(RELAY_BUSY) = 0;
  osCreateMesgQueue(DRIVE_RELAY_DONE_QUEUE, DRIVE_RELAY_DONE_QUEUE + OS_QUEUE_BYTES, 1);
  const uint32_t task = engine_task_alloc(4, 512, 120, uint32_t(uintptr_t(&drive_result_relay_ring_daemon)));
  st(RELAY_TASK, task);
  if (!task) {
    std::fprintf(stderr, "[drive] relay task could not be created\n");
    return;
  }
  engine_task_start(task);
}

void drive_result_relay_ring_daemon(void* self_word) {
  // The argument is the guest address of a word that holds the task's own handle.
  const uint32_t self = ld(uint32_t(uintptr_t(self_word)));
  for (;;) {
    drive_sync_wait_result(self);
    byte_at(RELAY_BUSY) = 1;
    // One wake drains everything queued, including batches added while a DMA is waited for.
    while (used()) {
      const uint32_t it = item(ld(RELAY_HEAD));
      st(RELAY_HEAD, (ld(RELAY_HEAD) + 1) % RELAY_ITEMS);
      if (byte_at(it + RELAY_MARKER)) {
        // Busy drops before the send because the receiver may run at once and would otherwise see
        // a drained ring as still being served.
        if (!used()) byte_at(RELAY_BUSY) = 0;
        // Sending without blocking means a full queue loses the notice but cannot stall the
        // batches behind it.
        osSendMesg(ld(it + RELAY_QUEUE), 1, PC_OS_MESG_NOBLOCK);
        continue;
      }
      const uint32_t cart = ld(it + RELAY_CART), ram = ld(it + RELAY_RAM), length = ld(it + RELAY_LENGTH);
      if (!drive_cart_range_ok(cart, length) || !relay_ram_ok(ram, length)) {
        std::fprintf(stderr, "[drive] relay read of %u bytes at 0x%08x or its RAM 0x%08x lies outside; skipped\n", length,
                     cart, ram);
        // Only this item is dropped. The batch's marker is still served, so its queue is notified
        // even though these bytes were not read.
        continue;
      }
      osPiStartDma(DRIVE_RELAY_IO_MSG, 1, 0, cart, ram, length, DRIVE_RELAY_DONE_QUEUE);
      osRecvMesg(DRIVE_RELAY_DONE_QUEUE, 0, PC_OS_MESG_BLOCK);
      osYieldThread();
    }
    byte_at(RELAY_BUSY) = 0;
  }
}

uint32_t src_item_ring_enqueue_batch(uint32_t items, uint32_t count, uint32_t queue) {
  // The batch goes in whole or not at all, with one item added for the marker. With 250 in use, 4
  // reads fit (250 + 4 + 1 = 255) and 5 do not.
  if (uint64_t(used()) + count + 1 > 255) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t it = item(ld(RELAY_TAIL));
    st(it + RELAY_LENGTH, ld(items + 12 * i));
    st(it + RELAY_CART, ld(items + 12 * i + 4));
    st(it + RELAY_RAM, ld(items + 12 * i + 8));
    byte_at(it + RELAY_MARKER) = 0;
    st(RELAY_TAIL, (ld(RELAY_TAIL) + 1) % RELAY_ITEMS);
  }
  const uint32_t marker = item(ld(RELAY_TAIL));
  st(marker + RELAY_QUEUE, queue);
  byte_at(marker + RELAY_MARKER) = 1;
  st(RELAY_TAIL, (ld(RELAY_TAIL) + 1) % RELAY_ITEMS);
  // While a drive DMA is running the batch just stays queued; a later
  // drive_dma_completion_release_cycle call wakes the task for it.
  if (!byte_at(DRIVE_DMA_BUSY) && used() && !byte_at(RELAY_BUSY)) wake_relay();
  return 1;
}

uint32_t drive_dma_completion_release_cycle(void) {
  if (!used()) return 0;
  if (!byte_at(RELAY_BUSY)) wake_relay();
  return 1;
}
}
