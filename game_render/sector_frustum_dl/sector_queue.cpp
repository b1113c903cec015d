// The queue of sectors waiting to be expanded and its ordering constraints.
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "pc_hle_os_guest.h"
#include "sector_frustum_dl.h"

namespace {

uint64_t& u64(uint32_t a) { return *reinterpret_cast<uint64_t*>(uintptr_t(a)); }
float& f32(uint32_t a) { return *reinterpret_cast<float*>(uintptr_t(a)); }
uint32_t entry_at(uint32_t i) { return pc_hle_guest_load32(SQ_ENTRIES + 4 * i); }
// Keeps the low six bits, so a queued entry names slots 0 to 63. The packed argument of
// sector_queue_distance_relax keeps seven bits because it must also carry the camera's 64.
uint32_t slot_of(uint32_t entry) { return entry & 0x3F; }
uint32_t sector_of(uint32_t entry) { return (entry >> 16) & 0xFFF; }
uint64_t& wait(uint32_t s) { return u64(SQ_WAIT + 8 * s); }
uint64_t& link(uint32_t s) { return u64(SQ_LINK + 8 * s); }

uint32_t bounded(uint32_t n) { return n > SQ_SLOTS ? SQ_SLOTS : n; }

// The masks of the expanding sector; the camera's sector has no slot, so it
// has no bit and keeps its masks in scratch cells.
struct Me {
  uint32_t slot;
  uint64_t bit, w, l;
  float d;
  // A shift by 64 is undefined, so the camera gets bit 0. The |= M and &= ~M on the other sectors'
  // masks then change nothing.
  explicit Me(uint32_t s) : slot(s), bit(s < SQ_SLOTS ? 1ull << s : 0) {
    w = s < SQ_SLOTS ? wait(s) : 0;
    l = s < SQ_SLOTS ? link(s) : 0;
    d = s < SQ_SLOTS ? f32(SQ_DISTANCE + 4 * s) : 0.0f;
  }
  void store() const {
    if (slot < SQ_SLOTS) wait(slot) = w, link(slot) = l;
  }
};

}  // namespace

extern "C" {

uint64_t g_sector_camera_portal_bits = 0;

uint32_t sector_queue_slot_alloc(void) {
  const uint64_t mask = u64(SQ_SLOT_MASK);
  // A full mask has no zero bit to find and would make the shift below 64 wide. Otherwise the
  // lowest clear bit is taken: 0b1011 has two trailing ones, so slot 2 is returned and the mask
  // becomes 0b1111.
  if (mask == ~0ull) return SQ_SLOTS;
  const uint32_t s = uint32_t(std::countr_one(mask));
  u64(SQ_SLOT_MASK) = mask | 1ull << s;
  return s;
}

uint32_t sector_queue_slot_remove(uint32_t s) {
  const uint64_t mask = u64(SQ_SLOT_MASK);
  if (s >= SQ_SLOTS) return mask == 0 ? 1 : 0;
  const uint64_t left = mask & ~(1ull << s);
  // Releasing the last slot reports an empty queue and returns before the mask is written, so that
  // bit stays set.
  if (left == 0) return 1;
  u64(SQ_SLOT_MASK) = left;
  for (uint32_t t = 0; t < SQ_SLOTS; ++t)
    if (left >> t & 1) wait(t) &= ~(1ull << s);
  return 0;
}

// Returns an index into the entries, not a slot. An entry with no waits wins at once; otherwise
// the fewest waits among entries that wait on no linked slot, and failing those the fewest
// overall. The strict comparisons keep the earlier entry on a tie.
uint32_t sector_queue_best_slot_pick(int32_t entries) {
  if (entries <= 0) return 0;
  const uint32_t n = bounded(uint32_t(entries));
  int32_t fewest = -1, fewest_free = -1;
  int best = 65, best_free = 65;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t s = slot_of(entry_at(i));
    const uint64_t w = wait(s);
    if (!w) return i;
    const int bits = std::popcount(w);
    if (bits < best) best = bits, fewest = int32_t(i);
    if (!(w & link(s)) && bits < best_free) best_free = bits, fewest_free = int32_t(i);
  }
  return uint32_t(fewest_free >= 0 ? fewest_free : fewest);
}

