// Sequence ids: each song start takes the next id that no instance in use
// holds; a pending crossfade is named by its source song's id with bit 31
// set.
#include "seq_guest.h"

using namespace seqmem;

extern "C" {

int32_t _seqGetPriv_n64(uint32_t id) {
  if (!u32(SEQ_BLOCK)) return -1;
  for (uint32_t n = 0; n < SEQ_INSTANCES; ++n) {
    const uint32_t inst = seq_instance(n);
    if (!u8(inst + SI_FREE) && f32(inst, SI_ID) == (id & 0x7FFFFFFFu)) return int32_t(n | (id & SEQ_PENDING_BIT));
  }
  return -1;
}

int32_t _seqGetPrivateId_n64(uint32_t id) { return _seqGetPriv_n64(id); }

uint32_t _GetPublicId_n64(uint32_t instance) {
  uint32_t candidate = u32(SEQ_NEXT_ID) & 0x7FFFFFFFu;
  for (uint32_t tries = 0; tries <= SEQ_INSTANCES; ++tries) {
    bool taken = false;
    for (uint32_t n = 0; n < SEQ_INSTANCES; ++n) {
      const uint32_t other = seq_instance(n);
      if (!u8(other + SI_FREE) && f32(other, SI_ID) == candidate) taken = true;
    }
    if (!taken) break;
    candidate = (candidate + 1) & 0x7FFFFFFFu;
  }
  put<uint32_t>(SEQ_NEXT_ID, (candidate + 1) & 0x7FFFFFFFu);
  set32(instance, SI_ID, candidate);
  return candidate;
}

}  // extern "C"
