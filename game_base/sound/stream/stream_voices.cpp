// The hardware voices that play stream rings, and their progress reports.
#include <cstdio>

#include "hw_crit.h"
#include "hw_mixer_update.h"
#include "hw_voice.h"
#include "pc_loader_fncheck.h"
#include "stream_guest.h"
#include "synth.h"

using namespace streammem;

namespace {

bool sound_active() { return u8(SND_ACTIVE) != 0; }

}  // namespace

// Entries are indexed by hardware voice number. 0 means the voice lies beyond the table.
uint32_t stream_voice_entry(uint32_t voice) {
  if (voice >= STREAM_VOICE_COUNT) return 0;
  return STREAM_VOICES + voice * STREAM_VOICE_BYTES;
}

// A ring holds 8/30 of a second, rounded up to whole 160-sample frames. At 22050 Hz that is 5880
// samples, which becomes 37 frames or 5920.
uint32_t stream_ring_length(float rate) {
  const uint32_t length = uint32_t(rate * 8.0f / 30.0f);
  return (length + 159) / 160 * 160;
}

extern "C" {

// Two bytes a sample, plus 8 for the four guard samples that hwStreamFlushVoices writes behind the
// ring. 2240 samples need 4488 bytes.
uint32_t hwStreamGetBufSize(uint32_t length) { return length * 2 + 8; }

// Returns the hardware voice, or -1 if sound is off, no voice is to be had, or the voice has no
// entry. The buffer stays the caller's in each case.
int32_t hwStreamAllocStudio(uint32_t priority, uint32_t buffer, uint32_t length, uint32_t rate, uint32_t volume,
                            uint32_t pan, uint32_t surround_pan, uint32_t send, uint32_t studio, uint32_t callback,
                            uint32_t user) {
  if (!sound_active()) return -1;
  hwDisableIrq();
  const int32_t voice = voiceBlock(priority);
  const uint32_t entry = voice >= 0 ? stream_voice_entry(uint32_t(voice)) : 0;
  // A voice number past the table could not be tracked or reported on, so it is handed back.
  if (voice >= 0 && !entry) {
    voiceUnblock(voice);
    hwEnableIrq();
    return -1;
  }
  if (voice >= 0) {
    put<uint8_t>(entry + STV_ACTIVE, 1);
    put(entry + STV_CALLBACK, callback);
    put(entry + STV_BUFFER, buffer);
    put(entry + STV_LENGTH, length);
    // Playback begins at sample 0, so the first report counts from there.
    put<uint32_t>(entry + STV_LAST, 0);
    put(entry + STV_USER, user);
    // The whole ring as one looping 16-bit sample.
    const uint32_t at = STREAM_SAMPLE_INFO;
    put(at + HW_SAMPLE_INFO_RATE, rate | 0x400000u);
    put(at + HW_SAMPLE_INFO_ADDR, buffer);
    put<uint32_t>(at + HW_SAMPLE_INFO_START, 0);
    put(at + HW_SAMPLE_INFO_LENGTH, length);
    put<uint32_t>(at + HW_SAMPLE_INFO_LOOP_START, 0);
    put(at + HW_SAMPLE_INFO_LOOP_LENGTH, length);
    put<uint8_t>(at + HW_SAMPLE_INFO_FORMAT, HW_FORMAT_PCM16);
    hwInitSamplePlayback(uint32_t(voice), studio, at, 1);
    const uint32_t out_rate = u32(HW_DAEMON_RATE);
    // Pitch is a ratio with 4096 as unity: 8000 Hz on a 32000 Hz output gives 1024. An output rate
    // of 0 would divide by zero, so unity is used instead.
    hwSetPitch(uint32_t(voice), out_rate ? uint32_t(float(rate) / float(out_rate) * 4096.0f) : 4096);
    hwSetVolume(uint32_t(voice), volume << 16, pan << 16, surround_pan << 16, send << 16);
    hwStart(uint32_t(voice));
  }
  hwEnableIrq();
  return voice;
}

int32_t hwStreamAlloc(uint32_t priority, uint32_t buffer, uint32_t length, uint32_t rate, uint32_t volume, uint32_t pan,
                      uint32_t surround_pan, uint32_t send, uint32_t callback, uint32_t user) {
  return hwStreamAllocStudio(priority, buffer, length, rate, volume, pan, surround_pan, send, 0, callback, user);
}

// The active flag makes a second release do nothing. Without it, a voice since given to another
// sound could be unblocked.
void hwStreamUnblockVoice(int32_t voice) {
  if (!sound_active() || voice < 0) return;
  hwDisableIrq();
  const uint32_t entry = stream_voice_entry(uint32_t(voice));
  if (entry && u8(entry + STV_ACTIVE)) {
    put<uint8_t>(entry + STV_ACTIVE, 0);
    voiceUnblock(voice);
  }
  hwEnableIrq();
}

void SetHWMix(int32_t voice, uint32_t volume, uint32_t pan, uint32_t surround_pan, uint32_t send) {
  if (!sound_active() || voice == -1) return;
  hwDisableIrq();
  hwSetVolume(uint32_t(voice), volume << 16, pan << 16, surround_pan << 16, send << 16);
  hwEnableIrq();
}

// Compares each voice's position with the last one seen and reports the difference. It has to run
// more than once per ring length, since a full lap lands on the same position and looks like no
// progress.
void hwStreamUpdate(void) {
  if (!sound_active()) return;
  const uint32_t table = STREAM_VOICES;
  for (uint32_t v = 0; v < STREAM_VOICE_COUNT; ++v) {
    const uint32_t e = table + v * STREAM_VOICE_BYTES;
    if (!u8(e + STV_ACTIVE)) continue;
    const uint32_t p = hwGetPos(v), q = u32(e + STV_LAST);
    if (p == q) continue;
    auto* report = pc_guest_function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(
        u32(e + STV_CALLBACK), "stream voice report");
    const uint32_t buffer = u32(e + STV_BUFFER), length = u32(e + STV_LENGTH);
    if (report) {
      // With a ring of 1000, a last position of 300 and a new one of 120, the first part is 700
      // samples from byte 600 and the second is 120 from the start.
      if (q >= p) {  // the play position wrapped
        report(buffer + 2 * q, length - q, buffer, p, u32(e + STV_USER));
      } else {
        report(buffer + 2 * q, p - q, 0, 0, u32(e + STV_USER));
      }
    }
    // Stored even without a callback, so the next difference starts from here.
    put(e + STV_LAST, p);
  }
}

// Copies the first 8 bytes of each active ring to just behind its end, so the loop reads on
// smoothly. It must be repeated as the decoder rewrites the start of the ring.
void hwStreamFlushVoices(void) {
  const uint32_t table = STREAM_VOICES;
  for (uint32_t v = 0; v < STREAM_VOICE_COUNT; ++v) {
    const uint32_t e = table + v * STREAM_VOICE_BYTES;
    if (!u8(e + STV_ACTIVE)) continue;
    const uint32_t buffer = u32(e + STV_BUFFER), length = u32(e + STV_LENGTH);
    // The resampler reads four samples past the seam.
    put<uint64_t>(buffer + 2 * length, get<uint64_t>(buffer));
  }
}

// Only the flags are dropped. No voice is unblocked and no callback is told.
void hwStreamClearVoices(void) {
  const uint32_t table = STREAM_VOICES;
  for (uint32_t v = 0; v < STREAM_VOICE_COUNT; ++v) put<uint8_t>(table + v * STREAM_VOICE_BYTES + STV_ACTIVE, 0);
}
}
