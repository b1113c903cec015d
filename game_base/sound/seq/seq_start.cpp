// The sequencer's start and a song's start on a free instance.
#include <cstdio>
#include <cstdlib>

#include "heap.h"
#include "seq_guest.h"
#include "snd_input.h"
#include "synth.h"

using namespace seqmem;

namespace {

// Clears whole 32-bit words, so `length` must be a multiple of 4; a length of 6 would clear 8
// bytes.
void zero(uint32_t addr, uint32_t length) {
  for (uint32_t o = 0; o < length; o += 4) put<uint32_t>(addr + o, 0);
}

// What a song's start needs of its data: the header and the tables it names.
// A song that fails is reported and not started.
uint8_t check_song(uint32_t song) {
  // The header comes first because every later check reads its offsets from there.
  if (!song_span(song, song, SONG_HEADER_BYTES)) return SEQ_BAD_RANGE;
  const uint32_t tracks = song + u32(song + SONG_TRACK_TABLE), channels = song + u32(song + SONG_CHANNEL_MAP);
  if (!song_span(song, tracks, SEQ_TRACKS * 4) || !song_span(song, channels, SEQ_TRACKS)) return SEQ_BAD_RANGE;
  const uint32_t tempo = u32(song + SONG_TEMPO_TABLE);
  // Only the first tempo entry is checked here; an offset of 0 means the song has no table and
  // passes.
  if (tempo && !song_span(song, song + tempo, TEMPO_BYTES)) return SEQ_BAD_RANGE;
  if (u32(song + SONG_BPM) == 0) return SEQ_BAD_TEMPO;
  // A track with pattern-list offset 0 is unused, so its channel byte may hold anything.
  for (uint32_t t = 0; t < SEQ_TRACKS; ++t)
    if (u32(tracks + 4 * t) && u8(channels + t) >= SEQ_CHANNELS) return SEQ_BAD_CHANNEL;
  return SEQ_BAD_NONE;
}

// Sets a group's volume to 0 at once, then fades it to `volume`.
void fade_in(uint32_t group, uint32_t volume, uint32_t time_ms) {
  synthVolume(0, 0, group, 0, 0);
  synthVolume(volume, time_ms, group, 0, 0);
}

}  // namespace

