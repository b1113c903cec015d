// Volumes through the curves of the sound data.
#include "mac_internal.h"
#include "snd_data.h"

extern "C" uint32_t macTranslateVolume(uint32_t volume, uint32_t curveId) {
  if (curveId == 0) return volume;
  const uint32_t curve = dataGetCurve(curveId);
  // A curve whose 128 bytes cannot all be read counts as missing.
  if (!curve || !mac::readable(curve, 128)) return volume;
  if (volume >= SYNTH_FULL_SCALE) return uint32_t(mac::get<uint8_t>(curve + 127)) << 16;
  const uint32_t i = volume >> 16;
  const int32_t c = mac::get<uint8_t>(curve + i);
  const int32_t next = mac::get<uint8_t>(curve + i + 1);
  // Halfway between entries 10 and 20 gives 15.0. Full scale returned above, so i + 1 is at most
  // 127; the signed difference allows falling curves.
  return uint32_t(c * 65536 + (next - c) * int32_t(volume & 0xFFFF));
}
