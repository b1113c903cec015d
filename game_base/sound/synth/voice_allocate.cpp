// Choosing a slot for a new voice: a free slot, or a sounding voice of no
// higher priority taken over, within the class limits and the sound's
// instance limit. Of several candidates the smallest age goes first.
#include "synth.h"
#include "synth_guest.h"

using namespace synthmem;

void voice_take_free(uint32_t slot);

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t next_level(uint32_t level) { return get<uint16_t>(VOICE_PRIO_LEVELS + level * VPL_BYTES + VPL_NEXT); }
uint32_t first_in_level(uint32_t level) { return get<uint8_t>(VOICE_PRIO_ROOT + level); }
uint32_t next_in_level(uint32_t slot) { return get<uint8_t>(VOICE_PRIO_VOICES + slot * VL_BYTES + VL_NEXT); }

struct Search {
  bool restricted;
  uint32_t effect;
  uint32_t best = kNone;
  uint32_t best_age = 0;

  // A voice that may be taken over: not blocked, its start not pending and,
  // while the class is full, of the same class.
  void consider(uint32_t slot) {
    if (vget<uint8_t>(slot, SV_BLOCKED) || (vflags(slot) & SVF_START_PENDING)) return;
    if (restricted && vget<uint8_t>(slot, SV_EFFECT) != effect) return;
    const uint32_t age = vget<uint32_t>(slot, SV_AGE);
    if (best == kNone || age < best_age) {
      best = slot;
      best_age = age;
    }
  }
};

// The voices of the levels, walked slot by slot; a level list that leaves
// the slots in use (broken lists) ends the walk rather than reading past.
template <class F>
void walk_level(uint32_t level, F&& f) {
  uint32_t guard = 0;
  for (uint32_t s = first_in_level(level); s < voice_num() && guard < HW_MAX_VOICES; s = next_in_level(s), ++guard) f(s);
}

uint32_t general_takeover(uint32_t priority, bool restricted, uint32_t effect) {
  Search search{restricted, effect};
  for (uint32_t level = get<uint16_t>(VOICE_PRIO_LOWEST); level != VPL_NONE && level <= priority;
       level = next_level(level)) {
    walk_level(level, [&](uint32_t s) { search.consider(s); });
    if (search.best != kNone) break;
  }
  return search.best;
}

uint32_t count_sound(uint32_t sound) {
  uint32_t n = 0;
  for (uint32_t level = get<uint16_t>(VOICE_PRIO_LOWEST); level != VPL_NONE; level = next_level(level))
    walk_level(level, [&](uint32_t s) {
      if (!vget<uint8_t>(s, SV_BLOCKED) && vget<uint16_t>(s, SV_SOUND_ID) == sound) ++n;
    });
  return n;
}

}  // namespace

extern "C" int32_t voiceAllocate(uint32_t priority, uint32_t instanceLimit, uint32_t soundId, uint32_t effect) {
  if (get<uint8_t>(SYNTH_IDLE_WAIT)) return -1;
  priority &= 0xFF;
  instanceLimit &= 0xFF;
  soundId &= 0xFFFF;
  effect = effect ? 1 : 0;
  const uint32_t limit = get<uint8_t>(effect ? SYNTH_MAX_SFX : SYNTH_MAX_MUSIC);
  const uint32_t count_cell = effect ? VOICE_FX_COUNT : VOICE_MUSIC_COUNT;
  const uint32_t running = get<uint8_t>(count_cell);
  const uint32_t slots = voice_num();
  const bool restricted = running >= limit && limit < slots;
  const uint32_t free_slot = get<uint8_t>(VOICE_FREE_FIRST);
  const bool free_usable = free_slot < slots && !restricted;

  uint32_t chosen = kNone;
  if (instanceLimit >= limit) {
    chosen = free_usable ? free_slot : general_takeover(priority, restricted, effect);
  } else {
    const uint32_t lowest = get<uint16_t>(VOICE_PRIO_LOWEST);
    if (lowest == VPL_NONE) {
      if (instanceLimit == 0 || !free_usable) return -1;
      chosen = free_slot;
    } else if (priority < lowest) {
      if (instanceLimit == 0 || count_sound(soundId) >= instanceLimit || !free_usable) return -1;
      chosen = free_slot;
    } else {
      Search search{restricted, effect};
      bool searching = true;
      uint32_t same = 0;
      for (uint32_t level = lowest; level != VPL_NONE && same < instanceLimit; level = next_level(level)) {
        walk_level(level, [&](uint32_t s) {
          if (vget<uint8_t>(s, SV_BLOCKED) || vget<uint16_t>(s, SV_SOUND_ID) != soundId) return;
          ++same;
          if (searching && level <= priority) search.consider(s);
        });
        if (search.best != kNone || next_level(level) > priority) searching = false;
      }
      if (same >= instanceLimit) {
        chosen = search.best;
      } else {
        chosen = free_usable ? free_slot : general_takeover(priority, restricted, effect);
      }
    }
  }
  if (chosen == kNone) return -1;
  if (get<uint16_t>(VOICE_LIST + chosen * VL_BYTES + VL_IN)) {
    voice_take_free(chosen);
  } else {
    if (priority < vget<uint8_t>(chosen, SV_PRIORITY)) return -1;
    const uint32_t old = vget<uint8_t>(chosen, SV_EFFECT) ? VOICE_FX_COUNT : VOICE_MUSIC_COUNT;
    if (get<uint8_t>(old)) put<uint8_t>(old, uint8_t(get<uint8_t>(old) - 1));
  }
  put<uint8_t>(count_cell, uint8_t(get<uint8_t>(count_cell) + 1));
  return int32_t(chosen);
}
