// The registry's part of a full machine save state: counters, the consumer
// table, every claimed slot and the live part of every fiber stack. The blob
// holds host addresses (contexts, stack pointers, entries), so only the same
// build may load it; the front end checks that before calling the load.
#include "pc_hle_thread_state.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc_hle_fiber.h"
#include "pc_hle_lowstack.h"
#include "pc_hle_thread.h"
#include "pc_hle_token_state.h"
#include "pc_hle_vtime.h"

namespace {

// The blob is a header, one record for each claimed slot, then one segment for each stack in use.
// Two slots and one 8192-byte segment take 1768 + 2 * 552 + 16 + 8192 = 11080 bytes. The stack
// flags run from 168 up to the consumer table at 232, so there is room for 64 of them.
enum : size_t {
  kHeaderSize = 1768,
  kRecordSize = 552,
  kSegmentHeader = 16,
  kConsumerOffset = 232,
  kConsumerSize = 24,
  kStackFlagsOffset = 168,
};
// The context is 32 words of 8 bytes, the 256 bytes between offset 296 and the record's end at
// 552.
enum : uint32_t { kContextWords = 32, kTailKeep = 16 * 1024 };

// A changed consumer count or context size stops the build here instead of silently shifting the
// layout. The numbers fit 64 consumers: 232 + 64 * 24 = 1768.
static_assert(kConsumerOffset + size_t(PC_TOK_CONSUMERS) * kConsumerSize == kHeaderSize, "header layout");
static_assert(296 + sizeof(PcFiberContext) == kRecordSize, "record layout");

// Copying with memcpy means an offset needs no alignment. Neither helper checks the range, so
// callers must know that the offset lies inside the blob.
template <class T>
void put(uint8_t* base, size_t offset, T value) {
  std::memcpy(base + offset, &value, sizeof value);
}
template <class T>
T get(const uint8_t* base, size_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof value);
  return value;
}

// The start is counted from the stack slot's base. A saved segment reaches to the slot's end,
// where the oldest frames are.
struct Segment {
  int32_t index;
  uint32_t start;
  uint32_t length;
};

// From where a pool slot's stack is worth keeping: just below the owner's
// saved stack pointer, or the top 16 KiB when no live thread owns it.
uint32_t segment_start(int index) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(pc_hle_low_stack_slot_base(index));
  const uint32_t claimed = pc_hle_slots_claimed();
  for (uint32_t i = 0; i < claimed; ++i) {
    const pc_thread_slot_t* slot = pc_hle_slot_at(int(i));
    if (reinterpret_cast<uintptr_t>(slot->stack_base) != base || slot->stack_index != index) continue;
    // A finished or destroyed thread won't resume, so its saved pointer says nothing about what to
    // keep.
    if (pc_hle_slot_exited(slot) || pc_hle_slot_destroyed(slot)) continue;
    const uint64_t sp = slot->ctx.rsp;
    if (sp >= base + PC_LOW_STACK_GUARD && sp < base + PC_LOW_STACK_SLOT_SIZE) {
      // Going 1024 bytes down more than covers the 128 bytes below the pointer that the System V
      // x86-64 ABI lets a function use; the result is then rounded down to a 4096-byte boundary.
      // With a page-aligned base and a pointer at offset 0x25100, that gives 0x24D00 and then
      // 0x24000.
      uint64_t start = ((sp - 1024) & ~uint64_t(4095)) - base;
      // The step down can land in the guard area, which must not be read, so the start is held at
      // the first usable byte.
      if (start < PC_LOW_STACK_GUARD) start = PC_LOW_STACK_GUARD;
      return uint32_t(start);
    }
    // The owner is found but its pointer is not on this stack, so searching on can't help and the
    // fixed tail is used.
    break;
  }
  return uint32_t(PC_LOW_STACK_SLOT_SIZE) - uint32_t(kTailKeep);
}

