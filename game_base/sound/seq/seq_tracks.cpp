// Tracks walk their pattern lists: each due entry starts a pattern on the
// track's player, loops back to an earlier entry, or ends the track.
#include "seq_guest.h"
#include "snd_input.h"

using namespace seqmem;

namespace {

// Loop jumps one track may take in one frame. After a jump the track's time
// is the loop start again, so a list whose loops lead only to due loop
// entries would jump for ever; real songs take one jump a frame.
constexpr uint32_t kMaxJumpsPerFrame = 16;

// The track's player starts the pattern of pattern-list entry `entry`.
void start_pattern(uint32_t inst, uint32_t t, uint32_t entry, uint32_t pattern_number) {
  const uint32_t song = f32(inst, SI_SONG);
  const uint32_t pattern = song + rd32(song + rd32(song + SONG_PATTERN_TABLE) + 4 * pattern_number);
  const uint32_t bend = rd32(pattern + PAT_BEND_STREAM), mod = rd32(pattern + PAT_MOD_STREAM);
  const uint32_t channel = rd8(song + rd32(song + SONG_CHANNEL_MAP) + t);
  if (broken()) return;
  if (channel >= SEQ_CHANNELS) {
    mark_broken(SEQ_BAD_CHANNEL);
    return;
  }
  const uint32_t p = inst + SI_PLAYERS + t * PP_BYTES;
  set32(p, PP_FRACTION, 0);
  set32(p, PP_TIME, 0);
  set32(p, PP_EVENT_TIME, 0);
  set32(p, PP_NEXT_EVENT, pattern + PAT_EVENTS);
  set32(p, PP_BEND_STREAM, bend ? song + bend : 0);
  set32(p, PP_MOD_STREAM, mod ? song + mod : 0);
  put<uint16_t>(p + PP_BEND_VALUE, 8192);
  put<uint16_t>(p + PP_MOD_VALUE, 0);
  set32(p, PP_BEND_TIME, 0);
  set32(p, PP_MOD_TIME, 0);
  put<uint8_t>(p + PP_CHANNEL, uint8_t(channel));
  put<uint8_t>(p + PP_KEY_OFFSET, uint8_t(rd8(entry + PLE_KEY_OFFSET)));
  put<uint8_t>(p + PP_VELOCITY_OFFSET, uint8_t(rd8(entry + PLE_VELOCITY_OFFSET)));
  put<uint8_t>(p + PP_TRACK, uint8_t(t));

  const uint32_t program = rd8(entry + PLE_PROGRAM), volume = rd8(entry + PLE_VOLUME);
  if (program != PLE_NONE) DoTrackPrgChange_n64(inst, program, channel);
  if (volume != PLE_NONE) inpSetMidiCtrl(INP_CTRL_VOLUME, channel, cur_index(), volume);
}

}  // namespace

extern "C" {

void seqHandleTracks(void) {
  const uint32_t inst = cur();
  bool rewound = false;
  for (uint32_t t = 0; t < SEQ_TRACKS && !broken(); ++t) {
    const uint32_t trk = inst + SI_TRACKS + t * TRK_BYTES;
    uint32_t entry = f32(trk, TRK_CURRENT);
    uint32_t jumps = 0;
    while (entry && !broken()) {
      const uint32_t start = rd32(entry + PLE_TIME);
      const uint32_t pattern = rd16(entry + PLE_PATTERN);
      if (broken()) break;
      if (uint32_t(f32(trk, TRK_TIME) + f32(inst, SI_LOOKAHEAD)) < start) {
        advance(trk + TRK_TIME, trk + TRK_FRACTION);
        break;
      }
      if (pattern == PLE_LOOP) {
        if (u8(inst + SI_LOOP_OFF)) {
          entry = 0;
          break;
        }
        if (++jumps > kMaxJumpsPerFrame) {
          mark_broken(SEQ_BAD_LOOP);
          break;
        }
        const uint32_t loop_start = rd32(f32(inst, SI_SONG) + SONG_LOOP_START);
        entry = f32(trk, TRK_FIRST) + PLE_BYTES * rd16(entry + PLE_LOOP_INDEX);
        set32(trk, TRK_TIME, loop_start);
        set32(trk, TRK_FRACTION, 0);
        if (!rewound) {
          rewound = true;
          seqRewindMTrack(loop_start);
          put<uint16_t>(inst + SI_LOOP_COUNT, uint16_t(u16(inst + SI_LOOP_COUNT) + 1));
        }
      } else if (pattern == PLE_END) {
        entry = 0;
      } else {
        start_pattern(inst, t, entry, pattern);
        entry += PLE_BYTES;
      }
    }
    set32(trk, TRK_CURRENT, entry);
  }
}

}  // extern "C"
