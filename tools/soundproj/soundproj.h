// A builder of the sound system's data for synthetic cartridges: the sound
// project (groups with their id lists, effect, program and song tables), the
// pool (macros, curves and envelope tables, keymaps, layers), the sample
// directory with its sample bank, songs and the stream table. Every writer
// produces either the cartridge's byte order (for the cartridge builder) or
// the host order the game sees after reading it (for tests that write the
// data straight into guest memory).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sound_bytes.h"

namespace soundproj {

// ---- Project -------------------------------------------------------------

// An id list: single ids and inclusive ranges, ended by 0xFFFF when written.
struct IdList {
  std::vector<uint16_t> values;
  IdList& add(uint16_t id) { return values.push_back(id), *this; }
  // Ids first..last (first below 0x4000).
  IdList& add_range(uint16_t first, uint16_t last) {
    values.push_back(uint16_t(0x8000u | first));
    values.push_back(last);
    return *this;
  }
};

struct FxEntry {
  uint16_t id = 0, object = 0;
  uint8_t limit = 1, priority = 0x40, volume = 127, pan = 64, key = 60, volume_group = 31;
};

struct Program {
  uint16_t object = 0;
  uint8_t priority = 0x40, limit = 8, number = 0;
};

struct SongEntry {
  uint16_t id = 0;
  // Per channel: program, volume (7), pan (10), reverb send (91), controller 93.
  std::array<std::array<uint8_t, 5>, 16> channels{};
  SongEntry() {
    for (auto& c : channels) c = {0, 127, 64, 0, 0};
  }
};

enum class GroupType : uint16_t { song = 0, fx = 1 };

struct Group {
  uint16_t id = 0;
  GroupType type = GroupType::fx;
  IdList macros, samples, tables, keymaps, layers;
  std::vector<FxEntry> effects;           // effect group
  std::vector<Program> programs, drums;   // song group
  std::vector<SongEntry> songs;           // song group
};

struct Project {
  std::vector<Group> groups;
};

// The project resource: group records chained in order, then their lists
// and tables (effect tables sorted by id).
std::vector<uint8_t> write_project(const Project& project, Order order);

// ---- Pool ----------------------------------------------------------------

struct MacroCommand {
  uint32_t w0 = 0, w1 = 0;
};

struct Macro {
  uint16_t id = 0;
  std::vector<MacroCommand> commands;
};

struct Table {
  uint16_t id = 0;
  std::vector<uint8_t> curve;          // 128 bytes: a volume curve
  std::array<uint16_t, 4> adsr{};      // otherwise an envelope table (attack ms, decay ms, sustain, release ms)
  bool is_curve() const { return !curve.empty(); }
};

struct KeymapEntry {
  uint16_t object = 0xFFFF;  // macro or layer id (0xFFFF: nothing)
  int8_t transpose = 0;
  uint8_t pan = 64;
  int16_t priority = 0;
};

struct Keymap {
  uint16_t id = 0;  // 0-0x3FFF: entered as 0x4000 + id
  std::array<KeymapEntry, 128> keys{};
};

struct LayerRecord {
  uint16_t macro = 0;
  uint8_t key_low = 0, key_high = 127;
  int8_t transpose = 0;
  uint8_t volume = 127;
  int16_t priority = 0;
  uint8_t pan = 64;
};

struct Layer {
  uint16_t id = 0;  // 0-0x3FFF: entered as 0x8000 + id
  std::vector<LayerRecord> records;
};

struct Pool {
  std::vector<Macro> macros;
  std::vector<Table> tables;
  std::vector<Keymap> keymaps;
  std::vector<Layer> layers;
};

std::vector<uint8_t> write_pool(const Pool& pool, Order order);

// ---- Samples -------------------------------------------------------------

enum class SampleFormat : uint8_t { pcm16 = 0, adpcm = 3 };

struct Sample {
  uint16_t id = 0;
  uint32_t rate = 22050;
  uint8_t base_key = 60;
  SampleFormat format = SampleFormat::pcm16;
  std::vector<int16_t> pcm;
  uint32_t loop_start = 0, loop_length = 0;  // loop length 0: no loop
};

struct SampleSet {
  std::vector<uint8_t> directory;  // 28-byte entries sorted by id, then the end entry
  std::vector<uint8_t> bank;       // each sample 16-byte aligned
  std::vector<uint32_t> offsets;   // where each sample (in the order given) lies in the bank
};

// PCM16 samples in the bank follow the order asked (the cartridge's order is
// most significant byte first; the runtime brings them to host order when
// their directory is registered); ADPCM samples are encoded with the default
// coefficient book, written before their frames.
SampleSet write_samples(const std::vector<Sample>& samples, Order order);

// A sine of `hz` at `rate` for `count` samples, amplitude `amplitude`.
std::vector<int16_t> sine_samples(double hz, uint32_t rate, uint32_t count, int16_t amplitude);

// ---- Songs ---------------------------------------------------------------

struct Event {
  enum Kind : uint8_t { note, program, control, pattern_control, nothing } kind = note;
  uint16_t delta = 0;     // ticks since the previous event of the pattern
  uint8_t key = 60, velocity = 100;
  uint16_t duration = 0;  // note
  uint8_t value = 0;      // program, controller or controller-130 value
  uint8_t controller = 0; // controller number (0-127)
};

// A pitch-bend or modulation stream event: a delta in ticks and a change.
struct StreamEvent {
  uint16_t delta = 0;
  int16_t change = 0;
};

struct Pattern {
  std::vector<Event> events;
  std::vector<StreamEvent> bend, modulation;  // empty: no stream
};

struct PatternListEntry {
  uint32_t time = 0;
  uint16_t pattern = 0;  // 0xFFFF ends the track, 0xFFFE loops to loop_index
  uint8_t program = 255, volume = 255;
  int8_t key_offset = 0, velocity_offset = 0;
  uint16_t loop_index = 0;
  static PatternListEntry end() { return {0, 0xFFFF}; }
  static PatternListEntry loop(uint16_t index, uint32_t time = 0) {
    PatternListEntry e{time, 0xFFFE};
    e.loop_index = index;
    return e;
  }
};

struct Song {
  uint32_t bpm = 120, loop_start = 0;
  // Per track its pattern list (empty: track not used); an end entry is added
  // when the last is neither an end nor a loop.
  std::array<std::vector<PatternListEntry>, 38> tracks{};
  std::array<uint8_t, 38> channels{};
  std::vector<Pattern> patterns;
  std::vector<std::pair<uint32_t, uint32_t>> tempo;  // {tick, bpm}; empty: no tempo table
};

std::vector<uint8_t> write_song(const Song& song, Order order);
// The bytes of a pitch-bend (signed one-byte changes) or modulation stream.
std::vector<uint8_t> encode_stream(const std::vector<StreamEvent>& events, bool bend);

// ---- Stream table --------------------------------------------------------

struct StreamEntry {
  uint32_t offset = 0;  // of the recording from the data base (24 bits)
  bool rate_16k = false;
};

std::vector<uint8_t> write_stream_table(const std::vector<StreamEntry>& entries, Order order);

// ---- Macro assembler -----------------------------------------------------

// Assembles one command per line: a mnemonic and its fields, positional in
// the command's order or as name=value; numbers in decimal or 0x hex;
// '#' starts a comment. False with "line N: reason" for an unknown command,
// field or a value that does not fit.
bool assemble_macro(const std::string& text, std::vector<MacroCommand>* out, std::string* error);

// The assembler's commands, for listings and tests.
struct MacroOp {
  const char* name;
  uint8_t opcode;
  std::vector<std::pair<const char*, const char*>> fields;  // {name, slot}: b1..b7, h1..h3, id, w1, k
};
const std::vector<MacroOp>& macro_ops();

}  // namespace soundproj
