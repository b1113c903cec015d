/*
 * Hands file requests from engine tasks to a single drive task and brings the answers back. A
 * poster takes a packet from the request ring, fills it and releases it to the drive task, which
 * stages packets in a second ring and serves the head until it is done. The result is written into
 * the reply, and the reply is released to the task that asked. Posters and drive task share the
 * count of free request packets under the request lock, while the stage ring belongs to the drive
 * task alone. spawn_boot_asset_tasks must run before anything is posted.
 */
#include <cstdio>
#include <cstring>

#include "drive_stage.h"
#include "engine_task.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pimgr.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint8_t& byte_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }
uint16_t& half_at(uint32_t a) { return *guest_ptr<uint16_t>(a); }
uint32_t stage_at(uint32_t i) { return DRIVE_STAGE_RING + STAGE_BYTES * (i & 7); }
uint32_t handle_rec(uint32_t h) { return DRIVE_HANDLE_TABLE + HANDLE_BYTES * h; }

void request_lock() { blocking_acquire_wrapper(DRIVE_REQUEST_LOCK); }
void request_unlock() { sync_release_pair_post(DRIVE_REQUEST_LOCK, 0); }

// A free packet of the request ring. With all eight outstanding the caller
// waits for one to be answered instead of overwriting a live packet.
uint32_t take_request() {
  request_lock();
  while (byte_at(DRIVE_REQUEST_FREE) == 0) {
    // The lock is dropped while waiting, because the drive task needs it to give a packet back.
    request_unlock();
    pc_hle_token_yield_for_event();
    request_lock();
  }
  // The index is advanced before use, so after a start at 0 the first packet is number 1, and 7 is
  // followed by 0.
  const uint32_t index = (byte_at(DRIVE_REQUEST_INDEX) + 1u) & 7u;
  byte_at(DRIVE_REQUEST_INDEX) = uint8_t(index);
  byte_at(DRIVE_REQUEST_FREE) = uint8_t(byte_at(DRIVE_REQUEST_FREE) - 1);
  request_unlock();
  const uint32_t request = DRIVE_REQUEST_RING + REQ_BYTES * index;
  std::memset(guest_ptr<void>(request), 0, REQ_BYTES);
  return request;
}

// Posts a request and, without a reply buffer, waits for the answer in a
// packet of the caller's own: its result word.
int32_t post(uint32_t request, uint32_t reply, uint32_t* sync_packet) {
  const uint32_t self = engine_task_self();
  if (!self) {
    // The answer goes to the caller's mailbox: a thread that is no engine task has none.
    std::fprintf(stderr, "[drive] request 0x%04x from a thread that is no engine task refused\n", half_at(request));
    // The drive task will not see this packet, so its place in the ring is given back here.
    request_lock();
    byte_at(DRIVE_REQUEST_FREE) = uint8_t(byte_at(DRIVE_REQUEST_FREE) + 1);
    request_unlock();
    return DRIVE_FAIL;
  }
  st(request + REQ_TASK, self);
  if (reply) {
    half_at(reply) = REPLY_PENDING;
    st(request + REQ_REPLY, reply);
  } else {
    // The packet sits on the caller's stack and its host address doubles as a guest address, so it
    // must fit in 32 bits. The caller waits below, which keeps the packet alive until the answer
    // is in.
    half_at(uint32_t(uintptr_t(sync_packet))) = REPLY_SYNC;
    st(request + REQ_REPLY, uint32_t(uintptr_t(sync_packet)));
  }
  // All fields must be set by now, since the drive task may read the packet as soon as it is
  // released.
  drive_completion_release(self, ld(DRIVE_RING_HANDLE), request, 1);
  if (reply) return -1;
  drive_sync_wait_result(self);
  return int32_t(sync_packet[2]);
}

// Fills the tail slot, so the caller must know that one is free. The worker calls it when the head
// is idle, which means an empty ring, or while the free count is above zero.
void stage_packet(uint32_t packet) {
  const uint32_t tail = byte_at(DRIVE_STAGE_TAIL);
  byte_at(DRIVE_STAGE_TAIL) = uint8_t((tail + 1) & 7);
  byte_at(DRIVE_STAGE_FREE) = uint8_t(byte_at(DRIVE_STAGE_FREE) - 1);
  const uint32_t s = stage_at(tail);
  byte_at(s + STAGE_BUSY) = 1;
  half_at(s + STAGE_CLEARED) = 0;
  st(s + STAGE_REQUEST, packet);
  byte_at(s + STAGE_KIND) = uint8_t(half_at(packet + REQ_KIND));
  // Zero bits tell drive_read_step that this is the first step, and a zero buffer keeps it from
  // freeing a block of the slot's previous read.
  if (byte_at(s + STAGE_KIND) == 2) {
    half_at(s + STAGE_BITS) = 0;
    st(s + STAGE_BUFFER, 0);
  }
}

