// The note pool: 128 records shared by the three instances. Free records
// form a list from SEQ_NOTE_FREE; each instance keeps a list of sounding
// notes and one of keyed-off notes whose sounds are still ending.
#include <initializer_list>

#include "seq_guest.h"
#include "snd_api.h"
#include "synth.h"

using namespace seqmem;

namespace {

uint32_t pool() { return u32(SEQ_BLOCK) + SEQ_BLOCK_NOTES; }

// Unlinks `record` from the doubly linked list whose head is at `head`.
void unlink(uint32_t head, uint32_t record) {
  const uint32_t next = u32(record + NOTE_NEXT), prev = u32(record + NOTE_PREV);
  if (prev) put<uint32_t>(prev + NOTE_NEXT, next);
  else put<uint32_t>(head, next);
  if (next) put<uint32_t>(next + NOTE_PREV, prev);
}

void push_free(uint32_t record) {
  put<uint32_t>(record + NOTE_NEXT, u32(SEQ_NOTE_FREE));
  put<uint32_t>(record + NOTE_PREV, 0);
  put<uint32_t>(SEQ_NOTE_FREE, record);
}

// Every record of the list at `head` moves to the front of the free list.
void join_free(uint32_t head) {
  uint32_t last = u32(head);
  if (!last) return;
  for (uint32_t i = 1; u32(last + NOTE_NEXT) && i < SEQ_NOTES; ++i) last = u32(last + NOTE_NEXT);
  put<uint32_t>(last + NOTE_NEXT, u32(SEQ_NOTE_FREE));
  put<uint32_t>(SEQ_NOTE_FREE, u32(head));
  put<uint32_t>(head, 0);
}

}  // namespace

extern "C" {

void _seqClearNotes_n64(void) {
  put<uint32_t>(SEQ_NOTE_FREE, 0);
  for (uint32_t i = SEQ_NOTES; i-- > 0;) {
    const uint32_t r = pool() + i * NOTE_BYTES;
    for (uint32_t o = 0; o < NOTE_BYTES; o += 4) put<uint32_t>(r + o, 0);
    push_free(r);
  }
}

uint32_t AllocateNote_n64(void) {
  const uint32_t r = u32(SEQ_NOTE_FREE);
  if (!r) return 0;
  put<uint32_t>(SEQ_NOTE_FREE, u32(r + NOTE_NEXT));
  const uint32_t head = cur() + SI_SOUNDING, first = u32(head);
  put<uint32_t>(r + NOTE_NEXT, first);
  put<uint32_t>(r + NOTE_PREV, 0);
  if (first) put<uint32_t>(first + NOTE_PREV, r);
  put<uint32_t>(head, r);
  return r;
}

void FreeNote_n64(uint32_t record) {
  unlink(cur() + SI_SOUNDING, record);
  push_free(record);
}

void _seqKillNotes_n64(uint32_t instance) {
  for (uint32_t head : {instance + SI_SOUNDING, instance + SI_KEYED_OFF})
    for (uint32_t r = u32(head); r; r = u32(r + NOTE_NEXT)) voiceKillSound(u32(r + NOTE_VOICE));
}

void _seqResetNotes_n64(uint32_t instance) {
  join_free(instance + SI_KEYED_OFF);
  join_free(instance + SI_SOUNDING);
}

void HandleNotes(void) {
  const uint32_t inst = cur(), look = f32(inst, SI_LOOKAHEAD);
  for (uint32_t r = f32(inst, SI_SOUNDING); r;) {
    const uint32_t next = u32(r + NOTE_NEXT);
    if (u32(r + NOTE_TIME) + look >= u32(r + NOTE_KEY_OFF)) {
      synthSendKeyOff(u32(r + NOTE_VOICE));
      unlink(inst + SI_SOUNDING, r);
      const uint32_t off = f32(inst, SI_KEYED_OFF);
      put<uint32_t>(r + NOTE_NEXT, off);
      put<uint32_t>(r + NOTE_PREV, 0);
      if (off) put<uint32_t>(off + NOTE_PREV, r);
      set32(inst, SI_KEYED_OFF, r);
    } else {
      advance(r + NOTE_TIME, r + NOTE_FRACTION);
    }
    r = next;
  }
  for (uint32_t r = f32(inst, SI_KEYED_OFF); r;) {
    const uint32_t next = u32(r + NOTE_NEXT);
    if (sndFXCheck(u32(r + NOTE_VOICE)) == 0xFFFFFFFFu) {
      unlink(inst + SI_KEYED_OFF, r);
      push_free(r);
    }
    r = next;
  }
}

}  // extern "C"
