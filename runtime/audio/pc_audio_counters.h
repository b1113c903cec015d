// What the audio-task decoder counts (process-wide; the task runs on one
// thread at a time, the one that starts SP tasks).
#pragma once
#include <cstdint>

extern uint32_t s_zyt_tasks;           // tasks decoded
extern uint32_t s_zyt_recs;            // records
extern uint32_t s_zyt_subs;            // voice sub-records
extern uint32_t s_zyt_pcm_subs;        // of them 16-bit PCM
extern uint32_t s_zyt_adpcm_subs;      // of them ADPCM
extern uint32_t s_zyt_studio_subs;     // voice lists ended with a studio buffer
extern uint32_t s_zyt_sfx_recs;        // effect passes
extern uint32_t s_zyt_cmd_recs;        // records with studio input commands
extern uint32_t s_zyt_volnz;           // sub-records with a non-zero volume or increment
extern uint32_t s_zyt_out_frames;      // AI frames written
extern uint32_t s_zyt_nonzero_frames;  // of them with a non-zero sample
extern int32_t s_zyt_maxabs;           // largest absolute output sample
extern uint32_t s_zyt_refused;         // tasks refused

// Zeroes every audio counter and forgets the once-only lines (tests).
void pc_audio_counters_reset(void);
