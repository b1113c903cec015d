// Songs: finding a song in the registered groups and the calls on a
// running song, handed on to the sequencer.
#include "hw_crit.h"
#include "snd_api.h"
#include "snd_guest.h"
#include "snd_registry.h"
#include "snd_seq.h"
#include "synth.h"

using namespace hwmem;

namespace {

bool active() { return u8(SND_ACTIVE) != 0; }

// The song table entry of `song_id` in the song group `group_id`, with the
// group and project it came from; 0 when the group is not registered, is an
// effect group, or has no such song.
uint32_t find_song(uint32_t group_id, uint32_t song_id, uint32_t* group_out, uint32_t* project_out) {
  const int16_t depth = get<int16_t>(SND_GROUP_DEPTH);
  for (int16_t i = 0; i < depth && uint32_t(i) < SND_GROUP_STACK_SIZE; ++i) {
    const uint32_t slot = SND_GROUP_STACK + SND_GROUP_ENTRY_BYTES * i;
    const uint32_t group = u32(slot), project = u32(slot + 4);
    if (u16(group + SND_GROUP_ID) != group_id) continue;
    // The first registered group with the id answers, even when it cannot.
    if (u16(group + SND_GROUP_TYPE) == SND_GROUP_TYPE_FX) return 0;
    *group_out = group;
    *project_out = project;
    const uint32_t table = project + u32(group + SND_GROUP_SONG_TABLE);
    const SndFile file = snd_file_of(project);
    for (uint32_t n = 0; n < SND_SONG_TABLE_MAX; ++n) {
      const uint32_t entry = table + n * SONGE_BYTES;
      if (!snd_file_has(file, entry, SONGE_BYTES)) break;
      const uint16_t id = u16(entry + SONGE_ID);
      if (id == SONGE_END_ID) return 0;
      if (id == song_id) return entry;
    }
    static bool told = false;
    snd_report_once(&told, "song table at 0x%08x of group %u has no end", table, group_id);
    return 0;
  }
  return 0;
}

// The instance the id names, or 0 for an id that names none or a pending
// crossfade.
uint32_t playing_instance(uint32_t seq_id) {
  const int32_t n = _seqGetPriv_n64(seq_id);
  if (n == -1 || (uint32_t(n) & SEQ_PENDING_BIT)) return 0;
  return seq_instance(uint32_t(n));
}

void bracketed(void (*call)(uint32_t), uint32_t seq_id) {
  if (!active()) return;
  hwDisableIrq();
  call(seq_id);
  hwEnableIrq();
}

}  // namespace

extern "C" {

uint32_t seqPlaySong(uint32_t group_id, uint32_t song_id, uint32_t song_data, uint32_t play_params,
                     uint32_t unbracketed, uint32_t studio) {
  if (!active()) return SEQ_NO_ID;
  uint32_t group = 0, project = 0;
  const uint32_t entry = find_song(group_id, song_id, &group, &project);
  if (!entry) return SEQ_NO_ID;
  const uint32_t programs = project + u32(group + SND_GROUP_FX_TABLE);
  const uint32_t drums = project + u32(group + SND_GROUP_DRUM_TABLE);
  if (!unbracketed) hwDisableIrq();
  const uint32_t id = seqStartPlay(programs, drums, entry, song_data, play_params, studio);
  if (!unbracketed) hwEnableIrq();
  return id;
}

uint32_t sndSeqPlayEx(uint32_t group_id, uint32_t song_id, uint32_t song_data, uint32_t play_params,
                      uint32_t studio) {
  return seqPlaySong(group_id, song_id, song_data, play_params, 0, studio);
}

void sndSeqStop(uint32_t seq_id) { bracketed(seqStop, seq_id); }
void sndSeqPause(uint32_t seq_id) { bracketed(seqPause, seq_id); }
void sndSeqContinue(uint32_t seq_id) { bracketed(seqContinue, seq_id); }

void sndSeqMute(uint32_t seq_id, uint32_t mask_low, uint32_t mask_high) {
  if (!active()) return;
  hwDisableIrq();
  seqMute(seq_id, mask_low, mask_high);
  hwEnableIrq();
}

void sndSeqSpeed(uint32_t seq_id, uint32_t speed) {
  if (!active()) return;
  hwDisableIrq();
  seqSpeed(seq_id, speed);
  hwEnableIrq();
}

void sndSeqVolume(uint32_t volume, uint32_t time_ms, uint32_t seq_id, uint32_t end_action) {
  if (!active()) return;
  hwDisableIrq();
  seqVolume(volume, time_ms, seq_id, end_action);
  hwEnableIrq();
}

void sndSeqCrossFade(uint32_t record, uint32_t result_addr) {
  if (!active()) return;
  hwDisableIrq();
  seqCrossFade(record, result_addr, 0);
  hwEnableIrq();
}

uint32_t sndSeqCrossFadeDone(uint32_t result_addr) { return get<int32_t>(result_addr) >= -1 ? 1 : 0; }

uint32_t sndSeqLoop(uint32_t seq_id, uint32_t on) {
  if (!active()) return 0;
  const uint32_t instance = playing_instance(seq_id);
  if (!instance) return 0;
  put<uint8_t>(instance + SI_LOOP_OFF, on == 0);
  return 1;
}

uint32_t sndSeqGetLoopCount(uint32_t seq_id) {
  if (!active()) return 0;
  const uint32_t instance = playing_instance(seq_id);
  return instance ? u16(instance + SI_LOOP_COUNT) : 0;
}

uint32_t sndSeqGetVolGroup(uint32_t seq_id) {
  if (!active()) return 0;
  const uint32_t instance = playing_instance(seq_id);
  return instance ? u8(instance + SI_SONG_GROUP) : 0;
}

uint32_t sndSeqGetValid(uint32_t seq_id) {
  if (!active()) return 0;
  const int32_t n = _seqGetPriv_n64(seq_id);
  if (n == -1) return 0;
  if (uint32_t(n) & SEQ_PENDING_BIT) {
    // A pending id is valid while its crossfade is still stored.
    return u8(seq_instance(uint32_t(n) & ~SEQ_PENDING_BIT) + SI_CROSSFADE_PENDING) ? 1 : 0;
  }
  return 1;
}

void sndSeqAssignVolGroup2Track(uint32_t seq_id, uint32_t track, uint32_t volume_group) {
  if (!active()) return;
  const uint32_t instance = playing_instance(seq_id);
  if (!instance || track >= SEQ_TRACKS) return;
  put<uint8_t>(instance + SI_TRACK_GROUPS + track, uint8_t(volume_group));
  synthSetMusicVolumeType(volume_group, VGT_SONG_TRACK);
}
}
