// The last record of an audio frame: every studio's output mixed into the
// frame's AI buffer, with the surround channel of the previous frame added
// to the left and subtracted from the right.
#pragma once
#include <cstdint>

#include "pc_audio_record.h"

// Mixes the studios of header.output_mask into header.ai_buffer (192 words,
// left << 16 | right) and keeps this frame's surround in the carry buffer.
void pc_final_mix(const HwMixerHeader& header);

// Forgets that the first non-zero frame was shown (tests).
void pc_final_mix_reset(void);
