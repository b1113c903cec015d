// One voice sub-record: its source data decoded into the 512-sample buffer
// (segment A at the end, segment B at the start), then resampled and mixed
// into the record's four channels.
#pragma once
#include <cstdint>

#include "pc_audio_record.h"

enum PcVoiceKind : int { PC_VOICE_PCM = 0, PC_VOICE_ADPCM = 1 };

// Fills buffer (PC_AUDIO_DECODE_SAMPLES) from the sub-record's segments and
// returns the index of segment A's first sample.
int32_t pc_voice_decode(const HwVoiceSubRecord& sub, int16_t* buffer);

// Decodes and mixes one sub-record into channels; last[4] receives the four
// contributions of its last output sample.
void pc_voice_mix(const HwVoiceSubRecord& sub, int16_t channels[4][HW_FRAME_SAMPLES], int16_t last[4]);
