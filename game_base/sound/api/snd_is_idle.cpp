// The idle query, alone in its file: the runtime wraps it at link time, and
// a wrap only redirects calls made from other files.
#include "hw_voice.h"
#include "snd_api.h"
#include "snd_guest.h"
#include "synth_voice.h"

using namespace hwmem;

extern "C" int32_t sndIsIdle(void) {
  if (!u8(SND_ACTIVE)) return 1;
  // Voice allocation refuses while the flag is set, so no voice starts
  // between the check of one slot and the next.
  put<uint8_t>(SND_IDLE_WAIT, 1);
  int32_t idle = hwGlobalActivity() ? 0 : 1;
  for (uint32_t slot = 0; idle && slot < u8(SYNTH_VOICE_NUM); ++slot)
    if (hwIsActive(slot)) idle = 0;
  put<uint8_t>(SND_IDLE_WAIT, 0);
  return idle;
}
