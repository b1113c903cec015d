// Diagnostic lines of the scheduler and the audio register capture at a park.
#include "pc_hle_token_census.h"

#include <cstdio>
#include <cstdlib>

#include "pc_hle_os.h"
#include "pc_hle_service_seam.h"
#include "pc_hle_token.h"
#include "pc_hle_token_state.h"
#include "pc_hle_vtime.h"
#include "pc_switches.h"

namespace {

// The first value is a guest memory cell that holds a queue address; the next three are uncached
// addresses of the audio interface registers, and the last is the top bit of the status register.
enum : uint32_t {
  kAiEventQueueCell = 0x4006ACE0u,  // queue word of event 6 (AI) in `__osEventStateTab`
  kAiDramAddr = 0xA4500000u,
  kAiLen = 0xA4500004u,
  kAiStatus = 0xA450000Cu,
  kAiStatusBusy = 0x80000000u,
};

bool aikick_trace() {
  static const bool on = pc_switch_on(PcSwitch::QAVO_AIKICK_TRACE);
  return on;
}

// Gives -1 for both counts when the slot has no queue to read, which keeps the printers from
// reading guest memory through a zero address.
void queue_counts(const pc_thread_slot_t* slot, int* vc, int* mc) {
  *vc = -1;
  *mc = -1;
  if (slot->park_mq && slot->park_kind != PC_PARK_FIELD) {
    *vc = pc_hle_token_mq_valid(slot->park_mq);
    *mc = pc_hle_token_mq_capacity(slot->park_mq);
  }
}

// Takes a buffer that the guest has written to the audio registers, records it with a virtual
// tick, and then makes the registers look as if the hardware had accepted it.
void capture_audio_registers(void) {
  static const bool enabled = pc_switch_on(PcSwitch::QAVO_AI_REGSTAMP);
  if (!enabled || !pc_hle_virtual_inject_enabled()) return;
  const uint32_t len = pc_hle_guest_load32(kAiLen);
  // A zero length means no new buffer. While an earlier record is pending the registers are left
  // untouched, so a later park can still pick up this one.
  if (!len || pc_hle_ai_reg_pending()) return;
  const uint64_t t = pc_hle_virtual_tick();
  const uint64_t p = pc_hle_service_seam_predict_pass_tick();
  // Uses the predicted service pass when it lies ahead by no more than one field, else the present
  // tick. With 100 ticks per field and t = 950, a prediction of 1000 stamps 1000, while 1200 or
  // 900 stamps 950.
  const uint64_t reg_tick = (t < p && p - t <= pc_hle_ticks_per_field()) ? p : t;
  // The length is rounded down to a multiple of 4 (0x1003 becomes 0x1000), and the address keeps
  // its low 29 bits, so 0xA0123450 becomes 0x00123450.
  pc_hle_ai_reg_record(reg_tick, len & ~3u, pc_hle_guest_load32(kAiDramAddr) & 0x1FFFFFFFu);
  // Clearing the length keeps the next park from recording the same buffer twice.
  pc_hle_guest_store32(kAiLen, 0);
  pc_hle_guest_store32(kAiStatus, pc_hle_guest_load32(kAiStatus) | kAiStatusBusy);
  if (aikick_trace())
    std::fprintf(stderr, "[aikick] STAMPSITE pt=%llu np=%llu stamp=%llu due=%llu claim=%llu was_slice=%d dgrants=%llu\n",
                 (unsigned long long)t, (unsigned long long)p, (unsigned long long)reg_tick,
                 (unsigned long long)pc_hle_ai_last_due(), (unsigned long long)reg_tick, 0,
                 (unsigned long long)g_tok_switches);
}

}  // namespace

// Called from the park bookkeeping once the slot's park_mq is set and the park is counted.
// Although mostly output, it also changes guest registers through the audio capture at its end.
void pc_hle_token_park_traces(pc_thread_slot_t* slot, uint64_t wait_list, int kind) {
  static const bool tok_debug = pc_switch_on(PcSwitch::QAVO_TOK_DEBUG);
  // Prints the first 20 parks and then every 50000th, to keep a long run readable.
  if (tok_debug && (g_tok_parks <= 20 || g_tok_parks % 50000 == 0)) {
    uint32_t r[5], s[5];
    for (int i = 0; i < 5; ++i) {
      r[i] = pc_hle_guest_load32(wait_list + 4u * i);
      // Starts one word lower, so for a sender parked on queue + 4 these words begin at the queue
      // itself; for a receiver the other row does.
      s[i] = pc_hle_guest_load32(wait_list - 4 + 4u * i);
    }
    std::fprintf(stderr,
                 "[tok-dbg] park #%lu arg=%p kind=%d recvwords=%08x %08x %08x %08x %08x | sendwords=%08x %08x %08x "
                 "%08x %08x\n",
                 (unsigned long)g_tok_parks, reinterpret_cast<void*>(wait_list), kind, r[0], r[1], r[2], r[3], r[4],
                 s[0], s[1], s[2], s[3], s[4]);
  }
  if (kind != PC_PARK_RECV) return;
  const uint32_t ai_queue = pc_hle_guest_load32(kAiEventQueueCell);
  // Only the thread that waits on the audio event's queue goes on from here. A zero cell means no
  // queue is set for that event.
  if (!ai_queue || slot->park_mq != ai_queue) return;
  if (aikick_trace())
    std::fprintf(stderr,
                 "[aikick] DAEMON-PARK seq=%u pri=%d tick=%llu field=%llu ai_len=%08x wall=%llu slice_wall=%llu "
                 "slice_tick0=%llu due=%llu dgrants=%llu\n",
                 slot->seq, slot->pri, (unsigned long long)pc_hle_virtual_tick(), (unsigned long long)g_tok_field,
                 pc_hle_guest_load32(kAiLen), 0ull, (unsigned long long)slot->aslice[0],
                 (unsigned long long)slot->aslice[1], (unsigned long long)pc_hle_ai_last_due(),
                 (unsigned long long)slot->grants);
  // Outside the trace condition on purpose: the capture must happen whether or not tracing is on.
  capture_audio_registers();
}

