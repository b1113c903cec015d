// Legato: a new note on a channel with portamento on takes the channel's
// sounding voices over and glides them to the new key.
#include "hw_voice.h"
#include "snd_input.h"
#include "synth.h"
#include "synth_guest.h"

using namespace synthmem;

namespace {
// The channel's stored portamento state gates the takeover. Voices taken over get new keys, a
// glide start pitch and SVF_LEGATO, and are linked under one new voice id; the frame handler then
// performs the glide. synthInitPortamento sets that channel state when portamento begins on a
// voice, so later notes can find it.
constexpr uint32_t kNone = 0xFFFFFFFFu;
}

extern "C" {

uint32_t _check_port_n64(uint32_t key, uint32_t channel, uint32_t set) {
  if (channel == SYNTH_NONE8 || !inpGetMidiPortState(channel, set)) return kNone;
  return do_voice_portamento(key & 0x7F, channel, set);
}

uint32_t synthCheckPortamento(uint32_t key, uint32_t channel, uint32_t set) { return _check_port_n64(key, channel, set); }

uint32_t do_voice_portamento(uint32_t key, uint32_t channel, uint32_t set) {
  uint32_t voice_id = kNone, first = kNone, last = kNone;
  for (uint32_t s = 0; s < voice_num(); ++s) {
    const uint32_t id = vget<uint32_t>(s, SV_ID), f = vflags(s);
    if (id == kNone || vget<uint8_t>(s, SV_CHANNEL) != channel || vget<uint8_t>(s, SV_SET) != set) continue;
    // A released voice is taken over only while the pedal holds it.
    if (!(f & SVF_SAMPLE_ON) || ((f & SVF_KEYOFF) && !(f & SVF_PEDAL_HELD)) || !hwIsActive(s)) continue;
    const uint32_t current = vget<uint16_t>(s, SV_KEY), start = vget<uint16_t>(s, SV_START_KEY);
    const int32_t cents = vget<int8_t>(s, SV_CENTS);
    // The glide starts from the old key with its fine tune, so this must come before both are
    // overwritten: key 60 with 50 cents gives 3964928.
    vput<int32_t>(s, SV_PORTA_PITCH, int32_t(current * 65536) + cents * 65536 / 100);
    vput<int8_t>(s, SV_CENTS, 0);
    vset_flags(s, f | SVF_LEGATO);
    vput<uint32_t>(s, SV_PORTA_ELAPSED, 0);
    vput<uint8_t>(s, SV_PORTA_START_KEY, uint8_t(current));
    vput<uint16_t>(s, SV_START_KEY, uint16_t(key));
    // Keeps the voice's offset from its start key: one at 64 started from 60 goes to 66 for new
    // key 62.
    vput<uint16_t>(s, SV_KEY, uint16_t(key + (current - start)));
    // Leaves the old sound's chain before joining the new one, so the old links and voice id stop
    // naming this slot.
    vidRemoveVoiceReferences(s);
    if (first == kNone) {
      first = s;
      voice_id = vidMakeNew(s);
    } else {
      uint32_t prev = 0;
      if (id_slot(last, &prev)) {
        vput<uint32_t>(prev, SV_NEXT, id);
        vput<uint32_t>(s, SV_PREV, last);
      }
    }
    last = id;
  }
  if (first != kNone) {
    voiceSetLastStarted(first);
    inpSetMidiLastNote(channel, set, vget<uint16_t>(first, SV_KEY));
  }
  return voice_id;
}

void synthInitPortamento(uint32_t voice) {
  if (voice >= voice_num()) return;
  const uint32_t f = vflags(voice);
  // SVF_LEGATO keeps the start pitch and elapsed time set by the takeover. Otherwise type 1 glides
  // on a voice's first frame; in other cases elapsed equals the full time, so there is no glide.
  if (!(f & SVF_LEGATO)) {
    const bool from_start = vget<uint8_t>(voice, SV_PORTA_TYPE) == 1 && !(f & SVF_FIRST_FRAME_DONE);
    vput<uint32_t>(voice, SV_PORTA_ELAPSED, from_start ? 0 : vget<uint32_t>(voice, SV_PORTA_TIME));
    vput<int32_t>(voice, SV_PORTA_PITCH, int32_t(vget<uint8_t>(voice, SV_PORTA_START_KEY)) << 16);
  }
  const uint32_t channel = vget<uint8_t>(voice, SV_CHANNEL);
  if (channel != SYNTH_NONE8) inpSetMidiPortState(channel, vget<uint8_t>(voice, SV_SET), 1);
}

}  // extern "C"
