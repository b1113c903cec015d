#include "flow.h"
#include "pc_guestmem.h"
#include "vi_mode.h"

extern "C" float get_frame_delta_time(void) {
  constexpr float kShortest = 0.016666668f, kLongest = 0.16666667f;
  float samples[2] = {};
  sample_frame_time_ratios(samples);
  float delta = samples[1];
  // A stall (or a first frame with no previous one) would make a screen jump
  // or stand still; a sample that is not a number counts as the shortest.
  if (!(delta >= kShortest)) delta = kShortest;
  if (delta > kLongest) delta = kLongest;
  *guest_ptr<float>(FLOW_GAME_CLOCK) += delta;
  return delta;
}
