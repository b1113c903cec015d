// MIDI controllers: the controller values of every channel of the three
// sequencer sets and of the effect set, the last note and portamento state of
// each channel, and the per-voice routing that combines up to four
// controllers (or the voice's low-frequency oscillators) into each musical
// input of a voice.
//
// A controller set is addressed by (channel, set): set 0, 1 or 2 is a
// sequencer instance with 16 channels; set 255 is the effect set, whose
// channel is the voice slot (0-31) of the effect voice. Values are 7-bit;
// controllers 0-133 exist per channel. A voice is its slot number (0-31).
//
// The tables are too large for the layer's cells: they live in one block of
// the game heap, allocated once on first use and kept for the program's life;
// `INP_TABLES` holds its address.
#pragma once
#include <cstdint>

enum : uint32_t {
  // The layer's cells.
  INP_TABLES = 0x40063C00u,  // u32: guest address of the controller block (0 until first use)

  INP_CONTROLLERS = 134,     // controller numbers 0-133 per channel
  INP_SEQ_SETS = 3,
  INP_SEQ_CHANNELS = 16,
  INP_FX_CHANNELS = 32,
  INP_FX_SET = 255,
  INP_NO_CHANNEL = 255,
  INP_NO_NOTE = 255,

  // The controller block, byte offsets from its start.
  INP_MIDI_CTRL = 0,                                                   // `midi_ctrl` [3][16][134]
  INP_FX_CTRL = INP_MIDI_CTRL + INP_SEQ_SETS * INP_SEQ_CHANNELS * INP_CONTROLLERS,  // `fx_ctrl` [32][134]
  INP_MIDI_LAST_NOTE = INP_FX_CTRL + INP_FX_CHANNELS * INP_CONTROLLERS,            // `midi_lastNote` [3][16]
  INP_FX_LAST_NOTE = INP_MIDI_LAST_NOTE + INP_SEQ_SETS * INP_SEQ_CHANNELS,         // `fx_lastNote` [32]
  INP_MIDI_PORT_STATE = INP_FX_LAST_NOTE + INP_FX_CHANNELS,                        // `midi_portstate` [3][16]
  INP_FX_PORT_STATE = INP_MIDI_PORT_STATE + INP_SEQ_SETS * INP_SEQ_CHANNELS,       // `fx_portstate` [32]
  INP_BLOCK_BYTES = INP_FX_PORT_STATE + INP_FX_CHANNELS,

  // Special controller numbers (above 127: this system's own).
  INP_CTRL_MODULATION = 1,
  INP_CTRL_VOLUME = 7,
  INP_CTRL_PAN = 10,
  INP_CTRL_PEDAL = 64,
  INP_CTRL_PORTAMENTO = 65,
  INP_CTRL_AUX_SEND = 91,
  INP_CTRL_PITCH_BEND = 128,      // with 129: a 14-bit pair
  INP_CTRL_PATTERN = 130,         // set by a sequencer pattern event
  INP_CTRL_SURROUND_PAN = 131,
  INP_CTRL_DOPPLER = 132,         // with 133: a 14-bit pair
  INP_ROUTE_LFO1 = 160,           // routing numbers of the voice's oscillators
  INP_ROUTE_LFO2 = 161,

  // The routing of one voice: nine inputs of 18 bytes each, starting at the
  // voice record's routing offset (`SV_ROUTING`, synth_voice.h).
  INP_INPUT_COUNT = 9,
  INP_INPUT_BYTES = 18,
  INP_ENTRY_BYTES = 4,            // {u8 controller, u8 mode, s16 scale (256 = 1.0)}
  INP_ENTRIES = 4,
  INP_ENTRY_CTRL = 0,
  INP_ENTRY_MODE = 1,
  INP_ENTRY_SCALE = 2,
  INP_INPUT_ENTRY_COUNT = 16,     // u8 entries in use
};

// The nine inputs of a voice, in routing order.
enum : uint32_t {
  INP_IN_VOLUME = 0,
  INP_IN_PAN = 1,
  INP_IN_SURROUND_PAN = 2,
  INP_IN_PITCH_BEND = 3,
  INP_IN_DOPPLER = 4,
  INP_IN_MODULATION = 5,
  INP_IN_PEDAL = 6,
  INP_IN_PORTAMENTO = 7,
  INP_IN_AUX_SEND = 8,
};

