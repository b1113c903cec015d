/*
 * Routines that record their calls in one shared log, which the test fixture resets by assignment.
 */
#include "sound_stubs.h"

#include "pc_guestmem.h"
#include "pc_sound_links.h"

SoundStubLog& sound_stub_log() {
  static SoundStubLog log;
  return log;
}

extern "C" {
void hwFrameDone(void) { ++sound_stub_log().frame_done; }
void hwFreeVoiceTable(void) {
  ++sound_stub_log().free_voice_table;
  // Sampled during the call, so a later change to the byte cannot hide a missing wait.
  sound_stub_log().busy_at_free = *guest_ptr<uint8_t>(PC_SND_RSP_BUSY);
}
int32_t sndIsIdle(void) {
  ++sound_stub_log().is_idle;
  const uint32_t cell = sound_stub_log().idle_cell;
  return cell ? *guest_ptr<uint8_t>(cell) : 1;
}
void hwMixerUpdate(void) {}
}
