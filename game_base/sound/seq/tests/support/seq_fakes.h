// Capture fakes of what the sequencer calls: note starts and key-offs with
// the frame they happened in, fades, tempos, controllers, killed sounds and
// song starts through the public layer.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace seqtest {

struct NoteOn {
  int frame;
  uint32_t program, key, velocity, pan, channel, set, step, track, group;
  int32_t priority_offset;
  uint32_t studio, voice;
};
struct KeyOff {
  int frame;
  uint32_t voice;
};
struct Fade {
  uint32_t volume, time_ms, group, end_action, id;
  bool operator==(const Fade&) const = default;
};
struct Ctrl {
  int frame;
  uint32_t ctrl, channel, set, value;
  bool operator==(const Ctrl&) const = default;
};
struct Bpm {
  int frame;
  uint32_t bpm, set;
  bool operator==(const Bpm&) const = default;
};
struct SongStart {
  uint32_t group, song, data, params, studio;
  bool bracketed;
};

struct Trace {
  int frame = 0;  // the frame being run
  std::vector<NoteOn> on;
  std::vector<KeyOff> off;
  std::vector<Fade> fades;
  std::vector<Ctrl> ctrls;
  std::vector<Bpm> bpms;
  std::vector<uint32_t> killed;
  std::vector<std::pair<uint32_t, uint32_t>> group_types;  // group, type
  std::vector<SongStart> song_starts;
  std::set<uint32_t> live;         // sounds still sounding
  bool ends_at_key_off = true;     // a keyed-off sound ends at once
  bool start_fails = false;
  bool fading = false;             // synthIsFadeOutActive
  uint32_t next_voice = 100;
  int irq_depth = 0, irq_calls = 0;
  // What a song start through the public layer does (default: -1).
  std::function<uint32_t(const SongStart&)> play;
};

Trace& trace();

}  // namespace seqtest
