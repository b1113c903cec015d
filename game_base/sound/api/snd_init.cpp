// Starting and stopping the sound system as a whole.
#include <algorithm>

#include "hw_init.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_guest.h"
#include "snd_seq.h"
#include "snd_stream.h"
#include "synth.h"

using namespace hwmem;

namespace {

using HwStart = void (*)(uint32_t rate_addr, uint32_t voices, uint32_t studio_delay_ms, uint32_t flags);

void start(HwStart hw_start, uint32_t rate, uint32_t voices, uint32_t music, uint32_t effects, uint32_t delay,
           uint32_t hw_flags, uint32_t studios) {
  // Cleared before any cell changes and set again only as the last step, so calls that test the
  // flag return their inactive result during a restart.
  put<uint8_t>(SND_ACTIVE, 0);
  // Asking for 40 voices gives 32; the cell and the hardware start get the same clamped count.
  const uint32_t slots = std::min<uint32_t>(voices, HW_MAX_VOICES);
  put<uint8_t>(SYNTH_VOICE_NUM, uint8_t(slots));
  put<uint8_t>(SYNTH_MAX_MUSIC, uint8_t(music));
  put<uint8_t>(SYNTH_MAX_SFX, uint8_t(effects));
  // The studio tables have four slots: a larger count would index past them.
  put<uint32_t>(HW_STUDIO_COUNT, std::min<uint32_t>(studios, HW_MAX_STUDIOS));
  put<uint32_t>(SND_INIT_RATE, rate);
  // Takes the address of the rate cell, not its value, so a rate changed by the hardware layer
  // reaches synthInit below, which must read the cell rather than `rate`.
  hw_start(SND_INIT_RATE, slots, delay, hw_flags);
  // Groups pushed before a restart are dropped here and have to be pushed again.
  dataInitStack();
  dataInit();
  seqInit();
  put<uint8_t>(SND_IDLE_WAIT, 0);
  synthInit(u32(SND_INIT_RATE));
  hwStreamClearVoices();
  put<uint8_t>(SND_ACTIVE, 1);
}

}  // namespace

extern "C" {

void sndInit(uint32_t rate, uint32_t voices, uint32_t music, uint32_t effects, uint32_t delay, uint32_t hw_flags,
             uint32_t studios) {
  start(hwInit, rate, voices, music, effects, delay, hw_flags, studios);
}

void snd_init_ai_freq_variant(uint32_t rate, uint32_t voices, uint32_t music, uint32_t effects, uint32_t delay,
                              uint32_t hw_flags, uint32_t studios) {
  start(hwInitEx, rate, voices, music, effects, delay, hw_flags, studios);
}

void snd_exit_if_active(void) {
  // Makes a repeated call harmless: hwExit runs at most once per start.
  if (!u8(SND_ACTIVE)) return;
  hwExit();
  put<uint8_t>(SND_ACTIVE, 0);
}
}
