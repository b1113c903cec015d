// The volume groups' per-frame step, run by the frame handler after the
// voices.
#pragma once
#include <cstdint>

// Advances every running fade by `frame` (1/256 ms) and runs the end
// actions of fades that completed.
void synth_step_groups(uint32_t frame);
