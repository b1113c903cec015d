/*
 * Queues display lists for the renderer and turns the game's sealed chunk chains into submissions.
 * door_enqueue either submits in the calling thread or puts the entry in a 16-slot ring, which
 * door_thread empties in order; both ways end in submit_entry. The ring indices and count change
 * only under g_door_mu, while the counters and flags are atomics. Sealed entries go through
 * door_submit_sealed, which picks the address range or ranges to send and publishes them in the
 * g_stomp_ variables. door_legacy_sealed_poll watches the sealed byte and starts a hand-off when
 * it rises.
 */
#include "pc_door.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pc_config.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_spdma.h"
#include "pc_hle_token.h"
#include "pc_svc_saved_state.h"
#include "pc_run_state.h"
#include "pc_switches.h"

pc_door_entry_t g_door_q[PC_DOOR_DEPTH];
// Head is the next entry to take, tail the next free slot. They are equal both when the ring is
// empty and when it is full, so only the count tells the two apart.
uint32_t g_door_q_head = 0, g_door_q_tail = 0, g_door_q_count = 0;
std::mutex g_door_mu;
std::condition_variable g_door_cv;
std::atomic<int> g_door_stop{0};
std::atomic<int> g_door_thr_on{0};
std::atomic<uint32_t> g_door_enqueued{0}, g_door_dropped{0}, dl_door_n{0};
std::atomic<uint32_t> g_stomp_walk_active{0}, g_stomp_door_seq{0}, g_stomp_door_head{0}, g_stomp_door_nchunk{0},
    g_stomp_door_phys{0}, g_stomp_door_len{0};

namespace {

std::thread g_door_worker;

// Unset and empty text both give the fallback; text that is no number gives 0, as strtol does.
long switch_int(PcSwitch sw, long fallback) {
  const char* v = pc_switch_text(sw);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// With the switch unset, the oldest entry is dropped only when virtual injection and the token are
// both on. The answer is worked out once and kept.
bool drop_oldest() {
  static const bool on = [] {
    if (const char* v = pc_switch_text(PcSwitch::QAVO_DOOR_DROPOLDEST)) return v[0] == '1';
    if (!pc_hle_virtual_inject_enabled()) return false;
    return pc_hle_token_enabled() != 0;
  }();
  return on;
}

bool rate_line(uint32_t n, uint32_t every) { return n <= 5 || n % every == 0; }

bool chunk_address(uint32_t a) { return a >= 0x80000000u && a <= 0x80FFFFFFu; }

void submit(uint32_t phys, uint32_t len) {
  if (pc_sp_sinks().submit_dl) pc_sp_sinks().submit_dl(phys, len);
}

// The description is stored before the active flag goes up, so a reader that sees the flag set
// finds the values of this submission and not of the one before.
void submit_tracked(uint32_t head, uint32_t nchunk, uint32_t phys, uint32_t len) {
  g_stomp_door_head = head;
  g_stomp_door_nchunk = nchunk;
  g_stomp_door_phys = phys;
  g_stomp_door_len = len;
  ++g_stomp_door_seq;
  g_stomp_walk_active = 1;
  submit(phys, len);
  g_stomp_walk_active = 0;
}

void submit_entry(const pc_door_entry_t& e) {
  if (e.sealed) {
    door_submit_sealed(e.head, e.nchunk, e.len);
  } else {
    submit(e.phys, e.len);
  }
}

}  // namespace

int door_worker_enabled(void) {
  static const int on = [] {
    const char* v = pc_switch_text(PcSwitch::QAVO_DOOR_WORKER);
    if (v && *v) return v[0] != '0' ? 1 : 0;
    return pc_hle_virtual_inject_enabled() ? 0 : 1;
  }();
  return on;
}

void door_enqueue(const pc_door_entry_t& entry) {
  if (!g_door_thr_on) {
    submit_entry(entry);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_door_mu);
    if (g_door_q_count < PC_DOOR_DEPTH) {
      g_door_q[g_door_q_tail] = entry;
      g_door_q_tail = (g_door_q_tail + 1) % PC_DOOR_DEPTH;
      ++g_door_q_count;
      ++g_door_enqueued;
    } else {
      const uint32_t n = ++g_door_dropped;
      if (drop_oldest()) {
        // In a full ring head and tail name the same slot. Moving head on gives up the oldest
        // entry, whose slot then takes the new one, and the count stays at 16.
        g_door_q_head = (g_door_q_head + 1) % PC_DOOR_DEPTH;
        g_door_q[g_door_q_tail] = entry;
        g_door_q_tail = (g_door_q_tail + 1) % PC_DOOR_DEPTH;
        if (rate_line(n, 100))
          std::fprintf(stderr, "[door] DROPOLDEST #%u (queue full, drop oldest, keep phys=0x%x len=%u)\n", n,
                       entry.phys, entry.len);
      } else if (rate_line(n, 100)) {
        std::fprintf(stderr, "[door] BACKPRESSURE drop #%u (queue full, phys=0x%x len=%u)\n", n, entry.phys,
                     entry.len);
      }
    }
  }
  g_door_cv.notify_one();
}

