// A studio's delay effect: up to eight taps read from the delay line, their
// sum returned to the left, right and surround channels, and the send
// channel (with a four-coefficient feedback of the tap sum) written back.
#pragma once
#include <cstdint>

#include "pc_audio_record.h"

// Runs the effect for one frame when its delay line is present and at least
// one frame long; false (nothing done) otherwise. history[4] holds the last
// frame's tap sums 188..191 and receives this frame's.
bool pc_effect_run(const HwStudioEffect& fx, uint16_t delay_position, int16_t channels[4][HW_FRAME_SAMPLES],
                   int16_t history[4]);
