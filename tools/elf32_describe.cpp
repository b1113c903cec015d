/*
 * Parses the line-based text description into an Elf32Image. Each line is split at white space and
 * its first word picks a branch: entry, bss and symbol lines are finished there, while code, data,
 * section and '+' lines go on to a shared loop that appends their items to the last section. The
 * helpers turn single words into numbers, bytes, types and flags, and report failure by returning
 * false. Parsing stops at the first bad line, leaving in the image what was read before it.
 */
#include "elf32_describe.h"

#include <sstream>
#include <vector>

#include "elf32_writer.h"
#include "game_sections.h"

namespace {

// A value above the limit has already been stored in *out when this returns false, so use the
// result only on success.
bool number(const std::string& text, uint64_t limit, uint64_t* out) {
  return parse_u64(text, out) && *out <= limit;
}

// Splits at the first colon, so ascii text may contain more of them: ascii:a:b adds the three
// bytes a:b, with no terminator. It can't contain spaces, since the line was split on them.
bool add_item(const std::string& item, std::vector<uint8_t>& bytes) {
  size_t colon = item.find(':');
  if (colon == std::string::npos) return false;
  std::string kind = item.substr(0, colon), arg = item.substr(colon + 1);
  uint64_t v = 0;
  if (kind == "ascii") {
    bytes.insert(bytes.end(), arg.begin(), arg.end());
    return true;
  }
  if (kind == "zero") {
    // Caps one item at 2^28 bytes, so a mistyped count can't ask for an enormous allocation.
    if (!number(arg, 1u << 28, &v)) return false;
    bytes.insert(bytes.end(), size_t(v), 0);
    return true;
  }
  if (kind == "u8" && number(arg, 0xFF, &v)) bytes.push_back(uint8_t(v));
  else if (kind == "u16" && number(arg, 0xFFFF, &v)) be_put16(bytes, uint16_t(v));
  else if (kind == "u32" && number(arg, 0xFFFFFFFFu, &v)) be_put32(bytes, uint32_t(v));
  else if (kind == "u64" && number(arg, ~0ull, &v)) be_put64(bytes, v);
  else return false;
  return true;
}

// Names are tried first; anything else has to be a 32-bit number, which is stored without checking
// that it is a known type.
bool section_type(const std::string& text, uint32_t* out) {
  static const struct { const char* name; uint32_t type; } kTypes[] = {
      {"progbits", ELF32_SHT_PROGBITS}, {"nobits", ELF32_SHT_NOBITS}, {"rel", ELF32_SHT_REL}, {"rela", ELF32_SHT_RELA}};
  for (const auto& t : kTypes)
    if (text == t.name) return *out = t.type, true;
  uint64_t v;
  if (!number(text, 0xFFFFFFFFu, &v)) return false;
  *out = uint32_t(v);
  return true;
}

// Letters may come in any order and repeat: "wx" gives 1 | 4 = 5.
bool section_flags(const std::string& text, uint32_t* out) {
  *out = 0;
  if (text == "-") return true;
  for (char c : text) {
    if (c == 'a') *out |= ELF32_SHF_ALLOC;
    else if (c == 'w') *out |= ELF32_SHF_WRITE;
    else if (c == 'x') *out |= ELF32_SHF_EXECINSTR;
    else return false;
  }
  return true;
}

}  // namespace

bool elf32_parse_description(const std::string& text, Elf32Image* out, std::string* error) {
  *out = Elf32Image{};
  std::istringstream lines(text);
  std::string line;
  int line_no = 0;
  auto bad = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    // Blank and comment lines count too, so error messages match the text's own numbering.
    ++line_no;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // The empty test has to come first, as w[0] doesn't exist on a blank line. A '#' later in a
    // line is an ordinary word, not a comment.
    if (w.empty() || w[0][0] == '#') continue;
    uint64_t a = 0, b = 0;
    const std::string& op = w[0];
    // Index of the first ITEM word for branches that reach the loop below; the others continue or
    // return before it.
    size_t first_item = 0;
    if (op == "entry") {
      if (w.size() != 2 || !number(w[1], 0xFFFFFFFFu, &a)) return bad("entry ADDR");
      out->entry = uint32_t(a);
      continue;
    } else if (op == "code" || op == "data") {
      if (w.size() < 3 || !number(w[2], 0xFFFFFFFFu, &a)) return bad(op + " NAME ADDR ITEM...");
      out->sections.push_back(op == "code" ? elf32_code(w[1], uint32_t(a), {}) : elf32_data(w[1], uint32_t(a), {}));
      first_item = 3;
    } else if (op == "bss") {
      if (w.size() != 4 || !number(w[2], 0xFFFFFFFFu, &a) || !number(w[3], 0xFFFFFFFFu, &b))
        return bad("bss NAME ADDR SIZE");
      out->sections.push_back(elf32_bss(w[1], uint32_t(a), uint32_t(b)));
      continue;
    } else if (op == "section") {
      Elf32Section s;
      if (w.size() < 5 || !section_type(w[2], &s.type) || !section_flags(w[3], &s.flags) ||
          !number(w[4], 0xFFFFFFFFu, &a))
        return bad("section NAME TYPE FLAGS ADDR ITEM...");
      s.name = w[1];
      s.addr = uint32_t(a);
      out->sections.push_back(s);
      first_item = 5;
    } else if (op == "+") {
      // Sections and symbols are kept in separate lists, so '+' still extends the last section
      // when symbol lines stand between.
      if (out->sections.empty()) return bad("'+' before any section");
      first_item = 1;
    } else if (op == "symbol") {
      Elf32Symbol sym;
      // Omitted fields keep the Elf32Symbol defaults: size 0, function, global. The section index
      // stays 0.
      if (w.size() < 3 || w.size() > 6 || !number(w[2], 0xFFFFFFFFu, &a)) return bad("symbol NAME VALUE [SIZE [TYPE [BIND]]]");
      sym.name = w[1];
      sym.value = uint32_t(a);
      if (w.size() > 3) {
        if (!number(w[3], 0xFFFFFFFFu, &b)) return bad("symbol size");
        sym.size = uint32_t(b);
      }
      if (w.size() > 4) {
        if (w[4] == "func") sym.type = ELF32_STT_FUNC;
        else if (w[4] == "object") sym.type = ELF32_STT_OBJECT;
        else if (w[4] == "notype") sym.type = ELF32_STT_NOTYPE;
        else return bad("symbol type: func, object or notype");
      }
      if (w.size() > 5) {
        if (w[5] == "global") sym.bind = ELF32_STB_GLOBAL;
        else if (w[5] == "local") sym.bind = ELF32_STB_LOCAL;
        else return bad("symbol binding: global or local");
      }
      out->symbols.push_back(sym);
      continue;
    } else {
      return bad("unknown item " + op);
    }
    // The reference stays valid because the loop adds no sections.
    Elf32Section& s = out->sections.back();
    for (size_t i = first_item; i < w.size(); ++i) {
      // NOBITS sections only grow a count: zero:16 zero:8 makes 24. The limit is what remains
      // below 2^32, so the sum can't wrap.
      if (s.type == ELF32_SHT_NOBITS) {
        uint64_t size;
        if (w[i].rfind("zero:", 0) != 0 || !number(w[i].substr(5), 0xFFFFFFFFu - s.nobits_size, &size))
          return bad("a NOBITS section takes only zero:COUNT");
        s.nobits_size += uint32_t(size);
      } else if (!add_item(w[i], s.bytes)) {
        return bad("bad item " + w[i]);
      }
    }
  }
  return true;
}