void pc_hle_token_stats_line(void) {
  std::fprintf(stderr, "[tick-token] field=%llu switches=%lu parks=%lu quantum=%lu valve=%lu revoke=%lu waits=%lu\n",
               (unsigned long long)g_tok_field, (unsigned long)g_tok_switches, (unsigned long)g_tok_parks,
               (unsigned long)g_tok_quantum, (unsigned long)g_tok_valve, (unsigned long)g_tok_revoke,
               (unsigned long)g_tok_waits);
}

// The token lock is asked for around the whole block so that the holder and the slot lines
// describe one moment. A null label prints as "?".
void pc_hle_token_dump_census(const char* label) {
  pc_hle_token_lock();
  const pc_thread_slot_t* owner = g_tok_owner;
  std::fprintf(stderr, "[tok-census] %s tick=%llu field=%llu grants=%lu owner=%p pri=%d\n", label ? label : "?",
               (unsigned long long)pc_hle_virtual_tick(), (unsigned long long)g_tok_field, (unsigned long)g_tok_switches,
               owner ? reinterpret_cast<void*>(owner->guest_thread) : nullptr, owner ? owner->pri : -1);
  const uint32_t claimed = pc_hle_slots_claimed();
  for (uint32_t i = 0; i < claimed; ++i) {
    const pc_thread_slot_t* slot = pc_hle_slot_at(int(i));
    int vc, mc;
    queue_counts(slot, &vc, &mc);
    std::fprintf(stderr,
                 "[tok-census] %p pri=%d seq=%u spawned=%d tok_state=%d park_kind=%d park_mq=%p vc=%d mc=%d "
                 "destroyed=%d exited=%d\n",
                 reinterpret_cast<void*>(slot->guest_thread), slot->pri, slot->seq, slot->spawned, slot->tok_state,
                 slot->park_kind, reinterpret_cast<void*>(slot->park_mq), vc, mc, int(pc_hle_slot_destroyed(slot)),
                 int(pc_hle_slot_exited(slot)));
  }
  std::fflush(stderr);
  pc_hle_token_unlock();
}

// Takes no lock itself and, unlike the census, passes the label straight to the format, so it must
// not be null. The ages are unsigned differences: field 120 and a park at field 100 give 20, but a
// field older than the slot's would wrap to a huge number.
void pc_hle_token_trace_slots(const char* label, uint64_t field) {
  std::fprintf(stderr, "[tok-trace] %s field=%llu tick=%llu grants_total=%lu parks=%lu quantum=%lu valve=%lu revoke=%lu\n",
               label, (unsigned long long)field, (unsigned long long)pc_hle_virtual_tick(), (unsigned long)g_tok_switches,
               (unsigned long)g_tok_parks, (unsigned long)g_tok_quantum, (unsigned long)g_tok_valve,
               (unsigned long)g_tok_revoke);
  const uint32_t claimed = pc_hle_slots_claimed();
  for (uint32_t i = 0; i < claimed; ++i) {
    const pc_thread_slot_t* slot = pc_hle_slot_at(int(i));
    int vc, mc;
    queue_counts(slot, &vc, &mc);
    // Printed as the holder: the slot last granted with a message waiting on the queue, as noted
    // when this slot parked to receive.
    const pc_thread_slot_t* holder = slot->last_consumer;
    std::fprintf(stderr,
                 "[tok-trace] %p pri=%d seq=%u state=%d grants=%llu parks=%llu yields=%llu quanta=%llu runlen=%llu/%llu "
                 "lastrel=%d park_kind=%d park_mq=%p vc=%d mc=%d park_age=%llu grant_age=%llu holder=%p\n",
                 reinterpret_cast<void*>(slot->guest_thread), slot->pri, slot->seq, slot->tok_state,
                 (unsigned long long)slot->grants, (unsigned long long)slot->parks, (unsigned long long)slot->yields,
                 (unsigned long long)slot->quanta, (unsigned long long)slot->runlen,
                 (unsigned long long)slot->runlen_max, slot->lastrel, slot->park_kind,
                 reinterpret_cast<void*>(slot->park_mq), vc, mc, (unsigned long long)(field - slot->park_field),
                 (unsigned long long)(field - slot->grant_field),
                 holder ? reinterpret_cast<void*>(holder->guest_thread) : nullptr);
  }
  std::fflush(stderr);
}
