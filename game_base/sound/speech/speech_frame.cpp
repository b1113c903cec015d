/*
 * Decodes one frame at the slot's bit position into 160 samples, either silence or synthesised
 * speech. Run counters in the slot persist between calls, so a run header is read just when both
 * are used up.
 */
#include <cstring>

#include "gsm_synthesis.h"
#include "pc_guestmem.h"
#include "speech_bits.h"
#include "speech_slot.h"

SpeechDecoder& speech_decoder(uint32_t slot) { return *guest_ptr<SpeechDecoder>(slot); }

extern "C" void gsm_frame_bits_decode(uint32_t slot, uint32_t output) {
  SpeechDecoder& d = speech_decoder(slot);
  int16_t* out = guest_ptr<int16_t>(output);
  if (d.coded_left <= 0 && d.silent_left <= 0) {
    // A 0 bit starts 1 to 128 coded frames, a 1 bit 1 to 16 silent ones.
    if (speech_read_bits(d, 1) == 0)
      d.coded_left = int16_t(speech_read_bits(d, 7) + 1);
    else
      d.silent_left = int16_t(speech_read_bits(d, 4) + 1);
  }
  // A silent frame takes no further bits and leaves the synthesis state as it was.
  if (d.silent_left > 0) {
    std::memset(out, 0, SPEECH_FRAME_SAMPLES * sizeof(int16_t));
    --d.silent_left;
    return;
  }
  GsmFrameParams p;
  for (int i = 0; i < 8; ++i) p.LARc[i] = int16_t(speech_read_bits(d, kGsmLarBits[i]));
  for (int j = 0; j < 4; ++j) {
    p.Nc[j] = int16_t(speech_read_bits(d, GSM_NC_BITS));
    p.bc[j] = int16_t(speech_read_bits(d, GSM_BC_BITS));
    p.Mc[j] = int16_t(speech_read_bits(d, GSM_MC_BITS));
    p.xmaxc[j] = int16_t(speech_read_bits(d, GSM_XMAXC_BITS));
    for (int i = 0; i < 13; ++i) p.xMc[j][i] = int16_t(speech_read_bits(d, GSM_XMC_BITS));
  }
  --d.coded_left;
  decode_subframes(d, p, out);
}
