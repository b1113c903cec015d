#include "pc_switches.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kCount = static_cast<int>(PcSwitch::COUNT);

const PcSwitchInfo kSwitches[kCount] = {
#define PC_SWITCH_ROW(name, rule, read) {#name, rule, read},
    PC_SWITCH_LIST(PC_SWITCH_ROW)
#undef PC_SWITCH_ROW
};

// A read-once switch keeps its own copy of the text: the environment's may
// change under it. Every thread that races to the first read reads the same
// text, so the first copy published wins and a loser's copy is dropped.
const char kUnset[] = "";
std::atomic<const char*> g_text[kCount];  // null: not read yet; kUnset: not set

const char* copy_of(const char* text) {
  if (!text) return kUnset;
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (!copy) std::abort();
  std::memcpy(copy, text, size);
  return copy;
}

bool on_by_rule(PcSwitchRule rule, const char* text) {
  switch (rule) {
    case PC_SWITCH_TEXT: return text && text[0];
    case PC_SWITCH_ON_WHEN_SET: return text != nullptr;
    case PC_SWITCH_ON_FIRST_ONE: return text && text[0] == '1';
    case PC_SWITCH_ON_EXACTLY_ONE: return text && text[0] == '1' && text[1] == 0;
    case PC_SWITCH_OFF_FIRST_ZERO: return !(text && text[0] == '0');
    case PC_SWITCH_OFF_EXACTLY_ZERO: return !(text && text[0] == '0' && text[1] == 0);
    case PC_SWITCH_ON_SET_NOT_ZERO: return text && text[0] && text[0] != '0';
  }
  std::abort();
}

}  // namespace

const PcSwitchInfo& pc_switch_info(PcSwitch sw) {
  const int index = static_cast<int>(sw);
  if (index < 0 || index >= kCount) std::abort();
  return kSwitches[index];
}

const char* pc_switch_text(PcSwitch sw) {
  const PcSwitchInfo& info = pc_switch_info(sw);
  if (info.read == PC_SWITCH_EACH) return std::getenv(info.name);
  std::atomic<const char*>& slot = g_text[static_cast<int>(sw)];
  const char* text = slot.load(std::memory_order_acquire);
  if (!text) {
    const char* copy = copy_of(std::getenv(info.name));
    if (slot.compare_exchange_strong(text, copy, std::memory_order_acq_rel)) {
      text = copy;
    } else if (copy != kUnset) {
      std::free(const_cast<char*>(copy));
    }
  }
  return text == kUnset ? nullptr : text;
}

bool pc_switch_on(PcSwitch sw) { return on_by_rule(pc_switch_info(sw).rule, pc_switch_text(sw)); }
