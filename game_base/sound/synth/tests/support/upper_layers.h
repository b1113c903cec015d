// What the synthesiser's tests put in place of the layers above it (the
// macro interpreter, the controllers, the sequencer's end actions) until
// their bodies are linked here: each records its calls or serves values
// the test sets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace synthtest {

// The controller inputs each voice reads, by routing input (volume, pan,
// surround pan, pitch bend, doppler, modulation, pedal, portamento, send).
struct Inputs {
  uint32_t value[32][9];
  uint8_t port_state[4][32];
  uint8_t last_note[4][32];
};
extern Inputs inputs;
// Resets every input to its value after a controller reset.
void reset_inputs();

// Calls made upward, as text ("seqStop 5", "macHandleActive 3").
extern std::vector<std::string> calls;

// What the stand-in macro does when a voice's start runs: the sample it
// plays (0 = none; a sample info word for the pitch) and its length.
struct MacroPlay {
  uint32_t sample_info = 0;   // base key << 24 | rate
  uint32_t sample_addr = 0;   // hardware sample record to start, 0 = none
};
extern MacroPlay macro_play;

// Guest memory, the hardware voices (32, studio 0) and lookup tables laid
// out for the synthesiser; `voices` slots in use with the given limits.
void lay_out(uint32_t voices, uint32_t max_music, uint32_t max_sfx, uint32_t rate = 32000);
// Only the synthesiser's part of that, over hardware voices laid out
// already: its cells, the pitch ratio and sine tables, synthInit.
void lay_out_synth(uint32_t voices, uint32_t max_music, uint32_t max_sfx, uint32_t rate = 32000);

}  // namespace synthtest