// Offsets and widths must match read_record field by field. The gaps at 76, 152, 228 and 292 keep
// the zeros of the fresh blob.
void write_record(uint8_t* r, const pc_thread_slot_t* s) {
  put<uint64_t>(r, 0, s->guest_thread);
  put<uint64_t>(r, 8, s->entry);
  put<uint64_t>(r, 16, s->arg);
  put<int32_t>(r, 24, s->pri);
  put<int32_t>(r, 28, s->spawned);
  put<int32_t>(r, 32, pc_hle_slot_destroyed(s) ? 1 : 0);
  put<int32_t>(r, 36, pc_hle_slot_exited(s) ? 1 : 0);
  put<uint32_t>(r, 40, s->seq);
  put<int32_t>(r, 44, s->miss_count);
  put<uint64_t>(r, 48, s->ready_seq);
  put<int32_t>(r, 56, s->idle_yield);
  put<int32_t>(r, 60, s->tok_state);
  put<uint64_t>(r, 64, s->park_mq);
  put<int32_t>(r, 72, s->park_kind);
  put<uint64_t>(r, 80, s->park_field);
  put<uint64_t>(r, 88, s->grant_field);
  put<uint64_t>(r, 96, s->grants);
  put<uint64_t>(r, 104, s->parks);
  put<uint64_t>(r, 112, s->yields);
  put<uint64_t>(r, 120, s->quanta);
  put<uint64_t>(r, 128, s->runlen);
  put<uint64_t>(r, 136, s->runlen_max);
  put<int32_t>(r, 144, s->lastrel);
  put<int32_t>(r, 148, s->wait_kind);
  put<uint64_t>(r, 160, reinterpret_cast<uint64_t>(s->last_consumer));
  put<uint64_t>(r, 168, s->wait_mq);
  put<uint64_t>(r, 176, s->wait_ticket);
  put<uint64_t>(r, 184, s->wait_field);
  put<int32_t>(r, 192, s->woken);
  put<int32_t>(r, 196, s->stack_index);
  put<uint64_t>(r, 200, reinterpret_cast<uint64_t>(s->stack_base));
  put<uint64_t>(r, 208, s->revoke_field);
  // The slot field has 32 bits but takes 64 in the blob; read_record narrows it again.
  put<uint64_t>(r, 216, s->revoke_switches);
  put<uint32_t>(r, 224, s->chokepoint_traced);
  put<int32_t>(r, 232, s->aslice_flag);
  put<uint32_t>(r, 236, s->saved_status);
  for (int i = 0; i < 5; ++i) put<uint64_t>(r, 240 + 8 * size_t(i), s->aslice[i]);
  put<uint64_t>(r, 280, s->charge_rem);
  // The load compares this word count before it accepts the record.
  put<int32_t>(r, 288, int32_t(kContextWords));
  std::memcpy(r + 296, &s->ctx, sizeof s->ctx);
}

void read_record(const uint8_t* r, pc_thread_slot_t* s) {
  // Clearing first gives the fields that are not in the record a known value and keeps the slot's
  // condition mark.
  pc_hle_slot_clear(s);
  s->guest_thread = get<uint64_t>(r, 0);
  s->entry = get<uint64_t>(r, 8);
  s->arg = get<uint64_t>(r, 16);
  s->pri = get<int32_t>(r, 24);
  s->spawned = get<int32_t>(r, 28);
  pc_hle_slot_set_destroyed(s, get<int32_t>(r, 32));
  pc_hle_slot_set_exited(s, get<int32_t>(r, 36));
  s->seq = get<uint32_t>(r, 40);
  s->miss_count = get<int32_t>(r, 44);
  s->ready_seq = get<uint64_t>(r, 48);
  s->idle_yield = get<int32_t>(r, 56);
  s->tok_state = get<int32_t>(r, 60);
  s->park_mq = get<uint64_t>(r, 64);
  s->park_kind = get<int32_t>(r, 72);
  s->park_field = get<uint64_t>(r, 80);
  s->grant_field = get<uint64_t>(r, 88);
  s->grants = get<uint64_t>(r, 96);
  s->parks = get<uint64_t>(r, 104);
  s->yields = get<uint64_t>(r, 112);
  s->quanta = get<uint64_t>(r, 120);
  s->runlen = get<uint64_t>(r, 128);
  s->runlen_max = get<uint64_t>(r, 136);
  s->lastrel = get<int32_t>(r, 144);
  s->wait_kind = get<int32_t>(r, 148);
  s->last_consumer = reinterpret_cast<pc_thread_slot_t*>(get<uint64_t>(r, 160));
  s->wait_mq = get<uint64_t>(r, 168);
  s->wait_ticket = get<uint64_t>(r, 176);
  s->wait_field = get<uint64_t>(r, 184);
  s->woken = get<int32_t>(r, 192);
  s->stack_index = get<int32_t>(r, 196);
  s->stack_base = reinterpret_cast<void*>(get<uint64_t>(r, 200));
  s->revoke_field = get<uint64_t>(r, 208);
  s->revoke_switches = uint32_t(get<uint64_t>(r, 216));
  s->chokepoint_traced = get<uint32_t>(r, 224);
  s->aslice_flag = get<int32_t>(r, 232);
  s->saved_status = get<uint32_t>(r, 236);
  for (int i = 0; i < 5; ++i) s->aslice[i] = get<uint64_t>(r, 240 + 8 * size_t(i));
  s->charge_rem = get<uint64_t>(r, 280);
  std::memcpy(&s->ctx, r + 296, sizeof s->ctx);
  // These four are not taken from the blob. Saving and loading work only in the fiber loop, where
  // a guest thread has no host thread of its own, so the handle becomes null.
  s->charge_stamp = 0;
  s->join_wait = 0;
  s->cond_ready = 1;
  s->host_thread = nullptr;
}

}  // namespace

