// Volumes, the output mode, silencing, the global flags and the hooks.
#include "hw_crit.h"
#include "hw_hooks.h"
#include "hw_init.h"
#include "snd_api.h"
#include "snd_guest.h"
#include "snd_seq.h"
#include "synth.h"

using namespace hwmem;

namespace {

// Passed to synthVolume as the sequence id when a fade belongs to no song.
enum : uint32_t { kNone = 0xFFFFFFFFu };

bool active() { return u8(SND_ACTIVE) != 0; }

// The mask wraps an index into the table instead of rejecting it, which works only while the count
// is a power of two: with 16 flags, index 17 would reach flag 1.
uint32_t flag_addr(uint32_t index) { return SND_GLOBAL_VARS + 2 * (index & (SND_GLOBAL_VAR_COUNT - 1)); }

}  // namespace

extern "C" {

void sndVolume(uint32_t volume, uint32_t time_ms, uint32_t volume_group) {
  if (!active()) return;
  hwDisableIrq();
  synthVolume(volume, time_ms, volume_group, VGE_NONE, kNone);
  hwEnableIrq();
}

void sndMasterVolume(uint32_t volume, uint32_t time_ms, uint32_t music, uint32_t effects) {
  if (!active()) return;
  hwDisableIrq();
  if (music) synthVolume(volume, time_ms, VG_MUSIC_MASTER, VGE_NONE, kNone);
  if (effects) synthVolume(volume, time_ms, VG_FX_MASTER, VGE_NONE, kNone);
  hwEnableIrq();
}

void sndPauseVolume(uint32_t volume, uint32_t time_ms, uint32_t volume_group) {
  if (!active()) return;
  hwDisableIrq();
  synthPauseVolume(volume, time_ms, volume_group);
  hwEnableIrq();
}

// Comparing before narrowing matters: a mode of 0x100 cast straight to a byte would become 0.
void sndOutputMode(uint32_t mode) { put<uint8_t>(SYNTH_MONO, uint8_t(mode != 0)); }

void sndSilence(void) {
  if (!active()) return;
  hwDisableIrq();
  seqKillAllInstances();
  synthKillAllVoices(0);
  hwEnableIrq();
}

// Flags are signed 16-bit values, so a stored 0xFFFF reads back as 0xFFFFFFFF.
uint32_t sndReadFlag(uint32_t index) { return uint32_t(int32_t(get<int16_t>(flag_addr(index)))); }

// Keeps the low 16 bits of value. The bracket makes reading the old value and storing the new one
// a single step.
uint32_t sndWriteFlag(uint32_t index, uint32_t value) {
  hwDisableIrq();
  const uint32_t previous = sndReadFlag(index);
  put<int16_t>(flag_addr(index), int16_t(value));
  hwEnableIrq();
  return previous;
}

void sndSetHooks(uint32_t table) { hwSetHooks(table); }

void sndSetActive(void) { hwSetActive(); }
}
