// Volume groups: fades of the volume and of the pause volume, and the
// end action a completed fade runs on its sequence.
#include "snd_seq.h"
#include "synth.h"
#include "synth_fades.h"
#include "synth_guest.h"

using namespace synthmem;

namespace {

// Does a selector (250-255) take a group of this type?
bool selects(uint32_t selector, uint8_t type) {
  switch (selector) {
    case VG_SEL_SONG_TRACKS: return type == VGT_SONG_TRACK;
    case VG_SEL_FX_ASSIGNED: return type == VGT_FX_ASSIGNED;
    case VG_SEL_ASSIGNED: return type == VGT_SONG_TRACK || type == VGT_FX_ASSIGNED;
    case VG_SEL_SONGS: return type == VGT_SONG;
    case VG_SEL_FX_DEFAULT: return type == VGT_FX_DEFAULT;
    case VG_SEL_SONGS_AND_FX: return type == VGT_SONG || type == VGT_FX_DEFAULT;
    default: return false;
  }
}

// Starts a fade of the record fields at `volume` (volume, target, step,
// time left follow each other) in every selected group.
void fade(uint32_t volume, uint32_t timeMs, uint32_t selector, uint32_t field, bool with_end, uint32_t endAction,
          uint32_t sequenceId) {
  const int32_t time = int32_t(timeMs ? timeMs : 1);
  const int32_t target = int32_t((volume & 0xFF) << 16);
  auto start = [&](uint32_t a, uint32_t seq) {
    put<int32_t>(a + field + 4, target);
    put<int32_t>(a + field + 8, (target - get<int32_t>(a + field)) / time);
    put<int32_t>(a + field + 12, time * 256);
    if (with_end) put<uint32_t>(a + VG_SEQ_ID, seq);
  };
  if (selector < VG_COUNT) {
    const uint32_t a = synth_group_addr(selector);
    if (with_end) put<uint8_t>(a + VG_END_ACTION, uint8_t(endAction));
    start(a, sequenceId);
    return;
  }
  // Numbers 32-249 name no group: nothing to fade.
  for (uint32_t g = 0; g < VG_COUNT; ++g) {
    const uint32_t a = synth_group_addr(g);
    if (selects(selector, get<uint8_t>(a + VG_TYPE))) start(a, 0xFFFFFFFFu);
  }
}

// One frame of a fade; true when it completed this frame.
bool step(uint32_t a, uint32_t frame) {
  int32_t left = get<int32_t>(a + 12);
  if (left == 0) return false;
  const int32_t target = get<int32_t>(a + 4), per_ms = get<int32_t>(a + 8);
  const int64_t v = int64_t(target) - int64_t(left / 256) * per_ms;
  put<int32_t>(a, int32_t(v < 0 ? 0 : v));
  left -= int32_t(frame);
  if (left > 0) {
    put<int32_t>(a + 12, left);
    return false;
  }
  put<int32_t>(a, target);
  put<int32_t>(a + 12, 0);
  return true;
}

}  // namespace

void synth_step_groups(uint32_t frame) {
  for (uint32_t g = 0; g < VG_COUNT; ++g) {
    const uint32_t a = synth_group_addr(g);
    if (step(a + VG_VOLUME, frame)) {
      const uint32_t seq = get<uint32_t>(a + VG_SEQ_ID);
      switch (get<uint8_t>(a + VG_END_ACTION)) {
        case VGE_STOP: seqStop(seq); break;
        case VGE_PAUSE: seqPause(seq); break;
        case VGE_MUTE: seqMute(seq, 0, 0); break;
        default: break;
      }
    }
    step(a + VG_PAUSE_VOLUME, frame);
  }
}

extern "C" {

void synthVolume(uint32_t volume, uint32_t timeMs, uint32_t groupSelector, uint32_t endAction, uint32_t sequenceId) {
  fade(volume, timeMs, groupSelector, VG_VOLUME, true, endAction, sequenceId);
}

void synthPauseVolume(uint32_t volume, uint32_t timeMs, uint32_t groupSelector) {
  fade(volume, timeMs, groupSelector, VG_PAUSE_VOLUME, false, 0, 0);
}

}  // extern "C"
