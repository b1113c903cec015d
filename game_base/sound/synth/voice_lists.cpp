// The free list of voice slots and the priority levels: each level a list
// of slots, the used levels linked in ascending order.
#include "synth.h"
#include "synth_guest.h"

using namespace synthmem;

namespace {
uint32_t free_link(uint32_t slot) { return VOICE_LIST + slot * VL_BYTES; }
uint32_t prio_link(uint32_t slot) { return VOICE_PRIO_VOICES + slot * VL_BYTES; }
uint32_t level_link(uint32_t level) { return VOICE_PRIO_LEVELS + level * VPL_BYTES; }

// Chains the usable slots in ascending order. With 4 slots the chain is 0, 1, 2, 3, and slots 4
// and up get no neighbours and a cleared VL_IN. With no slots both ends are SYNTH_NONE8.
void _voiceInitFreeList_n64(void) {
  const uint32_t n = voice_num();
  for (uint32_t s = 0; s < HW_MAX_VOICES; ++s) {
    put<uint8_t>(free_link(s) + VL_PREV, uint8_t(s == 0 || s >= n ? SYNTH_NONE8 : s - 1));
    put<uint8_t>(free_link(s) + VL_NEXT, uint8_t(s + 1 >= n ? SYNTH_NONE8 : s + 1));
    put<uint16_t>(free_link(s) + VL_IN, s < n ? 1 : 0);
  }
  put<uint8_t>(VOICE_FREE_FIRST, uint8_t(n ? 0 : SYNTH_NONE8));
  put<uint8_t>(VOICE_FREE_LAST, uint8_t(n ? n - 1 : SYNTH_NONE8));
}

void _voiceInitPrioSort_n64(void) {
  for (uint32_t s = 0; s < HW_MAX_VOICES; ++s) {
    put<uint8_t>(prio_link(s) + VL_PREV, SYNTH_NONE8);
    put<uint8_t>(prio_link(s) + VL_NEXT, SYNTH_NONE8);
    put<uint16_t>(prio_link(s) + VL_IN, 0);
  }
  // There is one level for each value of the priority byte, so a priority indexes these tables
  // directly.
  for (uint32_t l = 0; l < 256; ++l) {
    put<uint8_t>(VOICE_PRIO_ROOT + l, SYNTH_NONE8);
    put<uint16_t>(level_link(l) + VPL_NEXT, VPL_NONE);
    put<uint16_t>(level_link(l) + VPL_PREV, VPL_NONE);
  }
  put<uint16_t>(VOICE_PRIO_LOWEST, VPL_NONE);
}

// Inserts a level that is not yet linked, keeping the ascending order that lets a takeover search
// stop at the first level above the new priority. With 10 and 50 linked, level 20 stops with prev
// 10 and next 50. An empty list makes the level the lowest.
void link_level(uint32_t level) {
  uint32_t prev = VPL_NONE, next = get<uint16_t>(VOICE_PRIO_LOWEST);
  while (next != VPL_NONE && next < level) {
    prev = next;
    next = get<uint16_t>(level_link(next) + VPL_NEXT);
  }
  put<uint16_t>(level_link(level) + VPL_PREV, uint16_t(prev));
  put<uint16_t>(level_link(level) + VPL_NEXT, uint16_t(next));
  if (prev == VPL_NONE)
    put<uint16_t>(VOICE_PRIO_LOWEST, uint16_t(level));
  else
    put<uint16_t>(level_link(prev) + VPL_NEXT, uint16_t(level));
  if (next != VPL_NONE) put<uint16_t>(level_link(next) + VPL_PREV, uint16_t(level));
}

// Expects a linked level with no voices left. Removing the lowest level moves VOICE_PRIO_LOWEST up
// to the next one, or to VPL_NONE when it was the only one.
void unlink_level(uint32_t level) {
  const uint16_t prev = get<uint16_t>(level_link(level) + VPL_PREV);
  const uint16_t next = get<uint16_t>(level_link(level) + VPL_NEXT);
  if (prev == VPL_NONE)
    put<uint16_t>(VOICE_PRIO_LOWEST, next);
  else
    put<uint16_t>(level_link(prev) + VPL_NEXT, next);
  if (next != VPL_NONE) put<uint16_t>(level_link(next) + VPL_PREV, prev);
  put<uint16_t>(level_link(level) + VPL_PREV, VPL_NONE);
  put<uint16_t>(level_link(level) + VPL_NEXT, VPL_NONE);
}
}  // namespace

// Unlinks `slot` from the head of the free list (slots are taken from there
// only by allocation, but any free slot may be unlinked).
void voice_take_free(uint32_t slot) {
  // The neighbours are joined around the slot, and where one is missing the matching end of the
  // list moves instead. Taking the only free slot sets both ends to SYNTH_NONE8.
  const uint8_t prev = get<uint8_t>(free_link(slot) + VL_PREV);
  const uint8_t next = get<uint8_t>(free_link(slot) + VL_NEXT);
  if (prev == SYNTH_NONE8)
    put<uint8_t>(VOICE_FREE_FIRST, next);
  else
    put<uint8_t>(free_link(prev) + VL_NEXT, next);
  if (next == SYNTH_NONE8)
    put<uint8_t>(VOICE_FREE_LAST, prev);
  else
    put<uint8_t>(free_link(next) + VL_PREV, prev);
  put<uint8_t>(free_link(slot) + VL_PREV, SYNTH_NONE8);
  put<uint8_t>(free_link(slot) + VL_NEXT, SYNTH_NONE8);
  // voiceAllocate reads this mark to tell a free slot from a takeover, and voiceFree reads it to
  // avoid adding a slot twice.
  put<uint16_t>(free_link(slot) + VL_IN, 0);
}