void door_thread(void) {
  std::fprintf(stderr, "[door] worker thread started (bounded FIFO depth 16, single consumer)\n");
  std::unique_lock<std::mutex> lock(g_door_mu);
  for (;;) {
    while (g_door_q_count == 0 && !g_door_stop && g_run) g_door_cv.wait(lock);
    if (g_door_stop || !g_run) break;
    // Copied while the lock is held, since a producer may reuse the slot as soon as it is
    // released. The submission then runs unlocked, so producers don't wait for it.
    const pc_door_entry_t e = g_door_q[g_door_q_head];
    g_door_q_head = (g_door_q_head + 1) % PC_DOOR_DEPTH;
    --g_door_q_count;
    lock.unlock();
    submit_entry(e);
    lock.lock();
  }
  lock.unlock();
  std::fprintf(stderr, "[door] worker stopped enqueued=%u dropped=%u submitted_doors=%u\n", g_door_enqueued.load(),
               g_door_dropped.load(), dl_door_n.load());
}

int door_worker_start(void) {
  if (g_door_thr_on) return 0;
  g_door_stop = 0;
  try {
    // The flag test above matters here: assigning over a std::thread that is still joinable ends
    // the program. If the thread can't be created, g_door_thr_on stays 0 and door_enqueue goes on
    // submitting inline.
    g_door_worker = std::thread(door_thread);
  } catch (...) {
    std::fprintf(stderr, "[door] worker could not start; submitting inline\n");
    return -1;
  }
  g_door_thr_on = 1;
  return 0;
}

void door_worker_stop(void) {
  if (!g_door_thr_on) return;
  {
    std::lock_guard<std::mutex> lock(g_door_mu);
    // Set under the lock so that it can't fall between the worker's test of the flag and its wait,
    // which would lose the wake-up. Entries still queued are not submitted.
    g_door_stop = 1;
  }
  g_door_cv.notify_all();
  if (g_door_worker.joinable()) g_door_worker.join();
  g_door_thr_on = 0;
}

uint32_t door_chain_count(uint32_t head) {
  static const long cap_env = switch_int(PcSwitch::QAVO_DOOR_NCHUNKCAP, 0);
  // The switch can only lower the cap: values from 1 to 8191 count, others leave 8192. The cap is
  // also what ends a loop of links that never returns to the head.
  const uint32_t cap = cap_env > 0 && cap_env < PC_DOOR_CHAIN_CAP ? uint32_t(cap_env) : PC_DOOR_CHAIN_CAP;
  uint32_t n = 0;
  for (uint32_t c = head; chunk_address(c) && n < cap;) {
    ++n;
    const uint32_t link = pc_hle_guest_load32(c);
    if (link == 0 || link == head) break;
    c = link;
  }
  return n;
}