// Accepts a node only if it lies on a record boundary inside the directory of a mounted slot, then
// gives out the lowest closed handle.
int32_t serve_open(uint32_t request) {
  const uint32_t node = ld(request + REQ_TARGET), slot = ld(request + REQ_SLOT_OR_OFFSET);
  const uint32_t m = DRIVE_SLOT_ENTRIES + MOUNT_BYTES * (slot & 1);
  const uint32_t dir = ld(m + MOUNT_DIRECTORY), nodes = ld(m + MOUNT_NODES);
  // The order matters: node < dir is ruled out before the unsigned subtraction, which would
  // otherwise wrap.
  if (slot > 1 || !byte_at(m + MOUNT_MOUNTED) || node < dir || (node - dir) % NODE_BYTES ||
      (node - dir) / NODE_BYTES >= nodes) {
    std::fprintf(stderr, "[drive] open of a node 0x%08x that is not in mount slot %u\n", node, slot);
    return DRIVE_FAIL;
  }
  for (uint32_t h = 0; h < DRIVE_HANDLES; ++h) {
    if (byte_at(handle_rec(h) + HANDLE_OPEN)) continue;
    byte_at(handle_rec(h) + HANDLE_OPEN) = 1;
    st(handle_rec(h) + HANDLE_NODE, node);
    st(handle_rec(h) + HANDLE_MOUNT, slot);
    return int32_t(h);
  }
  std::fprintf(stderr, "[drive] open: all %u file handles are in use\n", unsigned(DRIVE_HANDLES));
  return DRIVE_NO_HANDLE;
}
}  // namespace

