/*
 * Keeps the voice objects' playback state and the doubly linked list of voices in each studio. A
 * sound is loaded by hwInitSamplePlayback, which also links the voice to its studio, and runs once
 * hwStart sets its state. Pitch, volume and envelope calls only write fields for later steps to
 * read. A sound ends through the envelope's release after hwKeyOff, hwRelease or hwOff, or at once
 * through hwBreak or hwDeactivateVoice.
 */
#include "hw_voice.h"

#include <cstdio>

#include "hw_convert.h"
#include "hw_envelope.h"
#include "hw_guest.h"

using namespace hwmem;

uint32_t hw_voice_addr(uint32_t voice, const char* what) {
  if (voice < u16(HW_VOICE_OBJECT_COUNT) && u32(HW_VOICE_OBJECTS)) return u32(HW_VOICE_OBJECTS) + voice * HW_VOICE_BYTES;
  // One flag serves all callers, so only the first refusal of the run is printed, whichever call
  // it came from.
  static bool told = false;
  if (!told) std::fprintf(stderr, "[yelmo] %s on voice %u refused: no such voice\n", what, voice);
  told = true;
  return 0;
}

namespace {

// Does no range check: it is meant for indices taken from the list links, which were checked when
// stored.
uint32_t obj(uint32_t voice) { return u32(HW_VOICE_OBJECTS) + voice * HW_VOICE_BYTES; }
bool active(uint32_t v) { return u8(v + HWV_STATE) != 0; }

// Marks the voice as having left its studio this frame, so its last
// contribution is faded out by the decoder.
void remember_left(uint32_t v) { put<uint8_t>(v + HWV_STUDIO_LEFT, u8(v + HWV_STUDIO)); }

}  // namespace

