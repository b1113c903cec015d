// The relay ring: batches of cartridge reads queued by other code and served
// one PI DMA at a time by the relay task, each batch ended by a marker that
// notifies its queue. Slot DMAs of the drive wait while the ring has items.
#pragma once
#include <cstdint>

enum : uint32_t {
  RELAY_ENTRIES = 0x40055730u,   // `drive_relay_entry_entries`: 256 items of 20 bytes
  RELAY_HEAD = 0x40056B30u,      // `g_drive_relay_ring_head_idx`
  RELAY_TAIL = 0x40056B34u,      // `g_drive_relay_ring_tail_idx`
  RELAY_BUSY = 0x40056B38u,      // u8 `async_ring_worker_busy_b`
  RELAY_TASK = 0x40056B3Cu,      // `secondary_task_handle_w`
  RELAY_ITEMS = 256,
  RELAY_ITEM_BYTES = 20,
  RELAY_LENGTH = 0, RELAY_CART = 4, RELAY_RAM = 8, RELAY_QUEUE = 12, RELAY_MARKER = 16,
};

extern "C" {
// Empties the ring, creates the relay DMA's completion queue and starts the
// relay task (mailbox 4, stack 512, priority 120).
void secondary_task_bootstrap(void);
// The relay task's entry.
void drive_result_relay_ring_daemon(void* self_word);
// Queues n {length, cartridge, RAM} triples and a marker for `queue`; 0 when
// the ring has no room for them.
uint32_t src_item_ring_enqueue_batch(uint32_t items, uint32_t count, uint32_t queue);
// 1 while the ring has items (waking an idle relay task), 0 when empty.
uint32_t drive_dma_completion_release_cycle(void);
}

// True when [cart, cart + length) lies inside the cartridge image the
// runtime holds (the cartridge is outside input: nothing past it is read).
bool drive_cart_range_ok(uint32_t cart, uint64_t length);
