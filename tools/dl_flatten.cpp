/*
 * Walks a display list held in guest memory and turns it into commands in execution order, each
 * with its raw words and a readable line. The walk keeps a cursor in the current chunk, the link
 * to the next chunk and a stack of callers; control commands change these, and other commands just
 * move the cursor on by their byte length. That length therefore decides where the next command is
 * read, and a wrong one would misread all that follows in the chunk. Text decoding works only on
 * words already fetched and never steers the walk.
 */
#include "dl_flatten.h"

#include <cstdarg>
#include <cstdio>

namespace dovtools {

namespace {

// The guest address itself is used as the host pointer, so guest memory must be mapped at those
// addresses in this process. The word is read in host byte order.
uint32_t word_at(uint32_t a) { return *reinterpret_cast<volatile uint32_t*>(uintptr_t(a)); }

// Command targets are guest addresses whose low 24 bits name RDRAM; chunk
// links are full addresses.
uint32_t rdram(uint32_t a) { return a >= 0x80000000u ? a : 0x80000000u | (a & 0xFFFFFFu); }

const char* name_of(uint32_t op) {
  switch (op) {
    case 0x00: return "noop";
    case 0x01: return "load";
    case 0x02: return "stream";
    case 0x05: return "geometry";
    case 0x06: return "call";
    case 0x07: return "jump";
    case 0xB4: return "quad";
    case 0xB5: return "next";
    case 0xB6: return "geom_clear";
    case 0xB7: return "geom_set";
    case 0xB8: return "end";
    case 0xB9: return "rendermode_pass";
    case 0xBA: return "othermode";
    case 0xBB: return "texture";
    case 0xBC: return "moveword";
    case 0xBF: return "tri";
    case 0xE4: return "texrect";
    case 0xE6: return "loadsync";
    case 0xE7: return "pipesync";
    case 0xE8: return "tilesync";
    case 0xE9: return "fullsync";
    case 0xED: return "scissor";
    case 0xEE: return "primdepth";
    case 0xF0: return "loadtlut";
    case 0xF2: return "tilesize";
    case 0xF3: return "loadblock";
    case 0xF5: return "settile";
    case 0xF6: return "fillrect";
    case 0xF7: return "fillcolor";
    case 0xF8: return "fogcolor";
    case 0xF9: return "blendcolor";
    case 0xFA: return "primcolor";
    case 0xFB: return "envcolor";
    case 0xFC: return "combine";
    case 0xFD: return "teximage";
    case 0xFE: return "depthimage";
    case 0xFF: return "colorimage";
    default: return "unknown";
  }
}

// Declared apart from its definition because GCC does not take the attribute on a definition in
// this position. With it, arguments are checked against the format.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  // vsnprintf cuts longer text at 159 characters and still terminates it.
  char buf[160];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Slots are 40 bytes apart from 0x600: 0x650 gives 80 / 40 = slot 2. An address inside a slot
// rounds down to it.
uint32_t slot_of(uint32_t address) { return (address - 0x600) / 40; }

// The fields of a command, for a reader of test failures.
std::string fields(const std::vector<uint32_t>& w) {
  const uint32_t w0 = w[0], w1 = w[1], op = w0 >> 24;
  const auto rect = [](uint32_t hi, uint32_t lo) {
    return fmt("%u,%u-%u,%u", (lo >> 12) & 0xFFF, lo & 0xFFF, (hi >> 12) & 0xFFF, hi & 0xFFF);
  };
  switch (op) {
    case 0x01:
      // Byte counts are stored less one: 0x0101300F reads as action=0 variant=0 dmem=0x130
      // bytes=16.
      return fmt("action=%u variant=%u dmem=0x%X bytes=%u count=%u src=0x%06X", (w0 >> 20) & 3, (w0 >> 22) & 3,
                 (w0 >> 8) & 0xFFF, (w0 & 0xFF) + 1, w1 >> 24, w1 & 0xFFFFFF);
    case 0x02:
    case 0x06:
    case 0x07: return fmt("chunk=0x%08X", w1);
    case 0x05: return fmt("kind=%u", w1 & 0x3F);
    case 0xB4:
    case 0xBF: {
      // 0xA00 includes bit 0x200, so both bits are tested first; otherwise "directions" would come
      // out as "texcoords".
      const char* form = (w0 & 0xA00) == 0xA00 ? "directions" : (w0 & 0x200) ? "texcoords" : "plain";
      if (op == 0xBF)
        return fmt("%s flags=0x%02X v=%u,%u,%u", form, w0 & 0xFF, slot_of(w1 >> 16), slot_of(w1 & 0xFFFF),
                   slot_of(w[3] >> 16));
      return fmt("%s flags=0x%02X v=%u,%u,%u,%u", form, w0 & 0xFF, slot_of(w1 >> 16), slot_of(w1 & 0xFFFF),
                 slot_of(w[3] >> 16), slot_of(w[3] & 0xFFFF));
    }
    case 0xB6:
    case 0xB7: return fmt("mask=0x%08X", w1);
    case 0xB9: return fmt("pass=%u", (w0 >> 23) & 1);
    case 0xBA: {
      // The shift is stored as 32 - shift - len: low bits 0x1201 give len 2 and shift 32 - 18 - 2
      // = 12.
      const uint32_t len = (w0 & 0x1F) + 1, shift = 32 - ((w0 >> 8) & 0x1F) - len;
      return fmt("%s shift=%u len=%u", (w0 & (1u << 18)) ? "low" : "high", shift, len);
    }
    case 0xBB: return fmt("on=%u levels=%u", (w0 >> 1) & 1, ((w0 >> 11) & 7) + 1);
    case 0xBC: return fmt("dmem=0x%03X", w0 & 0xFFF);
    case 0xE4:
    // These commands hold the lower-right corner in w0; scissor holds it in w1, hence the swapped
    // arguments below.
    case 0xF6: return fmt("rect=%s", rect(w0, w1).c_str());
    case 0xED: return fmt("rect=%s", rect(w1, w0).c_str());
    case 0xE7: return (w0 & 1) ? fmt("tag material=0x%04X tex=0x%04X", w1 >> 16, w1 & 0xFFFF) : std::string();
    case 0xF0: return fmt("entries=%u", ((w1 >> 14) & 0x3FF) + 1);
    case 0xFD: return fmt("fmt=%u siz=%u", (w0 >> 21) & 7, (w0 >> 19) & 3);
    case 0xFF: return fmt("width=%u", (w0 & 0xFFF) + 1);
    default: return std::string();
  }
}

}  // namespace

// Bit 0x200 on a triangle or quad adds 16 bytes of further words. An opcode not named here counts
// as 8 bytes, so the walk goes on past it.
uint32_t dl_command_bytes(uint32_t w0, uint32_t w1) {
  switch (w0 >> 24) {
    case 0xB4:
    case 0xBF: return (w0 & 0x200u) ? 32 : 16;
    case 0xE4: return 16;
    case 0x05:
      switch (w1 & 0x3Fu) {
        case 21: return 32;
        case 36: return 40;
        case 9:
        case 12:
        case 39: return 24;
        default: return 8;
      }
    default: return 8;
  }
}

std::vector<FlatCommand> dl_flatten(uint32_t base, bool keep_control) {
  std::vector<FlatCommand> out;
  // A called list moves through chunks of its own, so the caller's link is saved along with its
  // cursor.
  struct Frame {
    uint32_t cursor, next;
  };
  std::vector<Frame> stack;
  uint32_t chunk = rdram(base), next = word_at(chunk), cursor = chunk + 8;
  auto fail = [&](const char* why) { out.push_back({cursor, {}, std::string("! ") + why}); };
  for (int steps = 0;; ++steps) {
    // Also ends a list that jumps or links back to itself.
    if (steps == 100000) return fail("more than 100000 commands"), out;
    const uint32_t w0 = word_at(cursor), w1 = word_at(cursor + 4);
    const uint32_t op = w0 >> 24, bytes = dl_command_bytes(w0, w1);
    FlatCommand c{cursor, {}, name_of(op)};
    char hex[12];
    for (uint32_t i = 0; i < bytes / 4; ++i) {
      c.words.push_back(word_at(cursor + 4 * i));
      std::snprintf(hex, sizeof hex, " %08X", c.words.back());
      c.text += hex;
    }
    const std::string decoded = fields(c.words);
    if (!decoded.empty()) c.text += " | " + decoded;
    const bool control = op == 0xB5 || op == 0x06 || op == 0x07 || op == 0xB8;
    if (!control || keep_control) out.push_back(c);
    if (op == 0xB5) {
      if (!next) return fail("next chunk at the chain's tail"), out;
      chunk = next;
      next = word_at(chunk);
      cursor = chunk + 8;
      continue;
    }
    if (op == 0x06 || op == 0x07) {
      if (op == 0x06) {
        if (stack.size() == 16) return fail("calls nested deeper than 16"), out;
        // A call is 8 bytes, so cursor + 8 is the return point. A jump saves nothing: an end in
        // its target returns to the latest caller.
        stack.push_back({cursor + 8, next});
      }
      chunk = rdram(w1);
      next = word_at(chunk);
      cursor = chunk + 8;  // entered at the base; the link pair is stepped over
      continue;
    }
    if (op == 0xB8) {
      if (stack.empty()) return out;
      cursor = stack.back().cursor;
      next = stack.back().next;
      stack.pop_back();
      continue;
    }
    cursor += bytes;
  }
}

std::vector<std::string> dl_flatten_text(uint32_t base, bool keep_control) {
  std::vector<std::string> lines;
  for (const FlatCommand& c : dl_flatten(base, keep_control)) lines.push_back(c.text);
  return lines;
}

}  // namespace dovtools