extern "C" {

// Must run before the first allocation. It marks every usable slot free and both classes empty, so
// calling it while voices sound would lose track of them.
void synthInitAllocationAids(void) {
  _voiceInitFreeList_n64();
  _voiceInitPrioSort_n64();
  put<uint8_t>(VOICE_MUSIC_COUNT, 0);
  put<uint8_t>(VOICE_FX_COUNT, 0);
}

void voiceRemovePriority(uint32_t voice) {
  if (voice >= HW_MAX_VOICES || get<uint16_t>(prio_link(voice) + VL_IN) == 0) return;
  // The level comes from the voice record, so SV_PRIORITY must not change while the voice is
  // linked; otherwise the wrong level's root could be changed.
  const uint32_t level = vget<uint8_t>(voice, SV_PRIORITY);
  const uint8_t prev = get<uint8_t>(prio_link(voice) + VL_PREV);
  const uint8_t next = get<uint8_t>(prio_link(voice) + VL_NEXT);
  if (prev == SYNTH_NONE8)
    put<uint8_t>(VOICE_PRIO_ROOT + level, next);
  else
    put<uint8_t>(prio_link(prev) + VL_NEXT, next);
  if (next != SYNTH_NONE8) put<uint8_t>(prio_link(next) + VL_PREV, prev);
  put<uint8_t>(prio_link(voice) + VL_PREV, SYNTH_NONE8);
  put<uint8_t>(prio_link(voice) + VL_NEXT, SYNTH_NONE8);
  put<uint16_t>(prio_link(voice) + VL_IN, 0);
  // An empty level must leave the chain, since searches expect VOICE_PRIO_LOWEST to name a level
  // that has voices.
  if (get<uint8_t>(VOICE_PRIO_ROOT + level) == SYNTH_NONE8) unlink_level(level);
}

void voiceSetPriority(uint32_t voice, uint32_t priority) {
  if (voice >= HW_MAX_VOICES) return;
  priority &= 0xFF;
  const bool in_level = get<uint16_t>(prio_link(voice) + VL_IN) != 0;
  // Setting the same priority again keeps the voice's place in its level instead of moving it to
  // the front.
  if (in_level && vget<uint8_t>(voice, SV_PRIORITY) == priority) return;
  // The old level is left first, while SV_PRIORITY still names it. This covers a taken-over slot,
  // which voiceAllocate leaves in its previous level.
  if (in_level) voiceRemovePriority(voice);
  const uint8_t first = get<uint8_t>(VOICE_PRIO_ROOT + priority);
  put<uint8_t>(prio_link(voice) + VL_PREV, SYNTH_NONE8);
  put<uint8_t>(prio_link(voice) + VL_NEXT, first);
  put<uint16_t>(prio_link(voice) + VL_IN, 1);
  // A level without a first voice is not in the chain yet, so it is linked now; otherwise the old
  // first voice moves to second place.
  if (first != SYNTH_NONE8)
    put<uint8_t>(prio_link(first) + VL_PREV, uint8_t(voice));
  else
    link_level(priority);
  put<uint8_t>(VOICE_PRIO_ROOT + priority, uint8_t(voice));
  vput<uint8_t>(voice, SV_PRIORITY, uint8_t(priority));
}

void voiceFree(uint32_t voice) {
  if (voice >= voice_num()) return;
  // Runs before SV_PRIORITY is cleared, because the removal looks the level up there.
  voiceRemovePriority(voice);
  vput<uint8_t>(voice, SV_PRIORITY, 0);
  vput<uint32_t>(voice, SV_MACRO_START, 0);
  // Only a slot that was in use is appended and counted down, so freeing it again changes neither.
  // Appending at the end means the slots freed earlier are reused first.
  if (get<uint16_t>(free_link(voice) + VL_IN) == 0) {
    const uint8_t last = get<uint8_t>(VOICE_FREE_LAST);
    put<uint8_t>(free_link(voice) + VL_PREV, last);
    put<uint8_t>(free_link(voice) + VL_NEXT, SYNTH_NONE8);
    put<uint16_t>(free_link(voice) + VL_IN, 1);
    if (last == SYNTH_NONE8)
      put<uint8_t>(VOICE_FREE_FIRST, uint8_t(voice));
    else
      put<uint8_t>(free_link(last) + VL_NEXT, uint8_t(voice));
    put<uint8_t>(VOICE_FREE_LAST, uint8_t(voice));
    const uint32_t count = vget<uint8_t>(voice, SV_EFFECT) ? VOICE_FX_COUNT : VOICE_MUSIC_COUNT;
    // The counter stops at 0 rather than wrapping to 255, which would make the class look full.
    if (get<uint8_t>(count)) put<uint8_t>(count, uint8_t(get<uint8_t>(count) - 1));
  }
  // The id goes last and does not unlink anything. Callers ending a sound must call
  // vidRemoveVoiceReferences before this function.
  vput<uint32_t>(voice, SV_ID, 0xFFFFFFFFu);
}

}  // extern "C"
