// Helpers shared by the macro commands: refusals, jumps and time units.
#include <cstdio>

#include "codec.h"
#include "hw_voice.h"
#include "mac_internal.h"
#include "snd_api.h"
#include "snd_data.h"

namespace mac {

void tell_once(Fault kind, const char* fmt, uint32_t a, uint32_t b) {
  static bool told[FAULT_KINDS];
  if (told[kind]) return;
  told[kind] = true;
  std::fprintf(stderr, "[yelmo] ");
  std::fprintf(stderr, fmt, a, b);
  std::fprintf(stderr, "\n");
}

Next silence(const Voice& v, Fault kind, const char* fmt, uint32_t a, uint32_t b) {
  tell_once(kind, fmt, a, b);
  endOfMacro(v.slot);
  // Nothing of the voice may start or key off later in this frame.
  v.clear_flags(SVF_SAMPLE_PENDING | SVF_HW_KEYOFF_PENDING | SVF_SAMPLE_ON);
  hwOff(v.slot);
  return Next::Stop;
}

bool readable(uint32_t addr, uint32_t len) { return codec_guest_range_ok(addr, len); }

void jump(const Voice& v, uint32_t id, uint32_t step) {
  const uint32_t addr = dataGetMacro(id);
  if (!addr) return;
  v.set<uint32_t>(SV_MACRO_START, addr);
  v.set<uint32_t>(SV_MACRO_PC, addr + step * MAC_COMMAND_BYTES);
}

uint32_t to_time(const Voice& v, uint32_t time, bool ms) {
  if (ms) {
    sndConvertMs(&time);
  } else {
    sndConvertTicks(&time, v.slot);
  }
  return time;
}

}  // namespace mac