void door_submit_sealed(uint32_t head, uint32_t nchunk, uint32_t len) {
  static const bool chunk0 = pc_switch_on(PcSwitch::QAVO_DOOR_CHUNK0);
  // Mode 0 sends the given length from the first chunk, mode 1 one span over the chunks as they
  // lie in memory, mode 2 each chunk by itself, mode 3 a packed copy. The chunk0 switch overrides
  // them all with the first chunk's 256 bytes.
  static const long mode = chunk0 ? 0 : switch_int(PcSwitch::QAVO_DOOR_SPANMODE, 0);
  static const bool headlog = pc_switch_on(PcSwitch::QAVO_DOOR_HEADLOG);
  const uint32_t phys = (head + 8) & 0x1FFFFFFFu;
  if (mode == 2 && nchunk > 0) {
    uint32_t c = head;
    for (uint32_t i = 0; i < nchunk && chunk_address(c); ++i) {
      submit_tracked(head, nchunk, (c + 8) & 0x1FFFFFFFu, PC_DL_CHUNK_COMMANDS);
      const uint32_t link = pc_hle_guest_load32(c);
      if (link == 0 || link == head) break;
      c = link;
    }
  } else if (mode == 3 && nchunk > 0) {
    uint32_t c = head, copied = 0;
    for (; copied < nchunk && copied < PC_DOOR_CHAIN_CAP && chunk_address(c); ++copied) {
      std::memcpy(guest_ptr<uint8_t>(PC_DOOR_STAGING + copied * PC_DL_CHUNK_COMMANDS), guest_ptr<uint8_t>(c + 8),
                  PC_DL_CHUNK_COMMANDS);
      const uint32_t link = pc_hle_guest_load32(c);
      if (link == 0 || link == head) {
        ++copied;
        break;
      }
      c = link;
    }
    submit_tracked(head, nchunk, PC_DOOR_STAGING & 0x1FFFFFFFu, copied * PC_DL_CHUNK_COMMANDS);
  } else {
    uint32_t length = len;
    // Three chunks give 3 * 264 - 8 = 784 bytes: from the first command, past the link words
    // between, to the end of the third chunk.
    if (mode == 1 && nchunk > 0) length = nchunk * PC_DL_CHUNK_BYTES - 8;
    if (chunk0) length = PC_DL_CHUNK_COMMANDS;
    submit_tracked(head, nchunk, phys, length);
  }
  // Counts chains, not submissions: in mode 2 a chain of three chunks still adds one.
  const uint32_t n = ++dl_door_n;
  if (pc_verbose() && (headlog || n <= 20 || n % 200 == 0))
    std::fprintf(stderr, "[boot] DL DOOR #%u head=0x%08x chunks=%u len=%u phys=0x%08x\n", n, head, nchunk, len, phys);
}

int door_legacy_sealed_enabled(void) {
  static const int on = pc_switch_on(PcSwitch::QAVO_LEGACY_SEALED_DOOR) ? 1 : 0;
  return on;
}

void door_legacy_sealed_handoff(void) {
  const uint32_t parity = *guest_ptr<volatile uint8_t>(PC_DL_PARITY_BYTE) & 1u;
  const uint32_t head = pc_hle_guest_load32(PC_DL_PARITY_HEADS + 4u * parity);
  if (!chunk_address(head)) return;
  const uint32_t n = door_chain_count(head);
  if (door_worker_enabled()) {
    door_enqueue({(head + 8) & 0x1FFFFFFFu, n * PC_DL_CHUNK_COMMANDS, 1, head, n});
  } else {
    door_submit_sealed(head, n, n * PC_DL_CHUNK_COMMANDS);
  }
}

uint8_t last_sealed = 0;

void door_legacy_sealed_poll(void) {
  if (!door_legacy_sealed_enabled()) return;
  const uint8_t sealed = *guest_ptr<volatile uint8_t>(PC_DL_FRAME_SEALED);
  if (sealed && !last_sealed) door_legacy_sealed_handoff();
  // Only a change from zero to nonzero hands off, so a byte that stays set over many polls submits
  // its chain once.
  last_sealed = sealed;
}
