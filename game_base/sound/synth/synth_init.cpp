// The synthesiser's start-up state, tempo per controller set, and the
// small queries on volume groups.
#include <cstring>

#include "synth.h"
#include "synth_guest.h"

using namespace synthmem;

namespace {
// Builds the resting state the frame handler relies on, and keeps one tempo for each sequence set
// plus a last slot shared by every other set number, such as 255 for effects. synthInit must run
// before voices are started, since it wipes their records, voice ids and allocation lists.
uint32_t tempo_slot(uint32_t set) { return set < SYNTH_SEQ_SETS ? set : SYNTH_SETS - 1; }
}  // namespace

extern "C" {

void synthInit(uint32_t rate) {
  put<uint32_t>(SYNTH_RATE, rate);
  put<uint32_t>(SYNTH_TEMPO + 4 * (SYNTH_SETS - 1), 6144);
  put<uint8_t>(SYNTH_MONO, 0);
  for (uint32_t s = 0; s < HW_MAX_VOICES; ++s) {
    // Clears the record first, then writes the fields whose resting value isn't 0. An id or link
    // of 0 would name slot 0, so "none" is 0xFFFFFFFF.
    std::memset(guest_ptr<void>(synth_voice_addr(s)), 0, SV_BYTES);
    vput<uint32_t>(s, SV_ID, 0xFFFFFFFFu);
    vput<uint32_t>(s, SV_NEXT, 0xFFFFFFFFu);
    vput<uint32_t>(s, SV_PREV, 0xFFFFFFFFu);
    vput<int32_t>(s, SV_PAN, int32_t(SYNTH_PAN_CENTRE));
    // Equal to the current pan, so the frame handler sees no pan movement to run.
    vput<int32_t>(s, SV_PAN_TARGET, int32_t(SYNTH_PAN_CENTRE));
    vput<uint8_t>(s, SV_SEND_SCALE, 128);
    vput<uint8_t>(s, SV_VOLUME_GROUP, VG_SONG0);
    vput<uint8_t>(s, SV_CHANNEL, SYNTH_NONE8);
  }
  for (uint32_t g = 0; g < VG_COUNT; ++g) {
    const uint32_t a = synth_group_addr(g);
    std::memset(guest_ptr<void>(a), 0, VG_BYTES);
    put<uint8_t>(a + VG_TYPE, VGT_UNUSED);
    // Full pause volume means not paused. VG_VOLUME stays 0 except on the two masters, so other
    // groups are silent until their volume is raised.
    put<int32_t>(a + VG_PAUSE_VOLUME, int32_t(SYNTH_FULL_SCALE));
    put<int32_t>(a + VG_PAUSE_TARGET, int32_t(SYNTH_FULL_SCALE));
  }
  put<uint8_t>(synth_group_addr(VG_FX_DEFAULT) + VG_TYPE, VGT_FX_DEFAULT);
  for (uint32_t g = VG_SONG0; g < VG_SONG0 + SYNTH_SEQ_SETS; ++g) put<uint8_t>(synth_group_addr(g) + VG_TYPE, VGT_SONG);
  put<int32_t>(synth_group_addr(VG_MUSIC_MASTER) + VG_VOLUME, int32_t(SYNTH_FULL_SCALE));
  put<int32_t>(synth_group_addr(VG_FX_MASTER) + VG_VOLUME, int32_t(SYNTH_FULL_SCALE));
  vidInit();
  synthInitAllocationAids();
  std::memset(guest_ptr<void>(SYNTH_GLOBAL_VARS), 0, 16 * sizeof(int16_t));
  voiceInitLastStarted();
}

void synthSetBpm(uint32_t bpm, uint32_t set) {
  // 120 bpm gives 120 x 12288 / 240 = 6144, the value synthInit stores for the effect set.
  put<uint32_t>(SYNTH_TEMPO + 4 * tempo_slot(set), bpm * 12288u / 240u);
}

uint32_t synthGetTicksPerSec(uint32_t voice) {
  if (voice >= HW_MAX_VOICES) return get<uint32_t>(SYNTH_TEMPO + 4 * (SYNTH_SETS - 1));
  return get<uint32_t>(SYNTH_TEMPO + 4 * tempo_slot(vget<uint8_t>(voice, SV_SET)));
}

void synthSetMusicVolumeType(uint32_t group, uint32_t type) {
  if (!sound_active() || group >= VG_COUNT) return;
  put<uint8_t>(synth_group_addr(group) + VG_TYPE, uint8_t(type));
}

uint32_t synthIsFadeOutActive(uint32_t group) {
  if (group >= VG_COUNT) return 0;
  const uint32_t a = synth_group_addr(group);
  // A nonzero time means a fade is still running, and a negative step means it goes down.
  return get<uint8_t>(a + VG_TYPE) != VGT_UNUSED && get<int32_t>(a + VG_TIME) != 0 && get<int32_t>(a + VG_STEP) < 0;
}

}  // extern "C"
