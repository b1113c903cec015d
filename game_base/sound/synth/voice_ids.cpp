// Voice ids: the 32-bit handles the game holds for a sound. Used entries
// are kept sorted by id; each names the internal id of its sound's first
// voice, and the voices of a sound are chained by internal id.
#include "synth.h"
#include "synth_guest.h"

using namespace synthmem;

namespace {
constexpr uint32_t kNone = 0xFFFFFFFFu;
uint32_t entry(uint32_t i) { return VID_LIST + i * VID_BYTES; }
uint32_t e32(uint32_t e, uint32_t f) { return get<uint32_t>(e + f); }
void e32(uint32_t e, uint32_t f, uint32_t v) { put<uint32_t>(e + f, v); }
bool is_entry(uint32_t e) { return e >= VID_LIST && e < entry(VID_COUNT) && (e - VID_LIST) % VID_BYTES == 0; }

// The used entries, in order; a list that strays outside the entries (it
// never should) ends the walk.
template <class F>
uint32_t walk_used(F&& stop) {
  uint32_t guard = 0;
  for (uint32_t e = get<uint32_t>(VID_ROOT); is_entry(e) && guard < VID_COUNT; e = e32(e, VID_NEXT), ++guard)
    if (stop(e)) return e;
  return 0;
}

void release_entry(uint32_t e) {
  const uint32_t prev = e32(e, VID_PREV), next = e32(e, VID_NEXT);
  if (prev)
    e32(prev, VID_NEXT, next);
  else
    put<uint32_t>(VID_ROOT, next);
  if (next) e32(next, VID_PREV, prev);
  e32(e, VID_PREV, 0);
  e32(e, VID_NEXT, get<uint32_t>(VID_FREE));
  put<uint32_t>(VID_FREE, e);
}
}  // namespace

extern "C" {

void vidInit(void) {
  put<uint32_t>(VID_CURRENT, 0);
  put<uint32_t>(VID_ROOT, 0);
  for (uint32_t i = 0; i < VID_COUNT; ++i) {
    e32(entry(i), VID_NEXT, i + 1 < VID_COUNT ? entry(i + 1) : 0);
    e32(entry(i), VID_PREV, 0);
    e32(entry(i), VID_ID, kNone);
    e32(entry(i), VID_INTERNAL, kNone);
  }
  put<uint32_t>(VID_FREE, entry(0));
}

uint32_t get_newvid(void) {
  uint32_t id = get<uint32_t>(VID_CURRENT);
  if (id == kNone) id = 0;
  put<uint32_t>(VID_CURRENT, id + 1);
  return id;
}

uint32_t vidMakeNew(uint32_t voice) {
  const uint32_t e = get<uint32_t>(VID_FREE);
  if (!is_entry(e) || voice >= voice_num()) return kNone;
  uint32_t id = get_newvid();
  uint32_t prev = 0;
  const uint32_t next = walk_used([&](uint32_t u) {
    if (e32(u, VID_ID) == id) id = get_newvid();
    else if (e32(u, VID_ID) > id) return true;
    prev = u;
    return false;
  });
  put<uint32_t>(VID_FREE, e32(e, VID_NEXT));
  e32(e, VID_PREV, prev);
  e32(e, VID_NEXT, next);
  if (prev)
    e32(prev, VID_NEXT, e);
  else
    put<uint32_t>(VID_ROOT, e);
  if (next) e32(next, VID_PREV, e);
  e32(e, VID_ID, id);
  e32(e, VID_INTERNAL, vget<uint32_t>(voice, SV_ID));
  vput<uint32_t>(voice, SV_VID_ENTRY, e);
  return id;
}

uint32_t get_vidlist(uint32_t voiceId) {
  const uint32_t e = walk_used([&](uint32_t u) { return e32(u, VID_ID) >= voiceId; });
  return e && e32(e, VID_ID) == voiceId ? e : 0;
}

uint32_t vidGetInternalId(uint32_t voiceId) {
  if (voiceId == kNone) return kNone;
  const uint32_t e = get_vidlist(voiceId);
  return e ? e32(e, VID_INTERNAL) : kNone;
}

uint32_t _vidGetInternalId_n64(uint32_t voiceId) { return vidGetInternalId(voiceId); }

void vidRemoveVoiceReferences(uint32_t voice) {
  if (voice >= voice_num()) return;
  voiceResetLastStarted(voice);
  const uint32_t id = vget<uint32_t>(voice, SV_ID);
  if (id == kNone) return;
  const uint32_t prev = vget<uint32_t>(voice, SV_PREV), next = vget<uint32_t>(voice, SV_NEXT);
  uint32_t ps = 0, ns = 0;
  const bool has_next = id_slot(next, &ns);
  if (id_slot(prev, &ps)) {
    vput<uint32_t>(ps, SV_NEXT, next);
    if (has_next) vput<uint32_t>(ns, SV_PREV, prev);
  } else {
    const uint32_t e = vget<uint32_t>(voice, SV_VID_ENTRY);
    // Only the entry that names this voice belongs to it: a record left
    // from an earlier sound of the slot must not end someone else's id.
    const bool owns = is_entry(e) && e32(e, VID_INTERNAL) == id && e32(e, VID_ID) != kNone;
    if (has_next) {
      if (owns) e32(e, VID_INTERNAL, next);
      vput<uint32_t>(ns, SV_PREV, kNone);
      vput<uint32_t>(ns, SV_VID_ENTRY, owns ? e : 0);
    } else if (owns) {
      release_entry(e);
      e32(e, VID_ID, kNone);
      e32(e, VID_INTERNAL, kNone);
    }
  }
  vput<uint32_t>(voice, SV_PREV, kNone);
  vput<uint32_t>(voice, SV_NEXT, kNone);
  vput<uint32_t>(voice, SV_VID_ENTRY, 0);
}

}  // extern "C"
