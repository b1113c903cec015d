// Controller input for the joybus service: the scripted input plan and the
// host front end's live pad.
#include "pc_joybus_script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc_config.h"
#include "pc_hle_svc.h"
#include "pc_hle_vtime.h"
#include "pc_joybus.h"
#include "pc_run_state.h"
#include "pc_upward_links.h"
#include "pc_switches.h"

namespace {

// Entries keep script order and never overlap. Only the first g_pad_script_n are valid: a refused
// script can leave earlier entries here while the count stays 0.
PcPadScriptEntry g_pad_script[PC_PAD_SCRIPT_CAP];
int g_pad_script_n;
bool g_pad_script_loaded;
// Limits logging to changes of mask. Unlike g_last_live_buttons it is not cleared on release, so
// the same mask in a later entry is not logged again.
uint16_t g_last_logged_scripted;
uint16_t g_last_live_buttons;

// Unsigned decimal with at least one digit; advances *p.
bool parse_decimal(const char** p, uint64_t* out) {
  const char* s = *p;
  if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  uint64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
    const uint64_t d = static_cast<uint64_t>(*s - '0');
    // Tests before multiplying, so v cannot wrap. With v at 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *p = s;
  *out = v;
  return true;
}

bool parse_stick(const std::string& text, int8_t* out) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  bool neg = false;
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  uint64_t v = 0;
  // The limits are those of int8_t: "-128" passes and "128" does not. Trailing characters, spaces
  // included, are refused.
  if (!parse_decimal(&s, &v) || *s != '\0' || v > (neg ? 128u : 127u)) return false;
  const int value = neg ? -static_cast<int>(v) : static_cast<int>(v);
  *out = static_cast<int8_t>(value);
  return true;
}

bool parse_entry(const std::string& entry, PcPadScriptEntry* out) {
  const char* s = entry.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  uint64_t first = 0, last = 0;
  if (!parse_decimal(&s, &first) || *s++ != '-') return false;
  if (!parse_decimal(&s, &last) || *s++ != '=') return false;
  if (last < first) return false;

  std::string rest(s);
  std::string buttons = rest, x, y;
  const size_t c1 = rest.find(',');
  if (c1 != std::string::npos) {
    buttons = rest.substr(0, c1);
    const size_t c2 = rest.find(',', c1 + 1);
    // The stick needs both axes or neither. A third comma would stay in y and fail in parse_stick.
    if (c2 == std::string::npos) return false;
    x = rest.substr(c1 + 1, c2 - c1 - 1);
    y = rest.substr(c2 + 1);
  }
  if (buttons.empty()) return false;
  char* end = nullptr;
  // Base 0 takes the radix from the prefix: 0x10 is 16, 16 is decimal and 010 is 8.
  const long long b = std::strtoll(buttons.c_str(), &end, 0);
  if (end == buttons.c_str() || *end != '\0' || b < 0 || b > 0xFFFF) return false;

  out->first = first;
  out->last = last;
  out->buttons = static_cast<uint16_t>(b);
  out->x = out->y = 0;
  if (c1 != std::string::npos && (!parse_stick(x, &out->x) || !parse_stick(y, &out->y))) return false;
  return true;
}

void load_script_once() {
  if (g_pad_script_loaded) return;
  // Set before parsing, so a refused script is reported once and not parsed again on each pad
  // read.
  g_pad_script_loaded = true;
  const char* text = pc_switch_text(PcSwitch::QAVO_PAD_SCRIPT);
  if (!text || !*text) return;
  const size_t len = std::strlen(text);
  if (len > PC_PAD_SCRIPT_MAX_CHARS) {
    std::fprintf(stderr, "[padpresent] QAVO_PAD_SCRIPT REFUSED: too long (%zu bytes, max %zu); script disabled\n",
                 len, static_cast<size_t>(PC_PAD_SCRIPT_MAX_CHARS));
    return;
  }
  const int n = pc_joybus_parse_pad_script(text, g_pad_script);
  if (n < 0) {
    std::fprintf(stderr,
                 "[padpresent] QAVO_PAD_SCRIPT REFUSED (malformed or overlapping entry); script disabled, buttons "
                 "stay 0\n");
    return;
  }
  g_pad_script_n = n;
  if (pc_verbose()) std::fprintf(stderr, "[padpresent] QAVO_PAD_SCRIPT ok: %d entr%s\n", n, n == 1 ? "y" : "ies");
}

}  // namespace

int pc_joybus_parse_pad_script(const char* text, PcPadScriptEntry* out) {
  int n = 0;
  std::string all(text);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t semi = all.find(';', pos);
    if (semi == std::string::npos) semi = all.size();
    const std::string entry = all.substr(pos, semi - pos);
    pos = semi + 1;
    // A trailing ";" leaves an empty entry, which holds nothing to refuse.
    if (entry.find_first_not_of(" \t") == std::string::npos) continue;
    // Checked after blank entries are skipped, so only a real entry beyond the cap refuses the
    // script.
    if (n == PC_PAD_SCRIPT_CAP) return -1;
    PcPadScriptEntry e{};
    if (!parse_entry(entry, &e)) return -1;
    // Both ends are inclusive: 10-20 and 20-30 clash on field 20, while 10-20 and 21-30 do not.
    // The entries need not be in ascending order.
    for (int i = 0; i < n; ++i)
      if (e.first <= out[i].last && out[i].first <= e.last) return -1;
    out[n++] = e;
  }
  return n;
}

uint64_t pc_joybus_current_field() {
  if (!g_virtual_mode) return g_vi_ticks.load(std::memory_order_relaxed);
  const uint64_t tpf = pc_hle_ticks_per_field();
  // Division drops the partial field, so two and a half fields of ticks give field 2. A zero field
  // length gives field 0 instead of dividing by zero.
  return tpf ? pc_hle_virtual_tick() / tpf : 0;
}

PcPadState pc_joybus_pad_state(uint64_t field) {
  load_script_once();
  // At most one entry can match, because the parser refuses overlaps.
  for (int i = 0; i < g_pad_script_n; ++i) {
    const PcPadScriptEntry& e = g_pad_script[i];
    if (field < e.first || field > e.last) continue;
    if (e.buttons && e.buttons != g_last_logged_scripted) {
      g_last_logged_scripted = e.buttons;
      if (pc_verbose())
        std::fprintf(stderr, "[padpresent] scripted buttons=0x%04x stick=%d,%d at field=%llu\n", e.buttons, e.x, e.y,
                     static_cast<unsigned long long>(field));
    }
    // A matching entry wins even with buttons 0, so a script can hold the pad idle over live
    // input.
    return {e.buttons, e.x, e.y};
  }
  PcPadState st{};
  if (g_interactive_on && pc_interactive_pad_state) {
    int32_t valid = 0;
    pc_interactive_pad_state(&st.buttons, &st.x, &st.y, &valid);
    // Drops whatever the callback wrote, so an invalid pad reads as nothing pressed.
    if (!valid) st = {};
    if (st.buttons != g_last_live_buttons && st.buttons)
      std::fprintf(stderr, "[pc-interactive] live buttons=0x%04x stick=%d,%d at field=%llu\n", st.buttons, st.x,
                   st.y, static_cast<unsigned long long>(field));
    // Releases are stored too, so pressing the same buttons again is logged again.
    g_last_live_buttons = st.buttons;
  }
  return st;
}