extern "C" {

void drive_task_ring_worker_loop(void* self_word) {
  const uint32_t self = ld(uint32_t(uintptr_t(self_word)));
  for (uint32_t i = 0; i < DRIVE_RING_SLOTS; ++i) byte_at(stage_at(i) + STAGE_BUSY) = 0;
  byte_at(DRIVE_STAGE_HEAD) = 0;
  byte_at(DRIVE_STAGE_TAIL) = 0;
  byte_at(DRIVE_REQUEST_INDEX) = 0;
  byte_at(DRIVE_REQUEST_FREE) = DRIVE_RING_SLOTS;
  byte_at(DRIVE_STAGE_FREE) = DRIVE_RING_SLOTS;
  for (;;) {
    // Blocks only when nothing is staged. With work in hand, the loop below takes what has already
    // arrived and stops at the first 0.
    if (!byte_at(stage_at(byte_at(DRIVE_STAGE_HEAD)) + STAGE_BUSY)) stage_packet(drive_sync_wait_result(self));
    while (byte_at(DRIVE_STAGE_FREE) > 0) {
      const uint32_t packet = queue_sync_acquire_gate(self);
      if (!packet) break;
      stage_packet(packet);
    }
    const uint32_t head = byte_at(DRIVE_STAGE_HEAD);
    const uint32_t s = stage_at(head);
    const uint32_t request = ld(s + STAGE_REQUEST);
    int32_t result = 0;
    switch (byte_at(s + STAGE_KIND)) {
      case 0:
        result = serve_open(request);
        break;
      case 1: {
        const uint32_t h = ld(request + REQ_TARGET);
        // A handle out of range is ignored, and the close still answers 0.
        if (h < DRIVE_HANDLES) byte_at(handle_rec(h) + HANDLE_OPEN) = 0;
        break;
      }
      case 2: {
        const int r = drive_read_step(s, head);
        if (r == 0) {
          osYieldThread();
          // The head stays busy, so the same read goes on next round after new packets are staged.
          // Requests behind it wait, which keeps the answers in the order of staging.
          continue;
        }
        result = r > 0 ? 0 : DRIVE_FAIL;
        break;
      }
      default:
        std::fprintf(stderr, "[drive] unknown request kind 0x%04x\n", half_at(request + REQ_KIND));
        result = DRIVE_FAIL;
    }
    const uint32_t reply = ld(request + REQ_REPLY);
    // The result has to be in place before the release wakes the task that reads it.
    st(reply + REPLY_RESULT, uint32_t(result));
    drive_completion_release(self, ld(request + REQ_TASK), reply, 1);
    byte_at(s + STAGE_BUSY) = 0;
    byte_at(DRIVE_STAGE_HEAD) = uint8_t((head + 1) & 7);
    byte_at(DRIVE_STAGE_FREE) = uint8_t(byte_at(DRIVE_STAGE_FREE) + 1);
    request_lock();
    // The request packet is given back last, after its reply address and task have been read,
    // because a poster may then clear and refill it.
    byte_at(DRIVE_REQUEST_FREE) = uint8_t(byte_at(DRIVE_REQUEST_FREE) + 1);
    request_unlock();
    osYieldThread();
  }
}

int32_t drive_ring_post_open(uint32_t reply, int32_t slot, uint32_t path, uint32_t mode) {
  uint32_t slot_cell_value = uint32_t(slot);
  // The lookup runs in the caller's task, so the path is not needed once this returns. It gets the
  // address of the slot cell, and the request carries whatever the cell holds afterwards;
  // serve_open accepts only 0 and 1.
  const uint32_t node = find_drive_entry(uint32_t(uintptr_t(&slot_cell_value)), path);
  if (!node) return 0;
  const uint32_t request = take_request();
  half_at(request + REQ_KIND) = REQ_OPEN;
  st(request + REQ_TARGET, node);
  st(request + REQ_SLOT_OR_OFFSET, slot_cell_value);
  half_at(request + REQ_MODE_OR_LENGTH) = uint16_t(mode);
  uint32_t packet[4] = {};
  return post(request, reply, packet);
}

void drive_ring_post_close(uint32_t handle) {
  const uint32_t request = take_request();
  half_at(request + REQ_KIND) = REQ_CLOSE;
  st(request + REQ_TARGET, handle);
  uint32_t packet[4] = {};
  post(request, 0, packet);
}

int32_t drive_ring_post_read(uint32_t reply, uint32_t handle, uint32_t offset, uint32_t length, uint32_t dest) {
  const uint32_t request = take_request();
  half_at(request + REQ_KIND) = REQ_READ;
  st(request + REQ_TARGET, handle);
  st(request + REQ_SLOT_OR_OFFSET, offset);
  st(request + REQ_MODE_OR_LENGTH, length);
  st(request + REQ_DEST, dest);
  uint32_t packet[4] = {};
  const int32_t r = post(request, reply, packet);
  // With a reply buffer post returns -1 for pending, which becomes 0 here; the real result arrives
  // in the reply.
  return reply ? 0 : r;
}

// The caller owns the returned block. A failed read frees it and gives 0.
uint32_t res_load_by_name(uint32_t name) {
  const int32_t slot = int32_t(ld(DRIVE_ACTIVE_SLOT));
  const uint32_t size = drive_entry_stored_size(slot, name);
  if (!size) return 0;
  const uint32_t block = heap_alloc(size, 0);
  if (!block) return 0;
  const int32_t handle = drive_ring_post_open(0, slot, name, 0);
  if (handle < 0 || handle >= int32_t(DRIVE_HANDLES) || !drive_handle_position_compute(uint32_t(handle))) {
    heap_free(block);
    return 0;
  }
  const int32_t r = drive_ring_post_read(0, uint32_t(handle), 0, size, block);
  // Closed before the result is looked at, so a failed read gives its handle back too.
  drive_ring_post_close(uint32_t(handle));
  if (r != 0) {
    heap_free(block);
    return 0;
  }
  return block;
}

void spawn_boot_asset_tasks(void) {
  drive_dma_slots_init();
  // Room for a 24-byte queue header and eight 4-byte messages, 56 bytes in all.
  const uint32_t pi_queue = heap_alloc(24 + 8 * 4, 0x80);
  if (pi_queue) osCreatePiManager(150, pi_queue, pi_queue + 24, 8);
  drive_mount_release(-1);
  for (uint32_t h = 0; h < DRIVE_HANDLES; ++h) byte_at(handle_rec(h) + HANDLE_OPEN) = 0;
  drive_volume_table_read();
  msgq_sync_init_pair(DRIVE_REQUEST_LOCK);
  byte_at(DRIVE_REQUEST_FREE) = DRIVE_RING_SLOTS;
  secondary_task_bootstrap();
  const uint32_t task = engine_task_alloc(8, 4096, 32, uint32_t(uintptr_t(&drive_task_ring_worker_loop)));
  // Stored before the task is started, because post sends its requests to this handle.
  st(DRIVE_RING_HANDLE, task);
  if (!task) {
    std::fprintf(stderr, "[drive] the drive task could not be created\n");
    return;
  }
  engine_task_start(task);
  osCreateMesgQueue(DRIVE_DIRECT_DONE_QUEUE, DRIVE_DIRECT_DONE_QUEUE + OS_QUEUE_BYTES, 1);
}
}
