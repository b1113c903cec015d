// Operations on a sequence id: stop, pause, continue, mute, speed and
// volume. A pending crossfade id changes the crossfade stored in its source
// song's instance instead of a song.
#include "hw_crit.h"
#include "seq_guest.h"
#include "snd_api_cells.h"
#include "synth.h"

using namespace seqmem;

namespace {

struct Target {
  uint32_t inst;  // 0: the id names no instance
  bool pending;
};

// Splits the lookup result into the instance and the pending bit. The operations below test inst
// first, since 0 means that no instance in use holds the id.
Target resolve(uint32_t id) {
  const int32_t p = _seqGetPriv_n64(id);
  if (p == -1) return {0, false};
  return {seq_instance(uint32_t(p) & 0x7FFFFFFFu), (uint32_t(p) & SEQ_PENDING_BIT) != 0};
}

bool playing_in_use(uint32_t inst) { return u8(inst + SI_PLAYING) && !u8(inst + SI_FREE); }

uint32_t xf(uint32_t inst, uint32_t field) { return inst + SI_CROSSFADE + field; }
void xf_flags_or(uint32_t inst, uint8_t bits) { put<uint8_t>(xf(inst, XF_FLAGS), uint8_t(u8(xf(inst, XF_FLAGS)) | bits)); }

// The bracketed forms do nothing while the sound system is inactive.
bool active() { return u8(SND_ACTIVE) != 0; }

}  // namespace

extern "C" {

void seqStop(uint32_t id) {
  const Target t = resolve(id);
  if (!t.inst) return;
  if (t.pending && playing_in_use(t.inst)) {
    // The crossfade itself stays armed: at the marker the old song still fades out, but without a
    // result address no new song follows.
    set32(t.inst, SI_CROSSFADE_RESULT, 0);
    return;
  }
  // Sounds are killed before the records are released, because the reset empties the lists that
  // the kill walks. A paused song has already been through both steps and only needs freeing.
  if (playing_in_use(t.inst)) {
    put<uint8_t>(t.inst + SI_PLAYING, 0);
    _seqKillNotes_n64(t.inst);
    _seqResetNotes_n64(t.inst);
  }
  put<uint8_t>(t.inst + SI_FREE, 1);
}

void seqPause(uint32_t id) {
  const Target t = resolve(id);
  if (!t.inst) return;
  if (t.pending && playing_in_use(t.inst)) {
    xf_flags_or(t.inst, XFF_START_PAUSED);
  } else if (playing_in_use(t.inst)) {
    // SI_FREE stays clear, so the id still resolves and seqContinue can pick the song up where its
    // clocks stand.
    put<uint8_t>(t.inst + SI_PLAYING, 0);
    _seqKillNotes_n64(t.inst);
    _seqResetNotes_n64(t.inst);
  }
}

// Undoes either form of seqPause. Notes cut by the pause do not return; sound resumes with the
// next note events.
void seqContinue(uint32_t id) {
  const Target t = resolve(id);
  if (!t.inst) return;
  if (t.pending) put<uint8_t>(xf(t.inst, XF_FLAGS), uint8_t(u8(xf(t.inst, XF_FLAGS)) & ~XFF_START_PAUSED));
  else put<uint8_t>(t.inst + SI_PLAYING, 1);
}

void seqMute(uint32_t id, uint32_t mask0, uint32_t mask1) {
  const Target t = resolve(id);
  if (!t.inst) return;
  if (t.pending) {
    xf_flags_or(t.inst, XFF_MASKS);
    put<uint32_t>(xf(t.inst, XF_MASK0), mask0);
    put<uint32_t>(xf(t.inst, XF_MASK1), mask1);
  } else {
    // Each set bit lets one track play, with tracks 0 to 31 in the first word. The bits are tested
    // when a note starts, so notes already sounding run on to their key-off.
    set32(t.inst, SI_ENABLE, mask0);
    set32(t.inst, SI_ENABLE + 4, mask1);
  }
}

void seqSpeed(uint32_t id, uint32_t speed) {
  const Target t = resolve(id);
  if (!t.inst) return;
  if (t.pending) {
    xf_flags_or(t.inst, XFF_SPEED);
    put<uint16_t>(xf(t.inst, XF_SPEED), uint16_t(speed));
  } else {
    // The next frame reads this when it works out its ticks, so the change needs no further call.
    put<uint16_t>(t.inst + SI_SPEED, uint16_t(speed));
  }
}

// For a pending id timeMs is not used: the stored record keeps its own fade-in time, and the end
// action becomes a change to its flags or result address.
void seqVolume(uint32_t volume, uint32_t timeMs, uint32_t id, uint32_t endAction) {
  const Target t = resolve(id);
  if (!t.inst) return;
  if (t.pending) {
    switch (endAction) {
      case VGE_NONE: put<uint8_t>(xf(t.inst, XF_VOLUME), uint8_t(volume)); break;
      case VGE_STOP: set32(t.inst, SI_CROSSFADE_RESULT, 0); break;
      case VGE_PAUSE:
        xf_flags_or(t.inst, XFF_START_PAUSED);
        put<uint8_t>(xf(t.inst, XF_VOLUME), uint8_t(volume));
        break;
      case VGE_MUTE:
        xf_flags_or(t.inst, XFF_START_MUTED);
        put<uint8_t>(xf(t.inst, XF_VOLUME), uint8_t(volume));
        break;
      default: break;
    }
    return;
  }
  const uint32_t group = u8(t.inst + SI_SONG_GROUP);
  synthVolume(volume, timeMs, group, endAction, id);
  for (uint32_t tr = 0; tr < SEQ_TRACKS; ++tr) {
    const uint32_t g = u8(t.inst + SI_TRACK_GROUPS + tr);
    // Tracks may play in groups other than the song's own, and those must fade too. They get no
    // end action and no id, so the action is tied to the main group's fade alone.
    if (g != group) synthVolume(volume, timeMs, g, 0, 0);
  }
}

void seqKillAllInstances(void) {
  if (!u32(SEQ_BLOCK)) return;
  // SI_ID is stored without bit 31, so this stops the song itself rather than cancelling a pending
  // crossfade.
  for (uint32_t n = 0; n < SEQ_INSTANCES; ++n) seqStop(f32(seq_instance(n), SI_ID));
}

void _sndSeqSpeed(uint32_t id, uint32_t speed) {
  if (!active()) return;
  // The bracket covers the lookup as well as the writes, so the instance cannot change hands to
  // interrupt code in between.
  hwDisableIrq();
  seqSpeed(id, speed);
  hwEnableIrq();
}

void _sndSeqContinue(uint32_t id) {
  if (!active()) return;
  hwDisableIrq();
  seqContinue(id);
  hwEnableIrq();
}

void _sndSeqMute(uint32_t id, uint32_t mask0, uint32_t mask1) {
  if (!active()) return;
  hwDisableIrq();
  seqMute(id, mask0, mask1);
  hwEnableIrq();
}

void _sndSeqVolume(uint32_t volume, uint32_t timeMs, uint32_t id, uint32_t endAction) {
  if (!active()) return;
  hwDisableIrq();
  seqVolume(volume, timeMs, id, endAction);
  hwEnableIrq();
}

}  // extern "C"