// Returns -1 and leaves both outputs alone on failure. On success the caller owns the buffer,
// which comes from calloc and so is released with free.
int pc_hle_thread_state_save(void** out_buf, size_t* out_size) {
  if (!out_buf || !out_size || !g_in_fiber_loop) return -1;
  // A finished fiber's stack is reaped first, so it is not counted as in use and copied for
  // nothing.
  fiber_reap_dead_stack();
  std::vector<Segment> segments;
  for (int i = 0; i < PC_LOW_STACK_SLOTS; ++i) {
    if (!pc_hle_low_stack_in_use(i)) continue;
    const uint32_t start = segment_start(i);
    segments.push_back({i, start, uint32_t(PC_LOW_STACK_SLOT_SIZE - start)});
  }
  const uint32_t claimed = pc_hle_slots_claimed();
  size_t size = kHeaderSize + size_t(claimed) * kRecordSize;
  for (const Segment& s : segments) size += kSegmentHeader + s.length;
  // Zeroed memory gives the gaps in the layout a fixed content instead of leftover heap bytes.
  uint8_t* blob = static_cast<uint8_t*>(std::calloc(1, size));
  if (!blob) return -1;

  uint32_t created, started, seq_ctr;
  pc_hle_thread_counters(&created, &started, &seq_ctr);
  put<uint32_t>(blob, 0, claimed);
  put<uint32_t>(blob, 4, created);
  put<uint32_t>(blob, 8, started);
  put<uint32_t>(blob, 12, seq_ctr);
  put<uint32_t>(blob, 16, g_mq_cons_next_index);
  put<uint32_t>(blob, 20, pc_hle_threads_created());
  put<uint32_t>(blob, 24, pc_hle_threads_started());
  put<uint32_t>(blob, 28, uint32_t(segments.size()));
  put<uint64_t>(blob, 32, g_tok_field);
  put<uint64_t>(blob, 40, g_ready_seq_ctr);
  // The order is part of the format: the load fills the same six counters from an array in the
  // same order.
  const uint64_t counters[6] = {g_tok_switches, g_tok_parks, g_tok_quantum, g_tok_valve, g_tok_waits, g_tok_revoke};
  for (int i = 0; i < 6; ++i) put<uint64_t>(blob, 48 + 8 * size_t(i), counters[i]);
  put<uint64_t>(blob, 96, g_quantum_epoch);
  put<uint64_t>(blob, 104, g_quantum_clean_epoch);
  put<uint64_t>(blob, 112, g_live_fiber_mask);
  put<uint64_t>(blob, 120, pc_hle_virtual_tick());
  put<uint64_t>(blob, 128, pc_hle_ai_last_due());
  put<uint64_t>(blob, 136, pc_hle_ai_reg_tick());
  put<uint64_t>(blob, 144, g_audio_slice_jump_total);
  put<uint64_t>(blob, 152, pc_hle_cpucharge_pending());
  put<uint64_t>(blob, 160, g_wait_ticket_ctr);
  for (int i = 0; i < PC_LOW_STACK_SLOTS; ++i) blob[kStackFlagsOffset + size_t(i)] = uint8_t(pc_hle_low_stack_in_use(i));
  for (int i = 0; i < PC_TOK_CONSUMERS; ++i) {
    const PcTokConsumer& c = g_mq_cons[i];
    const size_t at = kConsumerOffset + size_t(i) * kConsumerSize;
    put<uint64_t>(blob, at, c.mq);
    // The slot is stored as its index in the registry, with -1 for an entry without one.
    put<int32_t>(blob, at + 8, c.slot ? pc_hle_slot_index(c.slot) : -1);
    put<uint64_t>(blob, at + 16, c.field);
  }
  for (uint32_t i = 0; i < claimed; ++i) write_record(blob + kHeaderSize + size_t(i) * kRecordSize, pc_hle_slot_at(int(i)));
  size_t at = kHeaderSize + size_t(claimed) * kRecordSize;
  for (const Segment& s : segments) {
    put<int32_t>(blob, at, s.index);
    put<uint32_t>(blob, at + 4, s.start);
    put<uint32_t>(blob, at + 8, s.length);
    std::memcpy(blob + at + kSegmentHeader, static_cast<const char*>(pc_hle_low_stack_slot_base(s.index)) + s.start,
                s.length);
    at += kSegmentHeader + s.length;
  }
  *out_buf = blob;
  *out_size = size;
  return 0;
}