extern "C" {

// Links the voice in at the head, so adding 0, 1 and 2 gives the order 2, 1, 0. A voice already in
// a studio stays where it is; moving it takes a removal first.
void hwAddVoiceToStudio(uint32_t voice, uint32_t studio) {
  const uint32_t v = hw_voice_addr(voice, "studio add");
  if (!v || u8(v + HWV_STUDIO) != HW_NONE) return;
  if (studio >= HW_MAX_STUDIOS) {
    std::fprintf(stderr, "[yelmo] voice %u refused for studio %u: no such studio\n", voice, studio);
    return;
  }
  const uint8_t head = u8(HW_STUDIO_HEAD + studio);
  put<uint8_t>(v + HWV_STUDIO, uint8_t(studio));
  put<uint8_t>(v + HWV_NEXT, head);
  if (head != HW_NONE) put<uint8_t>(obj(head) + HWV_PREV, uint8_t(voice));
  put<uint8_t>(v + HWV_PREV, HW_NONE);
  put<uint8_t>(HW_STUDIO_HEAD + studio, uint8_t(voice));
}

void hwRemoveVoiceFromStudio(uint32_t voice) {
  const uint32_t v = hw_voice_addr(voice, "studio removal");
  if (!v) return;
  const uint8_t studio = u8(v + HWV_STUDIO);
  if (studio >= HW_MAX_STUDIOS) return;
  const uint8_t next = u8(v + HWV_NEXT), prev = u8(v + HWV_PREV);
  // No previous voice means this one is the head, so the studio's head cell moves on instead of a
  // neighbour's link.
  if (prev == HW_NONE)
    put<uint8_t>(HW_STUDIO_HEAD + studio, next);
  else
    put<uint8_t>(obj(prev) + HWV_NEXT, next);
  if (next != HW_NONE) put<uint8_t>(obj(next) + HWV_PREV, prev);
  put<uint8_t>(v + HWV_STUDIO, HW_NONE);
  put<uint8_t>(v + HWV_NEXT, HW_NONE);
  put<uint8_t>(v + HWV_PREV, HW_NONE);
}

void hwResetVoice(uint32_t voice, uint32_t flags) {
  const uint32_t v = hw_voice_addr(voice, "reset");
  if (!v) return;
  if (active(v)) {
    // The mark copies the studio number, which the removal then overwrites with HW_NONE, so it has
    // to come first.
    remember_left(v);
    hwRemoveVoiceFromStudio(voice);
  }
  put<uint16_t>(v + HWV_FLAGS, uint16_t(flags));
  // 4096 is a step of one sample per output sample.
  put<uint16_t>(v + HWV_PITCH, 4096);
  put<uint8_t>(v + HWV_STATE, 0);
  put<uint8_t>(v + HWV_KEY_HELD, 1);
  for (uint32_t c = 0; c < 4; ++c) {
    put<int16_t>(v + HWV_CURRENT_VOL + 2 * c, 0);
    put<int16_t>(v + HWV_TARGET_VOL + 2 * c, 0);
  }
}

void hwActivateVoice(uint32_t voice) {
  const uint32_t v = hw_voice_addr(voice, "start");
  if (!v) return;
  // The attack time is read here, so hwSetADSR has to run before the start to affect it.
  hwInitVoiceAdsr(v);
  put<uint8_t>(v + HWV_STATE, 1);
}

// Loads a sample without starting it: the reset leaves the state at 0 until hwStart.
void hwInitSamplePlayback(uint32_t voice, uint32_t studio, uint32_t sample_info, uint32_t short_release) {
  const uint32_t v = hw_voice_addr(voice, "sample playback");
  if (!v) return;
  // Resetting first takes an active voice out of its old studio, without which the add at the end
  // would be ignored. It also clears the stream flag left by the last sample.
  hwResetVoice(voice, 0);
  if (short_release) {
    // No attack or decay and a full sustain put the first step at level 1.0. Without
    // `short_release` the voice keeps the envelope times it had.
    put<uint16_t>(v + HWV_ATTACK, 0);
    put<uint16_t>(v + HWV_DECAY, 0);
    put(v + HWV_SUSTAIN, 1.0f);
    put<uint16_t>(v + HWV_RELEASE, 20);
  }
  const uint32_t addr = u32(sample_info + HW_SAMPLE_INFO_ADDR);
  const uint32_t start = u32(sample_info + HW_SAMPLE_INFO_START);
  const uint32_t length = u32(sample_info + HW_SAMPLE_INFO_LENGTH);
  const uint32_t loop_start = u32(sample_info + HW_SAMPLE_INFO_LOOP_START);
  const uint32_t loop_length = u32(sample_info + HW_SAMPLE_INFO_LOOP_LENGTH);
  put(v + HWV_SAMPLE, addr);
  put(v + HWV_POSITION, double(start));
  // Both published positions start here, so hwGetPos answers with the start offset straight away.
  put(v + HWV_PUBLISHED, start);
  put(v + HWV_PUBLISHED_PREV, start);
  put(v + HWV_LENGTH, length);
  put(v + HWV_LOOP_START, loop_start);
  put(v + HWV_LOOP_LENGTH, loop_length);
  put<uint8_t>(v + HWV_FORMAT, u8(sample_info + HW_SAMPLE_INFO_FORMAT));
  // What plays after the loop once the key is let go; a few samples are not
  // worth leaving the loop for.
  uint32_t tail = 0;
  // The sum is 64-bit so that it cannot wrap, and the test keeps the subtraction above 0. With
  // 1000 samples, a loop of 800 from 100 leaves a tail of 100; a loop of 891 leaves 9, stored as
  // 0.
  if (loop_length && uint64_t(loop_start) + loop_length < length) tail = length - loop_start - loop_length;
  put(v + HWV_TAIL, tail < 10 ? 0u : tail);
  // Cartridge addresses are read through the stream cache.
  if (addr < 0x10000000u || (addr >= 0xB0000000u && addr <= 0xBFFFFFFFu))
    put<uint16_t>(v + HWV_FLAGS, uint16_t(u16(v + HWV_FLAGS) | 1));
  hwAddVoiceToStudio(voice, studio);
}

void hwStart(uint32_t voice) { hwActivateVoice(voice); }

uint32_t hwIsActive(uint32_t voice) {
  const uint32_t v = hw_voice_addr(voice, "activity query");
  return v && active(v) ? 1 : 0;
}

uint32_t hwGlobalActivity(void) { return 0; }

// Only drops the flag; the next hwStepVoiceAdsr enters the release.
void hwKeyOff(uint32_t voice) {
  if (const uint32_t v = hw_voice_addr(voice, "key-off")) put<uint8_t>(v + HWV_KEY_HELD, 0);
}

// Without `at_once` the 20 ms apply when a release is next entered, and one already running keeps
// its length. With it the release starts now from the current level, even if the key is held.
void hwRelease(uint32_t voice, uint32_t at_once) {
  const uint32_t v = hw_voice_addr(voice, "release");
  if (!v) return;
  put<uint16_t>(v + HWV_RELEASE, 20);
  if (at_once) hwStopVoice(v);
}

void hwOff(uint32_t voice) {
  const uint32_t v = hw_voice_addr(voice, "off");
  if (!v || !active(v)) return;
  put<uint16_t>(v + HWV_RELEASE, 20);
  // The first call lets go of the key. A call with the key already up restarts the release from
  // the current level, which cuts a long fade to 20 ms.
  if (u8(v + HWV_KEY_HELD))
    put<uint8_t>(v + HWV_KEY_HELD, 0);
  else
    hwStopVoice(v);
}

// Stops without a release; the studio mark is what lets the decoder fade the voice out.
void hwBreak(uint32_t voice) {
  const uint32_t v = hw_voice_addr(voice, "break");
  if (!v || !active(v)) return;
  put<uint8_t>(v + HWV_STATE, 0);
  remember_left(v);
  hwRemoveVoiceFromStudio(voice);
}

// Unlike hwBreak this leaves no studio mark, and it also unlinks a voice that is idle.
void hwDeactivateVoice(uint32_t voice) {
  const uint32_t v = hw_voice_addr(voice, "deactivation");
  if (!v) return;
  hwRemoveVoiceFromStudio(voice);
  put<uint8_t>(v + HWV_STATE, 0);
}

// An invalid studio is refused only after the removal, which leaves the voice in no list.
void hwChangeStudio(uint32_t voice, uint32_t studio) {
  const uint32_t v = hw_voice_addr(voice, "studio change");
  if (!v) return;
  remember_left(v);
  hwRemoveVoiceFromStudio(voice);
  hwAddVoiceToStudio(voice, studio);
}

void hwSetADSR(uint32_t voice, uint32_t record) {
  const uint32_t v = hw_voice_addr(voice, "envelope");
  if (!v) return;
  put<uint16_t>(v + HWV_ATTACK, u16(record + 0));
  put<uint16_t>(v + HWV_DECAY, u16(record + 2));
  // 4096 is full level, so 2048 gives 0.5.
  put(v + HWV_SUSTAIN, float(u16(record + 4)) / 4096.0f);
  put<uint16_t>(v + HWV_RELEASE, u16(record + 6));
}

void hwSetPitch(uint32_t voice, uint32_t pitch) {
  // Limited to two samples per output sample before narrowing, so a large pitch cannot wrap to a
  // small one.
  if (const uint32_t v = hw_voice_addr(voice, "pitch")) put<uint16_t>(v + HWV_PITCH, uint16_t(pitch < 8192 ? pitch : 8192));
}

void hwSetVolume(uint32_t voice, uint32_t volume, uint32_t pan, uint32_t surround_pan, uint32_t send) {
  // Writes only the four targets (left, right, surround, send); the current volumes are left
  // alone.
  if (const uint32_t v = hw_voice_addr(voice, "volume")) salCalcVolume(v + HWV_TARGET_VOL, volume, pan, surround_pan, send);
}

uint32_t hwGetPos(uint32_t voice) {
  const uint32_t v = hw_voice_addr(voice, "position query");
  return v ? u32(v + HWV_PUBLISHED_PREV) : 0;
}

void hwFlushStream(uint32_t) {}

void hwCopyStreamVoiceState(uint32_t address, uint32_t distance) {
  // `distance` counts 16-bit samples, not bytes: the first four are repeated from that sample on.
  for (uint32_t i = 0; i < 4; ++i) put<int16_t>(address + 2 * (distance + i), get<int16_t>(address + 2 * i));
}
}
