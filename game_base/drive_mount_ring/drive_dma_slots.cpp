/*
 * Copies cartridge data to RAM through a ring of DMA slots, in chunks of at most DRIVE_MAX_CHUNK
 * bytes. A request claims a slot under DRIVE_DMA_LOCK and starts only the first chunk. The caller
 * must then step or pump that slot to the end, since stepping is what starts the later chunks and
 * gives the slot back. drive_dma_slots_init has to come first, as it creates the queues and fills
 * the lock.
 */
#include <cstdio>

#include "drive_mount.h"
#include "osevent.h"
#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pimgr.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint8_t& byte_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }
uint32_t words(uint32_t slot) { return DRIVE_DMA_WORDS + DMA_WORD_BYTES * slot; }
uint32_t done_queue(uint32_t slot) { return DRIVE_DMA_DONE_QUEUES + OS_QUEUE_BYTES * slot; }
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

// Invalidating discards cached data, so a last line that the chunk only partly covers is written
// back first to save its neighbours. For an aligned ram and a chunk of 0x128, that is the line at
// ram + 0x120.
void cache_for(uint32_t ram, uint32_t chunk) {
  if (chunk & 0xF) osWritebackDCache(ram + (chunk & ~0xFu), 16);
  osInvalDCache(ram, int32_t(chunk));
}

void start_chunk(uint32_t slot) {
  const uint32_t w = words(slot), done = ld(w + DMA_DONE), chunk = ld(w + DMA_CHUNK);
  while (drive_dma_completion_release_cycle()) osYieldThread();  // relay items go first
  byte_at(DRIVE_DMA_BUSY) = 0;
  cache_for(ld(w + DMA_RAM) + done, chunk);
  osPiStartDma(DRIVE_DMA_IO_MSGS + OS_IO_MSG_BYTES * slot, 0, 0, ld(w + DMA_CART) + done, ld(w + DMA_RAM) + done,
               chunk, done_queue(slot));
  byte_at(DRIVE_DMA_BUSY) = 1;
}
}  // namespace

bool drive_ram_range_ok(uint32_t addr, uint64_t length) {
  // The sum is 64-bit so it cannot wrap: 0xFFFFFFF0 plus 0x20 gives 0x100000010, not 0x10, and
  // fails every window.
  const uint64_t end = uint64_t(addr) + length;
  auto inside = [&](uint64_t lo, uint64_t size) { return addr >= lo && end <= lo + size; };
  return inside(PC_KUSEG_BASE, PC_KUSEG_SIZE) || inside(PC_KSEG0_BASE, PC_RDRAM_SIZE) ||
         inside(PC_KSEG1_BASE, PC_RDRAM_SIZE);
}

extern "C" {

void drive_dma_slots_init(void) {
  st(DRIVE_MAX_CHUNK, DRIVE_DEFAULT_CHUNK);
  for (uint32_t i = 0; i < DRIVE_DMA_SLOTS; ++i) osCreateMesgQueue(done_queue(i), DRIVE_DMA_DONE_SLOTS + 4 * i, 1);
  osCreateMesgQueue(DRIVE_DMA_LOCK, DRIVE_DMA_LOCK_SLOT, 1);
  osSendMesg(DRIVE_DMA_LOCK, 1, PC_OS_MESG_NOBLOCK);
  st(DRIVE_DMA_NEXT, 0);
  st(DRIVE_DMA_FREE, DRIVE_DMA_SLOTS);
  byte_at(DRIVE_DMA_BUSY) = 0;
}

uint32_t drive_dma_read_slot_request(uint32_t cart, uint32_t ram, uint32_t length) {
  if (length == 0 || !drive_cart_range_ok(cart, length) || !drive_ram_range_ok(ram, length)) {
    std::fprintf(stderr, "[drive] DMA of %u bytes from 0x%08x to 0x%08x refused: outside the cartridge or RAM\n",
                 length, cart, ram);
    return kNoSlot;
  }
  osRecvMesg(DRIVE_DMA_LOCK, 0, PC_OS_MESG_BLOCK);
  // Eight slots in turn: wait for one to come free rather than reuse a live one.
  while (ld(DRIVE_DMA_FREE) == 0) {
    // The lock is given back around the yield so that this wait does not shut out other threads.
    osSendMesg(DRIVE_DMA_LOCK, 1, PC_OS_MESG_NOBLOCK);
    osYieldThread();
    osRecvMesg(DRIVE_DMA_LOCK, 0, PC_OS_MESG_BLOCK);
  }
  const uint32_t slot = ld(DRIVE_DMA_NEXT) % DRIVE_DMA_SLOTS;
  st(DRIVE_DMA_NEXT, (slot + 1) % DRIVE_DMA_SLOTS);
  const uint32_t w = words(slot), limit = ld(DRIVE_MAX_CHUNK);
  st(w + DMA_RAM, ram);
  st(w + DMA_TOTAL, length);
  st(w + DMA_CART, cart);
  st(w + DMA_LEFT, length);
  st(w + DMA_DONE, 0);
  st(w + DMA_CHUNK, length < limit ? length : limit);
  start_chunk(slot);
  st(DRIVE_DMA_FREE, ld(DRIVE_DMA_FREE) - 1);
  osSendMesg(DRIVE_DMA_LOCK, 1, PC_OS_MESG_NOBLOCK);
  return slot;
}

// Blocks until the chunk in flight completes. Returns 0 after starting another and 1 when the slot
// is finished; a further call on a finished slot would wait with no transfer under way.
uint32_t drive_dma_single_chunk_step(uint32_t slot) {
  if (slot >= DRIVE_DMA_SLOTS) return 1;  // a refused request: nothing in flight
  const uint32_t w = words(slot);
  osRecvMesg(done_queue(slot), 0, PC_OS_MESG_BLOCK);
  byte_at(DRIVE_DMA_BUSY) = 0;
  const uint32_t chunk = ld(w + DMA_CHUNK), left = ld(w + DMA_LEFT) - chunk;
  st(w + DMA_LEFT, left);
  st(w + DMA_DONE, ld(w + DMA_DONE) + chunk);
  if (left == 0) {
    st(DRIVE_DMA_FREE, ld(DRIVE_DMA_FREE) + 1);
    drive_dma_completion_release_cycle();
    return 1;
  }
  const uint32_t limit = ld(DRIVE_MAX_CHUNK);
  // With a limit of 0x1000, a request of 0x2800 bytes goes as 0x1000, 0x1000 and 0x800. The limit
  // is read again for each chunk, so a change applies from the next one.
  st(w + DMA_CHUNK, left < limit ? left : limit);
  start_chunk(slot);
  return 0;
}

void drive_dma_remainder_chunk_pump(uint32_t slot) {
  while (!drive_dma_single_chunk_step(slot)) {
  }
}

uint32_t set_drive_max_chunk_aligned16(uint32_t size) {
  const uint32_t before = ld(DRIVE_MAX_CHUNK);
  const uint32_t aligned = (size + 15) & ~15u;
  // 100 becomes 112. Zero, or a size so large that the rounding wraps to zero, becomes 16, because
  // an empty chunk would never reduce what is left.
  st(DRIVE_MAX_CHUNK, aligned ? aligned : 16);
  return before;
}

uint8_t get_drive_dma_busy_flag(void) { return byte_at(DRIVE_DMA_BUSY); }
}
