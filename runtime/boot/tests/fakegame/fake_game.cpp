/*
 * Runs a small guest game on three threads that sleep on message queues. Retrace messages pace the
 * first, which reads the pad, saves to EEPROM and every 60 fields wakes the cartridge thread to
 * copy and check ROM chunks; the third counts timer messages. Their progress collects in one set
 * of counters, exposed by reference. The boot function creates the queues and binds the events
 * before it starts any thread.
 */
#include "fake_game.h"

#include <cstring>

#include "fake_os.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pc_joybus.h"

namespace {

// Records in RDRAM (KSEG0).
enum : uint32_t {
  kThreads = 0x80400000u,  // 0x200 apart
  kQueues = 0x80402000u,   // 0x40 apart
  kArrays = 0x80403000u,   // 0x100 apart
  // Separate cells keep one thread's received message from being overwritten by another's before
  // it is loaded.
  kCells = 0x80404000u,    // one receive cell per thread, 0x10 apart
  kTimer = 0x80405000u,
  kDmaBuffer = 0x00100000u,  // physical
  kChunk = 0x1000u,
  kChunksPerRound = 8,
};
// The order fixes each queue's address and its entry in the boot function's capacity table.
enum Queue { kRetraceQ, kSiQ, kTimerQ, kCartQ, kQueueCount };
enum Thread { kViThread, kTimerThread, kCartThread };

// Each field is written by one thread only.
FakeGameCounters g_counters;

uint32_t queue(Queue q) { return kQueues + 0x40u * q; }
uint32_t cell(Thread t) { return kCells + 0x10u * t; }

uint32_t recv(Queue q, Thread self) {
  osRecvMesg(queue(q), cell(self), PC_OS_MESG_BLOCK);
  return pc_hle_guest_load32(cell(self));
}

// Block to the PIF, wait; block back from the PIF (executed there), wait.
void si_exchange(uint32_t buffer) {
  // Both completions must be taken here, or a leftover message would end the next exchange's wait
  // too early.
  __osSiRawStartDma(1, buffer);
  recv(kSiQ, kViThread);
  __osSiRawStartDma(0, buffer);
  recv(kSiQ, kViThread);
}

// Clears the old command and reply first; n may be at most 60, since the last word holds the flag
// that makes the PIF run the block.
void put_block(uint32_t buffer, const uint8_t* bytes, size_t n) {
  uint8_t* b = guest_ptr<uint8_t>(buffer);
  std::memset(b, 0, 60);
  std::memcpy(b, bytes, n);
  pc_hle_guest_store32(buffer + 60, 1);
}

// Without the virtual clock every SI read executes all the library's buffers,
// so a finished EEPROM command is ended to keep it from running again.
void end_block(uint32_t buffer) { guest_ptr<uint8_t>(buffer)[0] = 0xFE; }

void read_pads() {
  const uint8_t block[] = {0xFF, 0x01, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  put_block(PC_OS_CONT_PIF_RAM, block, sizeof block);
  si_exchange(PC_OS_CONT_PIF_RAM);
  const uint8_t* r = guest_ptr<uint8_t>(PC_OS_CONT_PIF_RAM);
  ++g_counters.pad_reads;
  // Bytes 4 and 5 of the reply are the buttons, so stick movement is ignored and a button held
  // over two reads counts twice.
  if (r[4] | r[5]) ++g_counters.presses;
}

bool eeprom_busy() {
  // The four leading zeros skip the controller channels; the reply fills bytes 8 to 10, and the
  // top bit of the last means a write is in progress.
  const uint8_t block[] = {0, 0, 0, 0, 0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  put_block(PC_OS_EEP_PIF_RAM, block, sizeof block);
  si_exchange(PC_OS_EEP_PIF_RAM);
  return guest_ptr<uint8_t>(PC_OS_EEP_PIF_RAM)[10] & 0x80;
}

uint32_t eeprom_read_word(uint8_t blk) {
  const uint8_t block[] = {0, 0, 0, 0, 0x02, 0x08, 0x04, blk, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE};
  put_block(PC_OS_EEP_PIF_RAM, block, sizeof block);
  si_exchange(PC_OS_EEP_PIF_RAM);
  uint32_t v;
  std::memcpy(&v, guest_ptr<uint8_t>(PC_OS_EEP_PIF_RAM) + 8, 4);
  end_block(PC_OS_EEP_PIF_RAM);
  return v;
}

void eeprom_write_word(uint8_t blk, uint32_t value) {
  while (eeprom_busy()) {
  }
  // Bytes 12 to 15 stay zero, so a save also clears the second half of the 8-byte EEPROM block.
  uint8_t block[17] = {0, 0, 0, 0, 0x0A, 0x01, 0x05, blk};
  std::memcpy(block + 8, &value, 4);
  block[16] = 0xFE;
  put_block(PC_OS_EEP_PIF_RAM, block, sizeof block);
  si_exchange(PC_OS_EEP_PIF_RAM);
  end_block(PC_OS_EEP_PIF_RAM);
  ++g_counters.saves;
}

void vi_thread(void*) {
  fakeos::vi_set_event(queue(kRetraceQ), 0x11, 1);
  fakeos::vi_set_mode(fakeos::kViMode);
  g_counters.boots = eeprom_read_word(0) + 1;
  eeprom_write_word(0, g_counters.boots);
  for (;;) {
    recv(kRetraceQ, kViThread);
    const uint32_t f = ++g_counters.fields;
    if (f % 4 == 0) read_pads();
    // Not blocking drops the request when the queue is full, so a slow cartridge thread can't
    // stall the fields.
    if (f % 60 == 0) osSendMesg(queue(kCartQ), f, PC_OS_MESG_NOBLOCK);
    if (f % 120 == 0) eeprom_write_word(1, f);
  }
}

void timer_thread(void*) {
  const uint64_t quarter = fakeos::kCountsPerSecond / 4;
  fakeos::set_timer(kTimer, quarter, quarter, queue(kTimerQ), 0x7);
  for (;;) {
    recv(kTimerQ, kTimerThread);
    ++g_counters.timer_hits;
  }
}

void cart_thread(void*) {
  uint32_t offset = 0;
  for (;;) {
    recv(kCartQ, kCartThread);
    for (uint32_t i = 0; i < kChunksPerRound; ++i) {
      while (__osPiRawStartDma(0, 0x10000000u + offset, kDmaBuffer, kChunk) != 0) {
      }
      // The PI manager's own queue: the completion comes there in every mode.
      osRecvMesg(fakeos::kPiEventQueue, cell(kCartThread), PC_OS_MESG_BLOCK);
      const uint8_t* got = guest_ptr<uint8_t>(kseg0_alias(kDmaBuffer));
      bool ok = true;
      // Samples 68 bytes of each 4096-byte chunk.
      for (uint32_t k = 0; k < kChunk && ok; k += 61) ok = got[k] == fake_game_rom_byte(offset + k);
      ++(ok ? g_counters.cart_chunks : g_counters.cart_bad);
      // Wraps after 64 chunks, which is 8 rounds.
      offset = (offset + kChunk) % 0x40000u;
    }
  }
}

void start(Thread t, void (*entry)(void*), int pri) {
  const uint32_t rec = kThreads + 0x200u * t;
  osCreateThread(rec, t + 1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry)), 0, 0, pri);
  osStartThread(rec);
}

}  // namespace

// The shifted term makes neighbouring chunks differ: offset 0 gives 0, offset 0x1000 gives 8.
uint8_t fake_game_rom_byte(uint32_t offset) { return static_cast<uint8_t>(offset * 7 + (offset >> 9)); }

const FakeGameCounters& fake_game_counters() { return g_counters; }

void fake_game_boot() {
  fakeos::install();
  static const int kCapacity[kQueueCount] = {8, 4, 4, 4};
  for (int q = 0; q < kQueueCount; ++q)
    osCreateMesgQueue(queue(static_cast<Queue>(q)), kArrays + 0x100u * q, kCapacity[q]);
  fakeos::set_event_mesg(PC_OS_EVENT_SI, queue(kSiQ), 0x55);
  fakeos::set_event_mesg(PC_OS_EVENT_PI, fakeos::kPiEventQueue, 0x88);
  start(kCartThread, cart_thread, 10);
  start(kTimerThread, timer_thread, 15);
  start(kViThread, vi_thread, 20);
}
