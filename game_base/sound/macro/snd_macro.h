// Sound macros: every voice of the synthesiser plays a small program of
// 8-byte commands from the sound pool. A macro starts the sample, shapes its
// volume, pan and pitch over time, reacts to key-off, controllers and random
// numbers, calls and jumps between macros, starts further voices, and waits in
// milliseconds or in musical ticks. A voice is its slot number (0-31).
#pragma once
#include <cstdint>

enum : uint32_t {
  // The macro layer's cells.
  MAC_STAGED_COMMAND = 0x40063C08u,  // u32 x2 `staged_param_slot_a`: the command being carried out
  MAC_DEBUG_STEPS = 0x40063C10u,     // u32 `DebugMacroSteps`: commands carried out in the current call
  MAC_KF_BEFORE = 0x40063C1Eu,       // u16: the halfword the game image keeps just before `zyt_kf`
  MAC_KF_TABLE = 0x40063C20u,        // u16 x13 `zyt_kf`: semitone ratios 0-12 in 4.12 (4096 = unison), game data
  MAC_KF_ENTRIES = 13,
  MAC_ENVELOPE_RECORD = 0x40063C40u, // u16 x4: an envelope table in the order the hardware layer reads it

  MAC_COMMAND_BYTES = 8,
  MAC_COMMANDS_PER_FRAME = 32,       // a macro without waits cannot stall the frame
  MAC_LOCAL_VARIABLES = 16,
  MAC_GLOBAL_VARIABLES = 16,
};

// Macro opcodes (W0 bits 0-6).
enum : uint32_t {
  MAC_END = 0, MAC_RETURN = 1, MAC_IF_KEY = 2, MAC_IF_VELOCITY = 3, MAC_WAIT = 4, MAC_LOOP = 5,
  MAC_CALL = 6, MAC_WAIT_MS = 7, MAC_PLAY_MACRO = 8, MAC_SEND_KEY_OFF = 9, MAC_IF_MODULATION = 10,
  MAC_PAN_FROM_KEY = 11, MAC_ENVELOPE_TABLE = 12, MAC_SCALE_VOLUME = 13, MAC_PAN_SWEEP = 14,
  MAC_VOLUME_ENVELOPE = 15, MAC_START_SAMPLE = 16, MAC_STOP_SAMPLE = 17, MAC_KEY_OFF_SAMPLE = 18,
  MAC_IF_RANDOM = 19, MAC_FADE_IN = 20, MAC_SURROUND_PAN_SWEEP = 21, MAC_NOP = 22, MAC_RANDOM_KEY = 23,
  MAC_ADD_KEY = 24, MAC_SET_KEY = 25, MAC_LAST_KEY = 26, MAC_PORTAMENTO = 27, MAC_VIBRATO = 28,
  MAC_PITCH_SWEEP1 = 29, MAC_PITCH_SWEEP2 = 30, MAC_SET_PITCH = 31, MAC_KEY_OFF_HANDLER = 40,
  MAC_CLEAR_KEY_OFF_HANDLER = 41, MAC_ADD_AGE = 48, MAC_SET_AGE = 49, MAC_SET_GLOBAL = 50,
  MAC_PITCH_BEND_RANGE = 51, MAC_AUX_SEND = 52, MAC_LIVE_PITCH_BEND = 53, MAC_SET_PRIORITY = 54,
  MAC_ADD_PRIORITY = 55, MAC_AGE_RATE = 56, MAC_AGE_FROM_VELOCITY = 57,
  MAC_ROUTE_VOLUME = 64, MAC_ROUTE_PAN = 65, MAC_ROUTE_PITCH_BEND = 66, MAC_ROUTE_MODULATION = 67,
  MAC_ROUTE_PEDAL = 68, MAC_ROUTE_PORTAMENTO = 69, MAC_ROUTE_AUX_SEND = 70, MAC_ROUTE_SURROUND_PAN = 71,
  MAC_ROUTE_DOPPLER = 72, MAC_LFO = 80, MAC_VAR_ADD = 96, MAC_VAR_SUB = 97, MAC_VAR_MUL = 98,
  MAC_VAR_DIV = 99, MAC_VAR_ADD_CONST = 100, MAC_VAR_SET = 101, MAC_IF_EQUAL = 112, MAC_IF_LESS = 113,
};

extern "C" {
// Sets a voice up to play macro (id >> 16) and returns its voice id or -1.
// id = macro id x 65536 + priority x 256 + instance limit; key bit 7 marks an
// effect voice. With `newId` set the result is the sound's new voice id
// (-1 when the id list is full), otherwise the voice's internal id. The
// macro's first commands run in the voice's next frame.
int32_t macStart(uint32_t id, uint32_t soundId, uint32_t key, uint32_t velocity, uint32_t pan,
                 uint32_t channel, uint32_t set, uint32_t startStep, uint32_t track, uint32_t newId,
                 uint32_t volumeGroup, uint32_t studio);
// One synthesiser frame of a voice's macro: a pending start, the key-off
// handler, a pending wait, then up to 32 commands until one stops.
void macHandleActive(uint32_t voice);
// Ends a voice's macro: removes its voice-id references and frees the slot;
// the hardware voice plays on until it ends.
void endOfMacro(uint32_t voice);
// A volume (16.16, 127.0 full scale) through curve `curveId`: unchanged for
// curve 0 or a curve that is not registered, else interpolated between the
// curve's byte entries.
uint32_t macTranslateVolume(uint32_t volume, uint32_t curveId);
}