extern "C" {

// Needs the block address that seqInit stores and does not check `n`; instance 2 lies 2 * 2608 =
// 5216 bytes into the block.
uint32_t seq_instance(uint32_t n) { return u32(SEQ_BLOCK) + SEQ_BLOCK_INSTANCES + n * SI_BYTES; }

void seqInit(void) {
  // A repeated call reuses the block, since the allocation is persistent, and resets its contents.
  if (!u32(SEQ_BLOCK)) {
    const uint32_t block = heap_alloc(SEQ_BLOCK_BYTES, HEAP_ALLOC_PERSISTENT);
    if (!block) {
      std::fprintf(stderr, "[yelmo] no memory for the sequencer's instances and notes (%u bytes)\n",
                   unsigned(SEQ_BLOCK_BYTES));
      std::abort();
    }
    put<uint32_t>(SEQ_BLOCK, block);
  }
  // Must precede the loop and the note pool rebuild: both write into this block, and a zeroed
  // SI_FREE would read as "in use".
  zero(u32(SEQ_BLOCK), SEQ_BLOCK_BYTES);
  for (uint32_t n = 0; n < SEQ_INSTANCES; ++n) {
    put<uint8_t>(seq_instance(n) + SI_PLAYING, 0);
    put<uint8_t>(seq_instance(n) + SI_FREE, 1);
    put<uint8_t>(SEQ_BROKEN + n, SEQ_BAD_NONE);
  }
  _seqClearNotes_n64();
  put<uint32_t>(SEQ_NEXT_ID, 0);
  put<uint32_t>(SEQ_BAD_REPORTED, 0);
  set_current(0);
}

uint32_t seqStartPlay(uint32_t programTable, uint32_t drumTable, uint32_t songEntry, uint32_t songData,
                      uint32_t playParams, uint32_t studio) {
  if (!u32(SEQ_BLOCK)) return SEQ_NO_ID;
  // The lowest free number wins, and `n` then also selects the controller set, the song group and
  // the SEQ_BROKEN cell.
  uint32_t n = 0;
  while (n < SEQ_INSTANCES && !u8(seq_instance(n) + SI_FREE)) ++n;
  if (n == SEQ_INSTANCES) return SEQ_NO_ID;
  // Checked before the instance is written, so a rejected song leaves it free and unchanged.
  if (const uint8_t why = check_song(songData)) {
    report_broken(songData, why);
    return SEQ_NO_ID;
  }
  const uint32_t inst = seq_instance(n);
  put<uint8_t>(SEQ_BROKEN + n, SEQ_BAD_NONE);

  set32(inst, SI_PROGRAM_TABLE, programTable);
  set32(inst, SI_DRUM_TABLE, drumTable);
  set32(inst, SI_SONG, songData);
  // Both translations must exist before the DoPrgChange_n64 calls below look programs up in them.
  // A table address of 0 gives 255 throughout, so those lookups select nothing.
  BuildTransTab_n64(inst + SI_TRANS, programTable);
  BuildTransTab_n64(inst + SI_DRUM_TRANS, drumTable);
  put<uint8_t>(inst + SI_CROSSFADE_PENDING, 0);
  put<uint8_t>(inst + SI_STUDIO, uint8_t(studio));

  const uint8_t group = uint8_t(SEQ_SONG_GROUP_BASE + n);
  put<uint8_t>(inst + SI_SONG_GROUP, group);
  // The default for every track; the pairs below override single tracks.
  for (uint32_t t = 0; t < SEQ_TRACKS; ++t) put<uint8_t>(inst + SI_TRACK_GROUPS + t, group);

  // An absent or unreadable record yields flags 0, which keeps each later read of `playParams`
  // from happening.
  const uint8_t flags = playParams && guest_span(playParams, PLAY_BYTES) ? u8(playParams + PLAY_FLAGS) : 0;
  set32(inst, SI_ENABLE, flags & PLAYF_MASKS ? u32(playParams + PLAY_MASK0) : 0xFFFFFFFFu);
  set32(inst, SI_ENABLE + 4, flags & PLAYF_MASKS ? u32(playParams + PLAY_MASK1) : 0xFFFFFFFFu);
  put<uint16_t>(inst + SI_SPEED, flags & PLAYF_SPEED ? u16(playParams + PLAY_SPEED) : 256);
  if (flags & PLAYF_TRACK_GROUPS) {
    const uint32_t pairs = u32(playParams + PLAY_PAIRS);
    for (uint32_t i = 0, count = u8(playParams + PLAY_PAIR_COUNT); i < count; ++i) {
      // An unreadable pair ends the list, but the pairs already applied stay.
      if (!guest_span(pairs + 2 * i, 2)) break;
      const uint32_t track = u8(pairs + 2 * i), track_group = u8(pairs + 2 * i + 1);
      if (track >= SEQ_TRACKS) continue;  // a track the song cannot have
      put<uint8_t>(inst + SI_TRACK_GROUPS + track, uint8_t(track_group));
      synthSetMusicVolumeType(track_group, VGT_SONG);
    }
  }
  if (flags & PLAYF_VOLUME) {
    const uint32_t volume = u8(playParams + PLAY_VOLUME), time_ms = u16(playParams + PLAY_FADE_MS);
    fade_in(group, volume, time_ms);
    // Groups assigned through the track pairs fade in only if they are listed here too.
    const uint32_t groups = u32(playParams + PLAY_GROUPS);
    for (uint32_t i = 0, count = u8(playParams + PLAY_GROUP_COUNT); i < count; ++i) {
      if (!guest_span(groups + i, 1)) break;
      fade_in(u8(groups + i), volume, time_ms);
    }
  }

  const uint32_t bpm = u32(songData + SONG_BPM);
  set32(inst, SI_BPM, bpm);
  synthSetBpm(bpm, n);
  const uint32_t tempo = u32(songData + SONG_TEMPO_TABLE);
  // The offset becomes an address, but 0 stays 0 so that "no table" remains recognisable.
  set32(inst, SI_TEMPO_TABLE, tempo ? songData + tempo : 0);
  set32(inst, SI_TEMPO_ENTRY, tempo ? songData + tempo : 0);
  set32(inst, SI_TEMPO_CLOCK, 0);
  set32(inst, SI_TEMPO_FRACTION, 0);
  // A new song starts from a still clock, not the last song's frame length.
  set32(inst, SI_TICKS, 0);
  set32(inst, SI_TICK_FRACTION, 0);
  set32(inst, SI_LOOKAHEAD, 0);
  put<uint8_t>(inst + SI_LOOP_OFF, 0);

  for (uint32_t t = 0; t < SEQ_TRACKS; ++t) put<uint8_t>(SYNTH_TRACK_VOLUMES + t, 127);
  const uint32_t track_table = songData + u32(songData + SONG_TRACK_TABLE);
  for (uint32_t t = 0; t < SEQ_TRACKS; ++t) {
    const uint32_t offset = u32(track_table + 4 * t), trk = inst + SI_TRACKS + t * TRK_BYTES;
    // An unused track keeps 0 here, and seqHandleTracks passes over a track whose current entry is
    // 0.
    set32(trk, TRK_FIRST, offset ? songData + offset : 0);
    set32(trk, TRK_CURRENT, offset ? songData + offset : 0);
    set32(trk, TRK_FRACTION, 0);
    set32(trk, TRK_TIME, 0);
    // A zeroed player has no next event, which counts as an ended pattern until start_pattern
    // fills it in.
    zero(inst + SI_PLAYERS + t * PP_BYTES, PP_BYTES);
  }

  _seqResetNotes_n64(inst);
  for (uint32_t ch = 0; ch < SEQ_CHANNELS; ++ch) {
    // The reset has to come before the song entry's controller values, or it would wipe them.
    inpResetMidiCtrl(ch, n);
    // Stays -1 if the song entry is missing or its program has no table entry.
    set32(inst, SI_CHANNEL_PROGRAM + 4 * ch, SEQ_NO_ID);
  }
  if (songEntry && guest_span(songEntry, SONGE_BYTES)) {
    for (uint32_t ch = 0; ch < SEQ_CHANNELS; ++ch) {
      // Channel 15 starts at 4 + 15 * 5 = 79 and ends at 84, so the one span check above covers
      // all channels.
      const uint32_t e = songEntry + SONGE_CHANNELS + ch * SONGE_CHANNEL_BYTES;
      DoPrgChange_n64(inst, u8(e + SONGE_PROGRAM), ch);
      inpSetMidiCtrl(INP_CTRL_VOLUME, ch, n, u8(e + SONGE_VOLUME));
      inpSetMidiCtrl(INP_CTRL_PAN, ch, n, u8(e + SONGE_PAN));
      inpSetMidiCtrl(INP_CTRL_AUX_SEND, ch, n, u8(e + SONGE_REVERB));
      inpSetMidiCtrl(93, ch, n, u8(e + SONGE_CTRL93));
    }
  }

  put<uint16_t>(inst + SI_LOOP_COUNT, 0);
  // A paused start still occupies the instance; only the playing flag differs.
  put<uint8_t>(inst + SI_PLAYING, flags & PLAYF_PAUSED ? 0 : 1);
  // Taken while the instance still counts as free, so the id left by its previous song is not
  // among those in use. Clearing SI_FREE last claims the instance once it is fully set up.
  const uint32_t id = _GetPublicId_n64(inst);
  put<uint8_t>(inst + SI_FREE, 0);
  return id;
}

}  // extern "C"
