// Building the audio-task records of one audio frame from the voice objects
// and studios: one mixer record per active studio, the last one carrying the
// frame's output. The mixer update calls these; the runtime's decoder reads
// what they write and nothing else of the sound system.
#pragma once
#include <cstdint>

extern "C" {
// Writes every record of one audio frame into the selected table; `output`
// is the AI buffer the frame ends in.
void hwBuildMixerRecords(uint32_t output);
// Appends the sub-record of `voice` (its `ordinal` in this frame) to the
// current record and advances the voice by one frame.
void hwBuildVoiceSubRec(uint32_t voice, uint32_t ordinal);
// The address of the studio's input command table for the current record,
// or 0 when the studio has no inputs.
uint32_t hwBuildStudioMixCmd(uint32_t studio);
// Fills the current record's header and opens the next record. `output` is 0
// for every record but a frame's last.
void hwSealStudioRec(uint32_t output, uint32_t output_table, uint32_t ended_mask, uint32_t studio,
                     uint32_t output_mask, uint32_t input_table, uint32_t input_mask, uint32_t input_state,
                     uint32_t removed_mask);
// Moves a voice's source position on by `samples` output samples at its pitch.
void hwAdvanceVoicePos(uint32_t voice, uint32_t samples);
// Publishes every active voice's position (the previous one is kept too).
void hwSyncVoicePos(void);
}