extern "C" {
// The guest address of the controller block, allocated from the game heap on
// the first call (a failing allocation stops the program with a line).
uint32_t inp_tables(void);

// Stores `value` AND 0x7F as controller `ctrl` of (channel, set). A
// controller, channel or set past its table changes nothing (a line, once).
void inpSetMidiCtrl(uint32_t ctrl, uint32_t channel, uint32_t set, uint32_t value);
// Stores a 14-bit value: for 0-63 the upper seven bits go to (ctrl AND 0x1F)
// and the lower seven to (ctrl AND 0x1F) + 32; for 128, 129, 132, 133 to
// (ctrl AND 0xFE) and (ctrl OR 1); any other controller takes value / 128.
void inpSetMidiCtrl14(uint32_t ctrl, uint32_t channel, uint32_t set, uint32_t value);
// The 14-bit value of a controller: 0-63 the pair of (ctrl AND 0x1F); 128,
// 129 the pitch-bend pair; 132, 133 the doppler pair; switches 64-69 0x3FFF
// when on (at least 64), else 0; 96-101 0; any other value x 128. A
// controller past its table reads 0 (a line, once).
uint32_t inpGetMidiCtrl(uint32_t ctrl, uint32_t channel, uint32_t set);
// All controllers of (channel, set) to their defaults: volume 127, pan 64,
// pitch bend 64/0, doppler 64/0, the rest 0; last note none; portamento off.
void inpResetMidiCtrl(uint32_t channel, uint32_t set);

// The last note played on a channel (255 = none).
void inpSetMidiLastNote(uint32_t channel, uint32_t set, uint32_t note);
uint32_t inpGetMidiLastNote(uint32_t channel, uint32_t set);
// The portamento state of a channel (0 off, 1 on).
void inpSetMidiPortState(uint32_t channel, uint32_t set, uint32_t state);
uint32_t inpGetMidiPortState(uint32_t channel, uint32_t set);

// Copies controller `ctrl` of the effect set from the parent voice's channel
// to the new voice's channel (both halves of a 14-bit pair).
void inpFXCopyCtrl(uint32_t ctrl, uint32_t newVoice, uint32_t parentVoice);

// The default routing of a voice: one entry (scale 256, mode 0) per input.
void inpInit(uint32_t voice);

// The combined value (0-16383; 8192 is the centre of bipolar inputs) of one
// input of a voice, read on the voice's channel and set.
uint32_t inpGetInputValue(uint32_t voice, uint32_t input);
uint32_t inpGetVolume(uint32_t voice);
uint32_t inpGetPanning(uint32_t voice);
uint32_t inpGetSurPanning(uint32_t voice);
uint32_t inpGetPitchBend(uint32_t voice);
uint32_t inpGetDoppler(uint32_t voice);
uint32_t inpGetModulation(uint32_t voice);
uint32_t inpGetPedal(uint32_t voice);
uint32_t inpGetPortamento(uint32_t voice);
uint32_t inpGetPreAuxA(uint32_t voice);

// Maps a controller number used in macros onto a routing number: 128 → 128,
// 129 → 130, 130 → 160, 131 → 161, 132 → 131, 133 → 132, others unchanged.
uint32_t inpTranslateExCtrl(uint32_t ctrl);
// Whether a controller number used in macros names a value: a controller of
// the tables or one of the voice's oscillators.
bool inp_ex_ctrl_valid(uint32_t ctrl);
// A controller as a macro reads it: an oscillator's value x 2 + 8192, or the
// 14-bit controller of the voice's channel (0 without a channel).
uint32_t inpGetExCtrl(uint32_t voice, uint32_t ctrl);
// A controller as a macro writes it: value clamped to 0 ... 0x3FFF (negative
// 16-bit values 0) and stored as 14 bits; nothing for an oscillator or
// without a channel.
void inpSetExCtrl(uint32_t voice, uint32_t ctrl, int32_t value);
}
