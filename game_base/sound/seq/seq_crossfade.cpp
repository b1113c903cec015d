// Crossfades hand one song over to another: the old song fades out (then
// stops, pauses or mutes) while a song starts or a paused one continues,
// either at once or when the old song's patterns reach the crossfade marker.
#include "seq_guest.h"
#include "snd_api.h"
#include "synth.h"

using namespace seqmem;

extern "C" {

// A waiting crossfade passes through here twice: the first call stores the record in the source
// song's instance, and the marker event calls again with direct set. The direct path uses the
// plain seq calls; the other path uses the _snd forms, which add the active check and the
// interrupt bracket.
void seqCrossFade(uint32_t record, uint32_t resultAddress, uint32_t direct) {
  if (!guest_span(record, XF_BYTES)) return;
  const uint32_t source_id = u32(record + XF_SOURCE);
  const int32_t source = _seqGetPriv_n64(source_id);
  if (source == -1) return;
  // A pending id comes back with bit 31 set; masking it off leaves the number of the instance that
  // holds the crossfade.
  const uint32_t inst = seq_instance(uint32_t(source) & 0x7FFFFFFFu);
  const uint8_t flags = u8(record + XF_FLAGS);
  const bool result_ok = resultAddress && guest_span(resultAddress, 4);

  if (flags & XFF_WAIT_MARKER) {
    for (uint32_t o = 0; o < XF_BYTES; o += 4) put<uint32_t>(inst + SI_CROSSFADE + o, u32(record + o));
    // The stored copy loses the wait flag, or the call made at the marker would store it again
    // instead of starting the fade.
    put<uint8_t>(inst + SI_CROSSFADE + XF_FLAGS, uint8_t(flags & ~XFF_WAIT_MARKER));
    // A stored 0 makes the later call fade the old song and return before it starts anything.
    set32(inst, SI_CROSSFADE_RESULT, result_ok ? resultAddress : 0);
    put<uint8_t>(inst + SI_CROSSFADE_PENDING, 1);
    if (result_ok) put<uint32_t>(resultAddress, f32(inst, SI_ID) | SEQ_PENDING_BIT);
    return;
  }

  // Pause wins when both flags are set, and with neither the old song stops at the end of its
  // fade.
  const uint32_t end_action = flags & XFF_PAUSE_OLD ? VGE_PAUSE : flags & XFF_MUTE_OLD ? VGE_MUTE : VGE_STOP;
  const uint32_t out_ms = u16(record + XF_OUT_MS), in_ms = u16(record + XF_IN_MS);
  const uint32_t volume = u8(record + XF_VOLUME);
  if (direct) seqVolume(0, out_ms, f32(inst, SI_ID), end_action);
  else _sndSeqVolume(0, out_ms, f32(inst, SI_ID), end_action);
  // With nowhere to write an id, the crossfade is only a fade-out.
  if (!result_ok) return;

  if (flags & XFF_CONTINUE) {
    const uint32_t id = u32(record + XF_CONTINUE);
    // The paused song may have been stopped since; the old song's fade is already under way by
    // then and is not taken back.
    if (_seqGetPriv_n64(id) == -1) {
      put<uint32_t>(resultAddress, SEQ_NO_ID);
      return;
    }
    if (direct) {
      seqContinue(id);
      seqVolume(volume, in_ms, id, VGE_NONE);
      if (flags & XFF_MASKS) seqMute(id, u32(record + XF_MASK0), u32(record + XF_MASK1));
      if (flags & XFF_SPEED) seqSpeed(id, u16(record + XF_SPEED));
    } else {
      _sndSeqContinue(id);
      _sndSeqVolume(volume, in_ms, id, VGE_NONE);
      if (flags & XFF_MASKS) _sndSeqMute(id, u32(record + XF_MASK0), u32(record + XF_MASK1));
      if (flags & XFF_SPEED) _sndSeqSpeed(id, u16(record + XF_SPEED));
    }
    put<uint32_t>(resultAddress, id);
    return;
  }

  const uint32_t params = SEQ_XF_PARAMS;
  // Clearing the block first keeps values of an earlier crossfade out of the fields that are not
  // set below.
  for (uint32_t o = 0; o < PLAY_BYTES; o += 4) put<uint32_t>(params + o, 0);
  uint8_t play_flags = PLAYF_VOLUME;
  put<uint8_t>(params + PLAY_VOLUME, uint8_t(volume));
  put<uint16_t>(params + PLAY_FADE_MS, uint16_t(in_ms));
  if (flags & XFF_START_PAUSED) play_flags |= PLAYF_PAUSED;
  if (flags & XFF_SPEED) {
    play_flags |= PLAYF_SPEED;
    put<uint16_t>(params + PLAY_SPEED, u16(record + XF_SPEED));
  }
  if (flags & XFF_MASKS) {
    play_flags |= PLAYF_MASKS;
    put<uint32_t>(params + PLAY_MASK0, u32(record + XF_MASK0));
    put<uint32_t>(params + PLAY_MASK1, u32(record + XF_MASK1));
  }
  put<uint8_t>(params + PLAY_FLAGS, play_flags);
  const uint32_t group = u16(record + XF_GROUP), song_id = u16(record + XF_SONG_ID);
  const uint32_t song = u32(record + XF_SONG_DATA), studio = u8(record + XF_STUDIO);
  const uint32_t id = direct ? seqPlaySong(group, song_id, song, params, 1, studio)
                             : sndSeqPlayEx(group, song_id, song, params, studio);
  put<uint32_t>(resultAddress, id);
  // Two zero masks disable all tracks, overriding masks given through XFF_MASKS; the song still
  // advances, but start_note skips its notes.
  if ((flags & XFF_START_MUTED) && id != SEQ_NO_ID) {
    if (direct) seqMute(id, 0, 0);
    else _sndSeqMute(id, 0, 0);
  }
}

}  // extern "C"
