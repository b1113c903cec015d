// The public layer's binary search, as the tables expect it, until that
// layer's body is linked into these tests.
#include "snd_api.h"

extern "C" uint32_t sndBSearch(uint32_t key, uint32_t base, uint32_t count, uint32_t size, SndCompare compare) {
  int32_t lower = 1, upper = int32_t(count);
  while (upper >= lower) {
    const int32_t probe = (lower + upper) / 2;
    const uint32_t record = base + uint32_t(probe - 1) * size;
    const int32_t c = compare(key, record);
    if (c == 0) return record;
    if (c < 0)
      upper = probe - 1;
    else
      lower = probe + 1;
  }
  return 0;
}
