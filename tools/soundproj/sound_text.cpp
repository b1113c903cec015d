/*
 * Reads a line-based description into a Description. The reader takes one line at a time and is in
 * one of three states: inside a macro, inside song data, or at the top level, where lines for the
 * current group are also accepted. Macro bodies are gathered as text and assembled when the macro
 * closes. Reading stops at the first error, which leaves a numbered message and whatever had been
 * added so far.
 */
#include "sound_text.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace soundproj {

namespace {

struct Line {
  std::vector<std::string> words;              // positional
  std::map<std::string, std::string> named;    // name=value
};

// Splits at the first '=' of a word, so "a=b=c" is the name a with the value "b=c". A name given
// twice keeps its last value. Named fields may stand anywhere, since they don't count as
// positional words.
Line split(const std::string& text) {
  Line l;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    const size_t eq = w.find('=');
    if (eq == std::string::npos)
      l.words.push_back(w);
    else
      l.named[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return l;
}

// Like parse_number in the assembler, but *v may be overwritten even when the result is false.
bool number(const std::string& s, long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtoll(s.c_str(), &end, 0);
  return !*end;
}

// Holds borrowed pointers, so the description and the error string must outlive it. The error
// string also serves as a flag: text in it means that a failure has been reported, so it must be
// empty before the first line.
class Reader {
 public:
  Reader(Description* d, std::string* error) : d_(d), error_(error) {}

  bool line(int number_, const std::string& raw);
  // Catches a block still open when the text ends, which no single line can show.
  bool finish() {
    if (in_macro_) return fail("macro without endmacro");
    if (song_ >= 0) return fail("songdata without endsong");
    return true;
  }

 private:
  // Returns false so that callers can report and return at once. A later call replaces the earlier
  // message.
  bool fail(const std::string& why) {
    *error_ = "line " + std::to_string(n_) + ": " + why;
    return false;
  }
  // Positional word i as a number in [lo, hi].
  bool num(const Line& l, size_t i, long long lo, long long hi, long long* v) {
    // Word 0 is the command itself, so fields start at 1.
    if (i >= l.words.size()) return fail("'" + l.words[0] + "' needs more fields");
    if (!number(l.words[i], v) || *v < lo || *v > hi) return fail("bad value '" + l.words[i] + "'");
    return true;
  }
  // Named field as a number in [lo, hi], `*v` kept when absent.
  template <class T>
  bool opt(const Line& l, const char* name, long long lo, long long hi, T* v) {
    auto it = l.named.find(name);
    if (it == l.named.end()) return true;
    // Parsed into a local first so that a bad value leaves the caller's default in place. The
    // bounds must fit T, since the cast below does not check.
    long long x = 0;
    if (!number(it->second, &x) || x < lo || x > hi) return fail("bad value for " + std::string(name));
    *v = T(x);
    return true;
  }
  bool ids(const Line& l, IdList* list);
  bool group_line(const Line& l);
  bool song_line(const Line& l);

  Description* d_;
  std::string* error_;
  int n_ = 0;
  bool in_macro_ = false;
  // The body of the open macro, without its "macro" and "endmacro" lines.
  std::string macro_text_;
  // Indices, not pointers: the vectors grow as lines are read.
  long group_ = -1, song_ = -1, pattern_ = -1;
  // Valid only after a group line has set group_; line() checks this before it calls group_line.
  Group& group() { return d_->project.groups[group_]; }
  Song& song() { return d_->songs[song_].second; }
};

// Takes single ids and ranges such as "3-7", both ends included. Ids before a bad word stay in the
// list. A negative id like "-5" has its dash at position 0, so it reads as a range with an empty
// start and is refused.
bool Reader::ids(const Line& l, IdList* list) {
  for (size_t i = 1; i < l.words.size(); ++i) {
    const std::string& w = l.words[i];
    const size_t dash = w.find('-');
    long long a = 0, b = 0;
    if (dash == std::string::npos) {
      if (!number(w, &a) || a < 0 || a > 0x7FFF) return fail("bad id '" + w + "'");
      list->add(uint16_t(a));
    } else {
      if (!number(w.substr(0, dash), &a) || !number(w.substr(dash + 1), &b) || a < 0 || a > 0x3FFF || b < a ||
          b > 0x7FFF)
        return fail("bad id range '" + w + "'");
      list->add_range(uint16_t(a), uint16_t(b));
    }
  }
  return true;
}

// False means either a reported error or a keyword that is not a group line; the caller tells them
// apart by whether the error string is empty.
bool Reader::group_line(const Line& l) {
  const std::string& k = l.words[0];
  Group& g = group();
  if (k == "macros") return ids(l, &g.macros);
  if (k == "samples") return ids(l, &g.samples);
  if (k == "tables") return ids(l, &g.tables);
  if (k == "keymaps") return ids(l, &g.keymaps);
  if (k == "layers") return ids(l, &g.layers);
  long long a = 0, b = 0;
  if (k == "fx") {
    if (!num(l, 1, 0, 0xFFFF, &a) || !num(l, 2, 0, 0xFFFF, &b)) return false;
    FxEntry e;
    e.id = uint16_t(a);
    e.object = uint16_t(b);
    if (!opt(l, "limit", 0, 255, &e.limit) || !opt(l, "priority", 0, 255, &e.priority) ||
        !opt(l, "volume", 0, 255, &e.volume) || !opt(l, "pan", 0, 255, &e.pan) || !opt(l, "key", 0, 127, &e.key))
      return false;
    g.effects.push_back(e);
    return true;
  }
  if (k == "program" || k == "drum") {
    // Stops at 254 because write_programs closes its list with 255.
    if (!num(l, 1, 0, 254, &a) || !num(l, 2, 0, 0xFFFF, &b)) return false;
    Program p;
    p.number = uint8_t(a);
    p.object = uint16_t(b);
    if (!opt(l, "priority", 0, 255, &p.priority) || !opt(l, "limit", 0, 255, &p.limit)) return false;
    (k == "program" ? g.programs : g.drums).push_back(p);
    return true;
  }
  if (k == "song") {
    // 0xFFFF is the end mark of the song list, so it can't be an id.
    if (!num(l, 1, 0, 0xFFFE, &a)) return false;
    SongEntry e;
    e.id = uint16_t(a);
    // "ch3=1,2" sets the first two of the five bytes of channel 3 and leaves the rest at their
    // defaults; values after the fifth are not read. Unlike on other lines, an unknown name is an
    // error here.
    for (const auto& [name, value] : l.named) {
      long long c = 0;
      if (name.rfind("ch", 0) != 0 || !number(name.substr(2), &c) || c < 0 || c > 15) return fail("bad field " + name);
      std::istringstream parts(value);
      std::string part;
      for (int i = 0; i < 5 && std::getline(parts, part, ','); ++i) {
        long long v = 0;
        if (!number(part, &v) || v < 0 || v > 255) return fail("bad value for " + name);
        e.channels[c][i] = uint8_t(v);
      }
    }
    g.songs.push_back(e);
    return true;
  }
  return false;
}

// Uses the same convention as group_line: false with an empty error string means an unknown
// keyword.
bool Reader::song_line(const Line& l) {
  const std::string& k = l.words[0];
  Song& s = song();
  long long a = 0, b = 0, c = 0, e = 0;
  if (k == "channel") {
    if (!num(l, 1, 0, 37, &a) || !num(l, 2, 0, 15, &b)) return false;
    s.channels[a] = uint8_t(b);
    return true;
  }
  if (k == "pattern") {
    if (!num(l, 1, 0, 0xFFFD, &a)) return false;
    // Patterns may come in any order: "pattern 5" in an empty song creates 0 to 5, and the ones
    // never filled are written as empty patterns. Naming a pattern again adds to its events. The
    // limit of 0xFFFD leaves out the two values that mark a loop and the end in a track list.
    if (s.patterns.size() <= size_t(a)) s.patterns.resize(a + 1);
    pattern_ = long(a);
    return true;
  }
  if (k == "note" || k == "program" || k == "ctrl") {
    if (pattern_ < 0) return fail("'" + k + "' before any pattern");
    Event ev;
    if (!num(l, 1, 0, 0xFFFF, &a)) return false;
    ev.delta = uint16_t(a);
    if (k == "note") {
      if (!num(l, 2, 0, 127, &b) || !num(l, 3, 1, 127, &c) || !num(l, 4, 0, 0xFFFF, &e)) return false;
      ev.key = uint8_t(b), ev.velocity = uint8_t(c), ev.duration = uint16_t(e);
    } else if (k == "program") {
      if (!num(l, 2, 0, 127, &b)) return false;
      ev.kind = Event::program, ev.value = uint8_t(b);
    } else {
      if (!num(l, 2, 0, 127, &b) || !num(l, 3, 0, 127, &c)) return false;
      ev.kind = Event::control, ev.controller = uint8_t(b), ev.value = uint8_t(c);
    }
    s.patterns[pattern_].events.push_back(ev);
    return true;
  }
  if (k == "play") {
    // Entries are kept in the order of the lines; nothing here sorts them by time.
    if (!num(l, 1, 0, 37, &a) || !num(l, 2, 0, 0xFFFFFFFE, &b) || !num(l, 3, 0, 0xFFFD, &c)) return false;
    PatternListEntry p{uint32_t(b), uint16_t(c)};
    if (!opt(l, "program", 0, 255, &p.program) || !opt(l, "volume", 0, 255, &p.volume) ||
        !opt(l, "key", -128, 127, &p.key_offset) || !opt(l, "velocity", -128, 127, &p.velocity_offset))
      return false;
    s.tracks[a].push_back(p);
    return true;
  }
  if (k == "loop") {
    if (!num(l, 1, 0, 37, &a) || !num(l, 2, 0, 0xFFFF, &b)) return false;
    // The time is optional and stays 0 when left out.
    if (l.words.size() > 3 && !num(l, 3, 0, 0xFFFFFFFE, &c)) return false;
    s.tracks[a].push_back(PatternListEntry::loop(uint16_t(b), uint32_t(c)));
    return true;
  }
  if (k == "tempo") {
    // A time of 0xFFFFFFFF would read as the end of the tempo list, so it is refused.
    if (!num(l, 1, 0, 0xFFFFFFFE, &a) || !num(l, 2, 0, 0xFFFFFFFF, &b)) return false;
    s.tempo.push_back({uint32_t(a), uint32_t(b)});
    return true;
  }
  return false;
}

// Handles one line according to the current state. The macro state has to come first, since its
// lines belong to the assembler and may use words that mean something else here.
bool Reader::line(int number_, const std::string& raw) {
  n_ = number_;
  std::string text = raw;
  if (in_macro_) {
    // "endmacro" must be the only positional word; with a comment after it, the line counts as
    // macro text.
    if (split(text).words == std::vector<std::string>{"endmacro"}) {
      in_macro_ = false;
      std::string asm_error;
      // The macro being closed is the last in the pool, as nothing else is added while one is
      // open. An error carries two numbers: the outer one is the endmacro line, the inner one
      // counts from the first line of the body.
      if (!assemble_macro(macro_text_, &d_->pool.macros.back().commands, &asm_error))
        return fail("in macro " + std::to_string(d_->pool.macros.back().id) + ", " + asm_error);
      return true;
    }
    // Kept whole, with comments and blank lines, so that the assembler's line count matches the
    // body.
    macro_text_ += raw + "\n";
    return true;
  }
  if (const size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
  const Line l = split(text);
  if (l.words.empty()) return true;
  const std::string& k = l.words[0];
  long long a = 0, b = 0, c = 0;
  if (song_ >= 0) {
    if (k == "endsong") return song_ = -1, pattern_ = -1, true;
    // A message from song_line is more exact, so the general one is used only if there is none.
    return song_line(l) || (error_->empty() ? fail("unknown song line '" + k + "'") : false);
  }
  if (k == "group") {
    // The usage message here replaces the one num() may have left.
    if (!num(l, 1, 0, 0xFFFF, &a) || l.words.size() < 3 || (l.words[2] != "fx" && l.words[2] != "song"))
      return fail("group needs an id and fx or song");
    d_->project.groups.emplace_back();
    group_ = long(d_->project.groups.size()) - 1;
    group().id = uint16_t(a);
    group().type = l.words[2] == "fx" ? GroupType::fx : GroupType::song;
    return true;
  }
  if (k == "macro") {
    if (!num(l, 1, 0, 0x3FFF, &a)) return false;
    // Added before its body is read; the commands follow at endmacro.
    d_->pool.macros.push_back({uint16_t(a), {}});
    in_macro_ = true;
    macro_text_.clear();
    return true;
  }
  if (k == "curve") {
    if (!num(l, 1, 0, 0xFFFF, &a)) return false;
    Table t;
    t.id = uint16_t(a);
    if (l.words.size() == 3 && l.words[2] == "linear") {
      for (int i = 0; i < 128; ++i) t.curve.push_back(uint8_t(i));
    } else {
      // Words 2 to 129 are the 128 values of the curve, and all of them are required.
      for (size_t i = 2; i < 130; ++i) {
        if (!num(l, i, 0, 255, &b)) return false;
        t.curve.push_back(uint8_t(b));
      }
    }
    d_->pool.tables.push_back(t);
    return true;
  }
  if (k == "envelope") {
    Table t;
    if (!num(l, 1, 0, 0xFFFF, &a)) return false;
    t.id = uint16_t(a);
    for (size_t i = 0; i < 4; ++i) {
      if (!num(l, 2 + i, 0, 0xFFFF, &b)) return false;
      t.adsr[i] = uint16_t(b);
    }
    d_->pool.tables.push_back(t);
    return true;
  }
  if (k == "keymap") {
    if (!num(l, 1, 0, 0x3FFF, &a) || l.words.size() < 4) return fail("keymap needs an id, keys and an object");
    long long lo = 0, hi = 0;
    const std::string& keys = l.words[2];
    const size_t dash = keys.find('-');
    // Without a dash both ends read the same word, so "60" means 60 to 60, while "36-47" covers
    // twelve keys.
    if (!number(keys.substr(0, dash), &lo) || !number(dash == std::string::npos ? keys : keys.substr(dash + 1), &hi) ||
        lo < 0 || hi > 127 || hi < lo)
      return fail("bad keys '" + keys + "'");
    if (!num(l, 3, 0, 0xFFFF, &b)) return false;
    Keymap* map = nullptr;
    // Lines with the same id fill one keymap, and a later line replaces the keys it shares with an
    // earlier one. The pointer stays valid because the vector does not grow again before it is
    // used.
    for (Keymap& m : d_->pool.keymaps)
      if (m.id == a) map = &m;
    if (!map) {
      d_->pool.keymaps.emplace_back();
      map = &d_->pool.keymaps.back();
      map->id = uint16_t(a);
    }
    KeymapEntry e;
    e.object = uint16_t(b);
    if (!opt(l, "transpose", -128, 127, &e.transpose) || !opt(l, "pan", 0, 255, &e.pan) ||
        !opt(l, "priority", -32768, 32767, &e.priority))
      return false;
    for (long long key = lo; key <= hi; ++key) map->keys[key] = e;
    return true;
  }
  if (k == "layer") {
    if (!num(l, 1, 0, 0x3FFF, &a) || !num(l, 2, 0, 0xFFFF, &b)) return false;
    Layer* layer = nullptr;
    // Further lines with the same id add records to that layer. Records are kept even where their
    // key ranges overlap.
    for (Layer& x : d_->pool.layers)
      if (x.id == a) layer = &x;
    if (!layer) {
      d_->pool.layers.push_back({uint16_t(a), {}});
      layer = &d_->pool.layers.back();
    }
    LayerRecord r;
    r.macro = uint16_t(b);
    if (!opt(l, "low", 0, 127, &r.key_low) || !opt(l, "high", 0, 127, &r.key_high) ||
        !opt(l, "transpose", -128, 127, &r.transpose) || !opt(l, "volume", 0, 255, &r.volume) ||
        !opt(l, "priority", -32768, 32767, &r.priority) || !opt(l, "pan", 0, 255, &r.pan))
      return false;
    layer->records.push_back(r);
    return true;
  }
  if (k == "sample") {
    if (!num(l, 1, 0, 0xFFFE, &a) || l.words.size() < 3 || l.words[2] != "sine") return fail("sample ID sine HZ RATE COUNT");
    long long hz = 0;
    if (!num(l, 3, 1, 100000, &hz) || !num(l, 4, 1, 0xFFFFFF, &b) || !num(l, 5, 1, 0xFFFFFF, &c)) return false;
    Sample s;
    s.id = uint16_t(a);
    s.rate = uint32_t(b);
    int16_t amp = 16000;
    if (!opt(l, "key", 0, 127, &s.base_key) || !opt(l, "amp", 0, 32767, &amp)) return false;
    s.pcm = sine_samples(double(hz), s.rate, uint32_t(c), amp);
    // Words 0 to 5 are the fixed fields; from there on only "adpcm" is accepted.
    for (size_t i = 6; i < l.words.size(); ++i) {
      if (l.words[i] != "adpcm") return fail("unknown sample option '" + l.words[i] + "'");
      s.format = SampleFormat::adpcm;
    }
    // Written as start:length in samples, and the loop must end within the sample: with a count of
    // 1000, 100:900 fits and 101:900 does not.
    if (auto it = l.named.find("loop"); it != l.named.end()) {
      long long start = 0, length = 0;
      const size_t colon = it->second.find(':');
      if (colon == std::string::npos || !number(it->second.substr(0, colon), &start) ||
          !number(it->second.substr(colon + 1), &length) || start < 0 || length < 0 || start + length > c)
        return fail("bad loop '" + it->second + "'");
      s.loop_start = uint32_t(start);
      s.loop_length = uint32_t(length);
    }
    d_->samples.push_back(s);
    return true;
  }
  if (k == "stream") {
    if (!num(l, 1, 0, 0xFFFFFF, &a)) return false;
    d_->streams.push_back({uint32_t(a), l.words.size() > 2 && l.words[2] == "16k"});
    return true;
  }
  if (k == "songdata") {
    if (l.words.size() < 2) return fail("songdata needs a name");
    d_->songs.push_back({l.words[1], Song()});
    // Set before the options are read, since song() goes through this index.
    song_ = long(d_->songs.size()) - 1;
    if (!opt(l, "bpm", 0, 0xFFFFFFFF, &song().bpm) || !opt(l, "loop", 0, 0xFFFFFFFF, &song().loop_start))
      return false;
    return true;
  }
  // Tried last, so the top-level keywords win over group lines. The group stays current across
  // macros, tables and samples until another group line.
  if (group_ >= 0 && group_line(l)) return true;
  // Keeps the exact message when the group line was known but had a bad field.
  if (!error_->empty()) return false;
  return fail("unknown line '" + k + "'");
}

}  // namespace

// Clears only the error; anything already in *out stays and is added to. Lines count from 1.
bool parse_description(const std::string& text, Description* out, std::string* error) {
  error->clear();
  Reader r(out, error);
  std::istringstream lines(text);
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n)
    if (!r.line(n, line)) return false;
  return r.finish();
}

}  // namespace soundproj