// Orders the expanding sector against each queued one, where a set wait bit means "expand that
// slot first". The result is the sector's own wait mask, also stored if it has a slot.
uint64_t sector_queue_distance_relax(uint32_t a, uint32_t entry, uint32_t open) {
  Me me(entry & 0x7F);
  const uint32_t count = bounded((entry >> 8) & 0x7F), mine = entry >> 16;
  const uint64_t M = me.bit;
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t e = entry_at(j);
    if (sector_of(e) == mine) continue;
    const uint32_t s = slot_of(e);
    const uint64_t S = 1ull << s;
    uint64_t& Ws = wait(s);
    uint64_t& Ls = link(s);
    const float Ds = f32(SQ_DISTANCE + 4 * s);
    if (open && a == sector_of(e)) {
      const uint64_t old_w = Ws, old_l = Ls;
      Ws |= M;
      Ls |= M;
      // G holds the slots the neighbour is linked to but does not wait for. We link to them too
      // and drop waits on those not linked before: with S = 0b1, G = 0b1000, me.w = 0b1001 and
      // me.l = 0, me.w becomes 0 and me.l 0b1001.
      const uint64_t G = old_l & ~M & ~old_w;
      me.w = me.w & ~S & (me.l | ~G);
      me.l |= S | G;
    } else if (!open && a == sector_of(e)) {
      // Clearing our bit first keeps it out of Ws & Ls, so the waits inherited below cannot
      // include ourselves.
      Ws &= ~M;
      Ls |= M;
      me.w |= S | (Ws & Ls & ~(me.l | S));
      me.l |= S | (Ws & Ls);
    } else if (me.d < Ds) {
      // Distance settles only the directions no link has fixed; on equal distances the expanding
      // sector waits.
      if (!(Ls & M)) Ws |= M;
      if (!(me.l & S)) me.w &= ~S;
    } else {
      if (!(Ls & M)) Ws &= ~M;
      if (!(me.l & S)) me.w |= S;
    }
  }
  me.store();
  return me.w;
}

void sector_queue_link_propagate(uint32_t a, uint32_t n, uint32_t slot) {
  Me me(slot);
  const uint64_t C = me.l, W0 = me.w, M = me.bit;
  // E loses bits as mutual waits are broken, while the tests on W0 keep using the waits held at
  // entry.
  uint64_t E = W0;
  n = bounded(n);
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t e = entry_at(j);
    if (sector_of(e) == a) continue;
    const uint32_t s = slot_of(e);
    const uint64_t S = 1ull << s;
    uint64_t& Ws = wait(s);
    uint64_t& Ls = link(s);
    if (C) {
      // X is the linked slots that we do not wait for. With C = 0b11 and W0 = 0b10, slot 0 gains a
      // wait and a link on slot 1, and slot 1 drops its wait on slot 0 but links to it.
      const uint64_t X = C & ~W0;
      if (X & S) Ws |= C & W0, Ls |= C & W0;
      if (C & W0 & S) Ws &= ~X, Ls |= X;
      // Two sectors waiting for each other would both be held back, so at least one side gives
      // way, depending on which of them holds the link.
      if ((E & S) && (Ws & M)) {
        if (Ls & M) {
          E &= ~S;
          if (C & S) Ws &= ~M;
        } else {
          Ws &= ~M;
          if (!(C & S)) E &= ~S;
        }
      }
    } else if ((E & S) && (Ws & M)) {
      E &= ~S;
      if (!(Ls & M)) Ws &= ~M;
    }
  }
  me.w = E;
  me.store();
}
}
