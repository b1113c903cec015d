// The macro assembler: one command per line, fields placed into the two
// command words by their slot.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "soundproj.h"

namespace soundproj {

namespace {

// Where a slot's value lies: word, lowest bit, width in bits. "c34" is the
// 16-bit curve id split over b3 (low byte) and b4 (high byte).
struct Slot {
  const char* name;
  // A word of -1 marks the split slot, which place() handles as two byte writes; 0 and 1 pick w0
  // and w1.
  int word, shift, bits;
};
// No slot covers the low byte of word 0, which belongs to the opcode. Slots may overlap: h1 is b2
// and b3 together, id is b1 and b2, h2 is b4 and b5, h3 is b6 and b7, k is b5 and b6. When one
// command sets overlapping slots, the field written later wins in the shared bits.
const Slot kSlots[] = {
    {"b1", 0, 8, 8},   {"b2", 0, 16, 8},  {"b3", 0, 24, 8}, {"h1", 0, 16, 16}, {"id", 0, 8, 16},
    {"b4", 1, 0, 8},   {"b5", 1, 8, 8},   {"h2", 1, 0, 16}, {"b6", 1, 16, 8},  {"b7", 1, 24, 8},
    {"h3", 1, 16, 16}, {"w1", 1, 0, 32},  {"k", 1, 8, 16},  {"c34", -1, 0, 16},
};

// Returns a pointer into the constant table, or null for an unknown name. "op" is not in the
// table, so assemble_macro must deal with it before looking up a slot.
const Slot* find_slot(const std::string& name) {
  for (const Slot& s : kSlots)
    if (name == s.name) return &s;
  return nullptr;
}

using F = std::vector<std::pair<const char*, const char*>>;
// The order of pairs in these lists is the order in which bare values are taken, so moving a pair
// changes the meaning of macro text that leaves out names. Here "wait 10 1" sets time to 10 and
// keyoff to 1.
const F kWaitFields = {{"time", "h3"}, {"keyoff", "b1"}, {"random", "b2"}, {"sampleend", "b3"}, {"ms", "b5"}};
const F kBranch = {{"limit", "b1"}, {"macro", "h1"}, {"step", "h2"}};
// The curve id takes b3 and b4, so ms sits in b5 and time in h3, clear of both.
const F kEnvelope = {{"mul", "b1"}, {"add", "b2"}, {"curve", "c34"}, {"ms", "b5"}, {"time", "h3"}};
const F kPanSweep = {{"pan", "b1"}, {"change", "b4"}, {"time", "h1"}};
const F kSweep = {{"length", "b1"}, {"speed", "h1"}, {"time", "h3"}, {"ms", "b5"}};
const F kRoute = {{"ctrl", "b1"}, {"mode", "b4"}, {"scale", "h1"}};
const F kVarCalc = {{"dflag", "b1"}, {"dindex", "b2"}, {"aflag", "b3"}, {"aindex", "b4"}, {"bflag", "b5"}, {"bindex", "b6"}};
const F kVarCompare = {{"aflag", "b1"}, {"aindex", "b2"}, {"bflag", "b3"}, {"bindex", "b4"}, {"negate", "b5"}, {"step", "h3"}};

// Fails on an empty string or when anything is left after the number, and leaves *v alone then.
bool parse_number(const std::string& s, int64_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 takes the base from the prefix: 0x10 is 16 and 010 is 8. A number too large is clamped
  // to the limits of long long, which the caller's range check then rejects.
  const long long x = std::strtoll(s.c_str(), &end, 0);
  if (*end) return false;
  *v = x;
  return true;
}

// Writes v into its slot and keeps the other bits of the word. It does not check the range; bits
// beyond the slot's width are cut off, so the caller has to reject them first.
void place(MacroCommand* c, const Slot& s, int64_t v) {
  if (s.word < 0) {
    // For 0x1234 this puts 0x34 in b3, the top byte of w0, and 0x12 in b4, the bottom byte of w1.
    place(c, *find_slot("b3"), v & 0xFF);
    place(c, *find_slot("b4"), (v >> 8) & 0xFF);
    return;
  }
  uint32_t& w = s.word == 0 ? c->w0 : c->w1;
  // Worked in 64 bits so that the shift cannot overflow; the full-width slot has its own mask. A
  // value of -1 in b2 gives mask 0x00FF0000 and sets just those bits, so negative numbers are
  // stored as two's complement.
  const uint64_t mask = (s.bits == 32 ? 0xFFFFFFFFull : ((1ull << s.bits) - 1)) << s.shift;
  w = uint32_t((w & ~mask) | ((uint64_t(v) << s.shift) & mask));
}

}  // namespace

// The list is built on the first call and shared afterwards, so references and name pointers taken
// from it stay valid. Names must be unique, since the lookup in assemble_macro keeps the last
// match, and each field must name a slot in kSlots, apart from "op". The 0xFF of "raw" is a marker
// and not an opcode: real ones end at 0x7F.
const std::vector<MacroOp>& macro_ops() {
  static const std::vector<MacroOp> ops = {
      {"end", 0, {}},
      {"return", 1, {{"resume", "b1"}}},
      {"ifkey", 2, kBranch},
      {"ifvelocity", 3, kBranch},
      {"wait", 4, kWaitFields},
      {"loop", 5, {{"count", "h3"}, {"step", "h2"}, {"keyoff", "b1"}, {"random", "b2"}, {"sampleend", "b3"}}},
      {"call", 6, {{"macro", "h1"}, {"step", "h2"}}},
      {"waitms", 7, kWaitFields},
      {"startmacro", 8, {{"macro", "h1"}, {"key", "b1"}, {"step", "h2"}, {"priority", "b6"}, {"limit", "b7"}}},
      {"keyoffmacro", 9, {{"macro", "h1"}, {"key", "b1"}}},
      {"ifmodulation", 10, kBranch},
      {"pankey", 11, {{"scale", "b1"}, {"centre", "b2"}, {"pan", "b3"}}},
      {"envtable", 12, {{"table", "id"}}},
      {"scalevolume", 13, {{"mul", "b1"}, {"add", "b2"}, {"curve", "c34"}, {"base", "b5"}}},
      {"pansweep", 14, kPanSweep},
      {"envelope", 15, kEnvelope},
      {"sample", 16, {{"sample", "id"}, {"mode", "b3"}, {"offset", "w1"}}},
      {"stopsample", 17, {}},
      {"keyoffsample", 18, {}},
      {"ifrandom", 19, kBranch},
      {"fadein", 20, kEnvelope},
      {"spansweep", 21, kPanSweep},
      {"nop", 22, {}},
      {"randomkey", 23, {{"low", "b1"}, {"high", "b3"}, {"cents", "b2"}, {"randomcents", "b4"}, {"relative", "b5"}}},
      {"addkey", 24, {{"add", "b1"}, {"cents", "b2"}, {"base", "b3"}, {"time", "h3"}, {"ms", "b5"}}},
      {"setkey", 25, {{"key", "b1"}, {"cents", "b2"}, {"time", "h3"}, {"ms", "b5"}}},
      {"lastkey", 26, {{"add", "b1"}, {"cents", "b2"}, {"time", "h3"}, {"ms", "b5"}}},
      {"portamento", 27, {{"mode", "b1"}, {"type", "b2"}, {"time", "h3"}, {"ms", "b5"}}},
      {"vibrato", 28, {{"semitones", "b1"}, {"cents", "b2"}, {"mod", "b3"}, {"period", "h3"}, {"ms", "b5"}}},
      {"sweep1", 29, kSweep},
      {"sweep2", 30, kSweep},
      {"setpitch", 31, {{"hz", "id"}}},
      {"keyoffhandler", 40, {{"macro", "h1"}, {"step", "h2"}}},
      {"clearkeyoffhandler", 41, {}},
      {"addage", 48, {{"add", "h1"}}},
      {"setage", 49, {{"age", "h1"}}},
      {"setglobal", 50, {{"index", "b1"}, {"value", "b2"}}},
      {"bendrange", 51, {{"up", "b1"}, {"down", "b2"}}},
      {"auxsend", 52, {{"scale", "b1"}, {"offset", "b2"}}},
      {"livebend", 53, {}},
      {"setpriority", 54, {{"priority", "b1"}}},
      {"addpriority", 55, {{"add", "h1"}}},
      {"agerate", 56, {{"rate", "w1"}}},
      {"agevelocity", 57, {{"base", "h1"}, {"mul", "h2"}}},
      {"routevolume", 64, kRoute},
      {"routepan", 65, kRoute},
      {"routebend", 66, kRoute},
      {"routemodulation", 67, kRoute},
      {"routepedal", 68, kRoute},
      {"routeportamento", 69, kRoute},
      {"routeaux", 70, kRoute},
      {"routesurround", 71, kRoute},
      {"routedoppler", 72, kRoute},
      {"lfo", 80, {{"osc", "b1"}, {"period", "h1"}}},
      {"varadd", 96, kVarCalc},
      {"varsub", 97, kVarCalc},
      {"varmul", 98, kVarCalc},
      {"vardiv", 99, kVarCalc},
      {"addconst", 100, {{"dflag", "b1"}, {"dindex", "b2"}, {"aflag", "b3"}, {"aindex", "b4"}, {"value", "k"}}},
      {"setvar", 101, {{"flag", "b1"}, {"index", "b2"}, {"value", "h2"}}},
      {"ifequal", 112, kVarCompare},
      {"ifless", 113, kVarCompare},
      // Any opcode with its fields given by slot: raw op=N b1=... h3=...
      {"raw", 0xFF, {{"op", "op"}}},
  };
  return ops;
}

// Appends one command to *out for each line that holds one. It stops at the first error, and the
// commands assembled before it stay in *out.
bool assemble_macro(const std::string& text, std::vector<MacroCommand>* out, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Returns false so that an error can be reported and returned in one statement. The number
  // counts lines of this text from 1, blank and comment lines included.
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string name;
    if (!(words >> name)) continue;
    const MacroOp* op = nullptr;
    for (const MacroOp& o : macro_ops())
      if (name == o.name) op = &o;
    if (!op) return fail("unknown command '" + name + "'");
    MacroCommand c;
    // The opcode goes in the low byte before any field is placed; a raw command starts from 0 and
    // gets its opcode from the op field.
    c.w0 = op->opcode == 0xFF ? 0 : op->opcode;
    bool has_op = op->opcode != 0xFF;
    size_t position = 0;
    for (std::string word; words >> word;) {
      std::string field, value = word;
      // A value with a name goes to that field and does not advance the position. In "wait 10 ms=1
      // 1" the last 1 is still the second bare value, so it goes to keyoff.
      if (const size_t eq = word.find('='); eq != std::string::npos) {
        field = word.substr(0, eq);
        value = word.substr(eq + 1);
      } else {
        if (position >= op->fields.size()) return fail("too many fields for '" + name + "'");
        field = op->fields[position++].first;
      }
      int64_t v = 0;
      if (!parse_number(value, &v)) return fail("'" + value + "' is not a number");
      const char* slot_name = nullptr;
      for (const auto& f : op->fields)
        if (field == f.first) slot_name = f.second;
      // Slot names work as field names on every command, which is how raw commands are filled. The
      // command's own field names are tried first.
      if (!slot_name && find_slot(field)) slot_name = field.c_str();
      if (!slot_name) return fail("'" + name + "' has no field '" + field + "'");
      if (std::strcmp(slot_name, "op") == 0) {
        if (v < 0 || v > 0x7F) return fail("opcode " + value + " out of range");
        // Clearing the old bits lets a second op= replace the first instead of mixing with it.
        c.w0 = (c.w0 & ~0x7Fu) | uint32_t(v);
        has_op = true;
        continue;
      }
      const Slot& slot = *find_slot(slot_name);
      // Both signed and unsigned readings of a slot are accepted: 8 bits take -128 to 255, 16 bits
      // take -32768 to 65535.
      const int64_t lo = slot.bits == 32 ? INT32_MIN : -(int64_t(1) << (slot.bits - 1));
      const int64_t hi = slot.bits == 32 ? UINT32_MAX : (int64_t(1) << slot.bits) - 1;
      if (v < lo || v > hi) return fail("'" + value + "' does not fit field '" + field + "'");
      place(&c, slot, v);
    }
    // The opcode may stand anywhere on a raw line, so its absence is known only once all words are
    // read.
    if (!has_op) return fail("raw command without op=");
    out->push_back(c);
  }
  return true;
}

}  // namespace soundproj