// Works in two phases. Until all stacks are claimed, each failure returns -1 with the registry and
// scheduler state unchanged; after that nothing can fail any more, so a load is never left half
// done.
int pc_hle_thread_state_load(const void* buf, size_t size) {
  if (!buf || !g_in_fiber_loop || size < kHeaderSize) return -1;
  const uint8_t* blob = static_cast<const uint8_t*>(buf);
  const uint32_t claimed = get<uint32_t>(blob, 0);
  const uint32_t nseg = get<uint32_t>(blob, 28);
  if (claimed > PC_HLE_MAX_THREADS || nseg > PC_LOW_STACK_SLOTS) return -1;
  // The header check above keeps the subtraction from wrapping, and the claimed count is already
  // limited, so the product stays small.
  if (size - kHeaderSize < size_t(claimed) * kRecordSize) return -1;
  for (uint32_t i = 0; i < claimed; ++i) {
    const uint8_t* r = blob + kHeaderSize + size_t(i) * kRecordSize;
    // The stack index is tested only against the upper limit, because -1 is a proper value for a
    // thread without a stack.
    if (get<int32_t>(r, 288) != int32_t(kContextWords) || get<int32_t>(r, 196) >= PC_LOW_STACK_SLOTS) return -1;
  }
  std::vector<Segment> segments;
  bool named[PC_LOW_STACK_SLOTS] = {};
  size_t at = kHeaderSize + size_t(claimed) * kRecordSize;
  for (uint32_t i = 0; i < nseg; ++i) {
    // The offset never passes the end of the buffer, as each round checks the header and length
    // before stepping over them. That is why this subtraction can't wrap.
    if (size - at < kSegmentHeader) return -1;
    const Segment s{get<int32_t>(blob, at), get<uint32_t>(blob, at + 4), get<uint32_t>(blob, at + 8)};
    // The order of the tests matters: the start is known to be within the slot before it is
    // subtracted from the slot size, and the header is known to fit before the length is compared
    // with the rest.
    if (s.index < 0 || s.index >= PC_LOW_STACK_SLOTS || s.start < PC_LOW_STACK_GUARD || s.start > PC_LOW_STACK_SLOT_SIZE ||
        s.length > PC_LOW_STACK_SLOT_SIZE - s.start || size - at - kSegmentHeader < s.length)
      return -1;
    segments.push_back(s);
    at += kSegmentHeader + s.length;
  }
  // Every named stack slot must be had before anything changes.
  std::vector<int> committed;
  for (const Segment& s : segments) {
    // A stack named twice is claimed once; its segments are still both copied later, in blob
    // order.
    if (named[s.index]) continue;
    named[s.index] = true;
    // A stack that is already in use stays out of the committed list, so the rollback below can't
    // return one that the current run still needs.
    if (pc_hle_low_stack_in_use(s.index)) continue;
    if (!pc_hle_low_stack_claim_at(s.index)) {
      for (int index : committed) pc_hle_low_stack_return(pc_hle_low_stack_slot_base(index), index);
      return -1;
    }
    committed.push_back(s.index);
  }
  fiber_reap_dead_stack();
  // Stacks in use now but not named in the blob belong to threads the saved state doesn't have, so
  // they go back to the pool.
  for (int i = 0; i < PC_LOW_STACK_SLOTS; ++i)
    if (!named[i] && pc_hle_low_stack_in_use(i)) pc_hle_low_stack_return(pc_hle_low_stack_slot_base(i), i);
  at = kHeaderSize + size_t(claimed) * kRecordSize;
  for (const Segment& s : segments) {
    // The pool stacks are overwritten in place, so the caller must not be running on one of them.
    std::memcpy(static_cast<char*>(pc_hle_low_stack_slot_base(s.index)) + s.start, blob + at + kSegmentHeader, s.length);
    at += kSegmentHeader + s.length;
  }

  pc_hle_thread_counters_set(claimed, get<uint32_t>(blob, 4), get<uint32_t>(blob, 8), get<uint32_t>(blob, 12));
  // The remainder keeps the index inside the table whatever the blob holds: with 64 consumers, 70
  // becomes 6.
  g_mq_cons_next_index = get<uint32_t>(blob, 16) % PC_TOK_CONSUMERS;
  g_tok_field = get<uint64_t>(blob, 32);
  g_ready_seq_ctr = get<uint64_t>(blob, 40);
  uint64_t* counters[6] = {&g_tok_switches, &g_tok_parks, &g_tok_quantum, &g_tok_valve, &g_tok_waits, &g_tok_revoke};
  for (int i = 0; i < 6; ++i) *counters[i] = get<uint64_t>(blob, 48 + 8 * size_t(i));
  g_quantum_epoch = get<uint64_t>(blob, 96);
  g_quantum_clean_epoch = get<uint64_t>(blob, 104);
  g_live_fiber_mask = get<uint64_t>(blob, 112);
  pc_hle_virtual_tick_set(get<uint64_t>(blob, 120));
  // The arguments run against the blob's order: the register tick at 136 goes first, the last due
  // tick at 128 second.
  pc_hle_ai_reg_restore(get<uint64_t>(blob, 136), get<uint64_t>(blob, 128));
  g_audio_slice_jump_total = get<uint64_t>(blob, 144);
  pc_hle_cpucharge_set_pending(get<uint64_t>(blob, 152));
  g_wait_ticket_ctr = get<uint64_t>(blob, 160);
  for (int i = 0; i < PC_TOK_CONSUMERS; ++i) {
    const size_t c = kConsumerOffset + size_t(i) * kConsumerSize;
    const int32_t index = get<int32_t>(blob, c + 8);
    g_mq_cons[i].mq = get<uint64_t>(blob, c);
    // An index outside the registry, -1 included, gives an entry without a slot.
    g_mq_cons[i].slot = index >= 0 && index < PC_HLE_MAX_THREADS ? pc_hle_slot_at(index) : nullptr;
    g_mq_cons[i].field = get<uint64_t>(blob, c + 16);
  }
  for (uint32_t i = 0; i < claimed; ++i) read_record(blob + kHeaderSize + size_t(i) * kRecordSize, pc_hle_slot_at(int(i)));
  // Slots beyond the restored count are wiped, so no thread of the replaced run stays behind in
  // them.
  for (int i = int(claimed); i < PC_HLE_MAX_THREADS; ++i) pc_hle_slot_clear(pc_hle_slot_at(i));
  // Owner, current thread and cached slot still describe the run that was just replaced. With all
  // three cleared no restored thread counts as running, and the cache can't return a slot that now
  // belongs to another thread.
  g_tok_owner = nullptr;
  pc_hle_set_current_thread(0);
  pc_hle_set_cached_slot(nullptr);
  return 0;
}
