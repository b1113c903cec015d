// The synthesiser's guest state: the 432-byte voice record, the volume-group
// record, and the cells of the synthesiser and of voice allocation.
// Time is in 1/256 ms; volumes and pans are 16.16 with 127.0 (0x7F0000) as
// full scale and pan 64.0 (0x400000) as centre.
#pragma once
#include <cstdint>

#include "hw_cells.h"

// Voice record (432 bytes), one per voice slot.
inline constexpr uint32_t SV_BYTES = 432;
inline constexpr uint32_t SV_MACRO_START = 0x00; // 0 = no macro
inline constexpr uint32_t SV_MACRO_PC = 0x04; // next command
inline constexpr uint32_t SV_RETURN_START = 0x08; // saved by a macro call (0 = none)
inline constexpr uint32_t SV_RETURN_PC = 0x0C;
inline constexpr uint32_t SV_KEYOFF_START = 0x10; // key-off handler (0 = none)
inline constexpr uint32_t SV_KEYOFF_PC = 0x14;
inline constexpr uint32_t SV_FLAGS = 0x18;
inline constexpr uint32_t SV_NEXT = 0x1C; // internal id of the next voice of the sound (-1 = none)
inline constexpr uint32_t SV_PREV = 0x20; // internal id of the previous voice (-1 = none)
inline constexpr uint32_t SV_ID = 0x24; // internal id: slot bits 0-7, key 8-15, macro id 16-31; -1 free
inline constexpr uint32_t SV_VID_ENTRY = 0x28; // guest address of the sound's voice-id entry
inline constexpr uint32_t SV_BLOCKED = 0x2C; // u8
inline constexpr uint32_t SV_VOLUME_GROUP = 0x2D; // u8
inline constexpr uint32_t SV_STUDIO = 0x2E; // u8
inline constexpr uint32_t SV_CHANNEL = 0x2F; // u8 MIDI channel (255 = none)
inline constexpr uint32_t SV_SET = 0x30; // u8 controller set: 0-2 sequencer, 255 effects
inline constexpr uint32_t SV_EFFECT = 0x31; // u8 1 effect voice, 0 music voice
inline constexpr uint32_t SV_TRACK = 0x32; // u8 (255 = none)
inline constexpr uint32_t SV_PRIORITY = 0x33; // u8
inline constexpr uint32_t SV_AGE = 0x34; // u32
inline constexpr uint32_t SV_SAMPLE_ADDR = 0x38;
inline constexpr uint32_t SV_SAMPLE_INFO = 0x3C; // base key bits 24-31, rate bits 0-23
inline constexpr uint32_t SV_AGE_RATE = 0x40; // u16
inline constexpr uint32_t SV_SOUND_ID = 0x42; // u16 object id the sound was started with
inline constexpr uint32_t SV_MACRO_ID = 0x44; // u16
inline constexpr uint32_t SV_KEY = 0x48; // u16 current key
inline constexpr uint32_t SV_START_KEY = 0x4A; // u16
inline constexpr uint32_t SV_CENTS = 0x4C; // i8 fine tune
inline constexpr uint32_t SV_PORTA_START_KEY = 0x4D; // u8
inline constexpr uint32_t SV_VOLUME = 0x50; // i32 16.16
inline constexpr uint32_t SV_START_VOLUME = 0x54; // i32 velocity x 65536
inline constexpr uint32_t SV_ENV_STEP = 0x58; // i32 per ms
inline constexpr uint32_t SV_ENV_TARGET = 0x5C; // i32
inline constexpr uint32_t SV_ENV_TIME = 0x60; // u32 time left
inline constexpr uint32_t SV_PAN = 0x64; // i32 (0x800000 = fixed)
inline constexpr uint32_t SV_SPAN = 0x68; // i32 surround pan
inline constexpr uint32_t SV_PAN_STEP = 0x6C;
inline constexpr uint32_t SV_SPAN_STEP = 0x70;
inline constexpr uint32_t SV_PAN_TIME = 0x74;
inline constexpr uint32_t SV_SPAN_TIME = 0x78;
inline constexpr uint32_t SV_PAN_TARGET = 0x7C;
inline constexpr uint32_t SV_SPAN_TARGET = 0x80;
inline constexpr uint32_t SV_SWEEP1_ACC = 0x84; // i32 hardware pitch units x 65536
inline constexpr uint32_t SV_SWEEP2_ACC = 0x88;
inline constexpr uint32_t SV_SWEEP1_STEP = 0x8C;
inline constexpr uint32_t SV_SWEEP2_STEP = 0x90;
inline constexpr uint32_t SV_SWEEP1_LEN = 0x94; // u8 frames (0 = off)
inline constexpr uint32_t SV_SWEEP2_LEN = 0x95;
inline constexpr uint32_t SV_SWEEP1_COUNT = 0x96; // u8
inline constexpr uint32_t SV_SWEEP2_COUNT = 0x97;
inline constexpr uint32_t SV_LFO1 = 0x98; // 12 bytes each, SVL_* inside
inline constexpr uint32_t SV_LFO2 = 0xA4;
inline constexpr uint32_t SV_VIB_SEMI = 0xB0; // u8
inline constexpr uint32_t SV_VIB_CENTS = 0xB1; // u8
inline constexpr uint32_t SV_VIB_PHASE = 0xB4;
inline constexpr uint32_t SV_VIB_PERIOD = 0xB8;
inline constexpr uint32_t SV_VIB_VALUE = 0xBC; // i32 current sine value
inline constexpr uint32_t SV_PORTA_ELAPSED = 0xC0;
inline constexpr uint32_t SV_PORTA_TIME = 0xC4;
inline constexpr uint32_t SV_PORTA_PITCH = 0xC8; // key x 65536
inline constexpr uint32_t SV_PORTA_TYPE = 0xCC; // u8
inline constexpr uint32_t SV_BEND_DOWN = 0xCD; // u8 semitones
inline constexpr uint32_t SV_BEND_UP = 0xCE; // u8 semitones
inline constexpr uint32_t SV_LAST_BEND = 0xD0; // u16 (8192 = none)
inline constexpr uint32_t SV_SEND_SCALE = 0xD2; // u8
inline constexpr uint32_t SV_SEND_OFFSET = 0xD3; // u8
inline constexpr uint32_t SV_LOOP_COUNT = 0xD4; // i16
inline constexpr uint32_t SV_WAIT_END = 0xD8; // 0 not waiting, 0xFFFFFFFF for ever
inline constexpr uint32_t SV_TICK_BASE = 0xDC;
inline constexpr uint32_t SV_TIME = 0xE0; // since the macro started
inline constexpr uint32_t SV_STAGED_VELOCITY = 0xE4; // u8 each, taken over when the macro starts
inline constexpr uint32_t SV_STAGED_PAN = 0xE5;
inline constexpr uint32_t SV_STAGED_CHANNEL = 0xE6;
inline constexpr uint32_t SV_STAGED_SET = 0xE7;
inline constexpr uint32_t SV_STAGED_TRACK = 0xE8;
inline constexpr uint32_t SV_STAGED_VOLUME_GROUP = 0xE9;
inline constexpr uint32_t SV_STAGED_STUDIO = 0xEA;
inline constexpr uint32_t SV_ROUTING = 0xEC; // 9 inputs x 18 bytes (controller routing)
inline constexpr uint32_t SV_ROUTING_BYTES = 18;
inline constexpr uint32_t SV_ROUTING_INPUTS = 9;
inline constexpr uint32_t SV_LOCALS = 0x18E; // 16 x i16 macro variables
inline constexpr uint32_t SV_LOCAL_COUNT = 16;
inline constexpr uint32_t SV_LAST_OUT_VOLUME = 0x1AE; // u16 volume / 256
static_assert(SV_LAST_OUT_VOLUME + 2 <= SV_BYTES, "voice record");
static_assert(SV_ROUTING + SV_ROUTING_INPUTS * SV_ROUTING_BYTES == SV_LOCALS, "routing block");

// Low-frequency oscillator inside the voice record.
inline constexpr uint32_t SVL_PHASE = 0;
inline constexpr uint32_t SVL_PERIOD = 4;
inline constexpr uint32_t SVL_VALUE = 8;

// Routing inputs, in the order of the routing block.
inline constexpr uint32_t SV_IN_VOLUME = 0;
inline constexpr uint32_t SV_IN_PAN = 1;
inline constexpr uint32_t SV_IN_SPAN = 2;
inline constexpr uint32_t SV_IN_PITCH_BEND = 3;
inline constexpr uint32_t SV_IN_DOPPLER = 4;
inline constexpr uint32_t SV_IN_MODULATION = 5;
inline constexpr uint32_t SV_IN_PEDAL = 6;
inline constexpr uint32_t SV_IN_PORTAMENTO = 7;
inline constexpr uint32_t SV_IN_AUX_SEND = 8;

// Voice flags (SV_FLAGS).
inline constexpr uint32_t SVF_STOP_FIRST = 0x1; // hardware voice still sounded at the start: stop it first
inline constexpr uint32_t SVF_START_PENDING = 0x2; // macro has not run yet; staged values hold
inline constexpr uint32_t SVF_WAIT_KEYOFF = 0x4; // current wait also ends at key-off
inline constexpr uint32_t SVF_KEYOFF = 0x8; // key-off received
inline constexpr uint32_t SVF_SAMPLE_ON = 0x10; // sample started and not keyed off
inline constexpr uint32_t SVF_SAMPLE_PENDING = 0x20; // sample start pending
inline constexpr uint32_t SVF_HW_KEYOFF_PENDING = 0x80;
inline constexpr uint32_t SVF_ENV_TABLE_SET = 0x200;
inline constexpr uint32_t SVF_PORTA_RUNNING = 0x800;
inline constexpr uint32_t SVF_PORTA_FIXED = 0x1000; // the macro fixed portamento; the input is not consulted
inline constexpr uint32_t SVF_FIRST_FRAME_DONE = 0x2000;
inline constexpr uint32_t SVF_VIBRATO = 0x4000;
inline constexpr uint32_t SVF_VIBRATO_MOD = 0x8000; // vibrato depth follows the modulation controller
inline constexpr uint32_t SVF_ENVELOPE = 0x10000; // volume envelope running
inline constexpr uint32_t SVF_BEND_ALWAYS = 0x20000; // pitch bend follows the controller before the sample runs
inline constexpr uint32_t SVF_LEGATO = 0x40000; // portamento from a taken-over note
inline constexpr uint32_t SVF_WAIT_SAMPLE_END = 0x80000;
inline constexpr uint32_t SVF_ROUTE_VOLUME = 0x100000;
inline constexpr uint32_t SVF_ROUTE_PAN = 0x200000;
inline constexpr uint32_t SVF_ROUTE_BEND = 0x400000;
inline constexpr uint32_t SVF_ROUTE_MODULATION = 0x800000;
inline constexpr uint32_t SVF_ROUTE_AUX = 0x1000000;
inline constexpr uint32_t SVF_ROUTE_PORTAMENTO = 0x2000000;
inline constexpr uint32_t SVF_ROUTE_PEDAL = 0x4000000;
inline constexpr uint32_t SVF_ROUTE_SPAN = 0x8000000;
inline constexpr uint32_t SVF_ROUTE_DOPPLER = 0x10000000;
inline constexpr uint32_t SVF_PEDAL_HELD = 0x20000000;

// Volume-group record (40 bytes).
inline constexpr uint32_t VG_BYTES = 40;
inline constexpr uint32_t VG_VOLUME = 0; // i32 16.16
inline constexpr uint32_t VG_TARGET = 4;
inline constexpr uint32_t VG_STEP = 8; // per ms
inline constexpr uint32_t VG_TIME = 12; // time left (0 = no fade)
inline constexpr uint32_t VG_SEQ_ID = 16; // sequence of the end action
inline constexpr uint32_t VG_TYPE = 20; // u8, VGT_*
inline constexpr uint32_t VG_END_ACTION = 21; // u8, VGE_*
inline constexpr uint32_t VG_PAUSE_VOLUME = 24;
inline constexpr uint32_t VG_PAUSE_TARGET = 28;
inline constexpr uint32_t VG_PAUSE_STEP = 32;
inline constexpr uint32_t VG_PAUSE_TIME = 36;
enum : uint8_t { VGT_SONG = 0, VGT_FX_DEFAULT = 1, VGT_SONG_TRACK = 2, VGT_FX_ASSIGNED = 3, VGT_UNUSED = 4 };
enum : uint8_t { VGE_NONE = 0, VGE_STOP = 1, VGE_PAUSE = 2, VGE_MUTE = 3 };
inline constexpr uint32_t VG_COUNT = 32;
inline constexpr uint32_t VG_MUSIC_MASTER = 26;
inline constexpr uint32_t VG_FX_MASTER = 27;
inline constexpr uint32_t VG_SONG0 = 28; // song groups of sequencer instances 0, 1, 2: 28, 29, 30
inline constexpr uint32_t VG_FX_DEFAULT = 31;
// Group selectors of the volume calls beyond one group.
inline constexpr uint32_t VG_SEL_SONG_TRACKS = 250;
inline constexpr uint32_t VG_SEL_FX_ASSIGNED = 251;
inline constexpr uint32_t VG_SEL_ASSIGNED = 252;
inline constexpr uint32_t VG_SEL_SONGS = 253;
inline constexpr uint32_t VG_SEL_FX_DEFAULT = 254;
inline constexpr uint32_t VG_SEL_SONGS_AND_FX = 255;

// Fixed-point constants.
inline constexpr uint32_t SYNTH_FULL_SCALE = 0x7F0000u;
inline constexpr uint32_t SYNTH_PAN_CENTRE = 0x400000u;
inline constexpr uint32_t SYNTH_PAN_FIXED = 0x800000u;
inline constexpr uint32_t SYNTH_AGE_START = 0x75300000u;
inline constexpr uint32_t SYNTH_BEND_NONE = 8192;
inline constexpr uint32_t SYNTH_SET_FX = 255;
inline constexpr uint32_t SYNTH_NONE8 = 255;
inline constexpr uint32_t SYNTH_SETS = 4; // tempo slots: three sequencer instances and the effect set
inline constexpr uint32_t SYNTH_SEQ_SETS = 3;
inline constexpr uint32_t SYNTH_CHANNELS = 16;
inline constexpr uint32_t SYNTH_TRACKS = 64;

// Synthesiser cells.
inline constexpr uint32_t SYNTH_VOICES = 0x4005F6C0u; // `synthVoice`: 32 x 432 bytes
inline constexpr uint32_t SYNTH_GROUPS = 0x40062CC0u; // `zyt_synthMasterFader`: 32 x 40 bytes
inline constexpr uint32_t SYNTH_TRACK_VOLUMES = 0x400631C0u; // `synth_voices_block_table`: 64 x u8
inline constexpr uint32_t SYNTH_TEMPO = 0x40063200u; // `zyt_synthTrackTime`: 4 x u32
inline constexpr uint32_t SYNTH_FRAME_LENGTH = 0x40063210u; // `cached_block_stride`: frame length in 1/256 ms
inline constexpr uint32_t SYNTH_VOICE_NUM = 0x40063214u; // u8 `zyt_synthInfo_voiceNum`
inline constexpr uint32_t SYNTH_MAX_MUSIC = 0x40063215u; // u8 `zyt_synthInfo_maxMusic`
inline constexpr uint32_t SYNTH_MAX_SFX = 0x40063216u; // u8 `zyt_synthInfo_maxSFX`
// u8 `zyt_synthIdleWaitActive`: despite its name, the output mode
// (non-zero = mono).
inline constexpr uint32_t SYNTH_MONO = 0x40063217u;
// The output rate and samples per frame are the hardware layer's cells.
inline constexpr uint32_t SYNTH_RATE = HW_SYNTH_RATE; // `mix_tscale_den_w`
inline constexpr uint32_t SYNTH_FRAME_SAMPLES = HW_TICK_SAMPLES; // `mix_tscale_num_w`
inline constexpr uint32_t SYNTH_CELLS_END = 0x40063220u;
static_assert(SYNTH_VOICES + HW_MAX_VOICES * SV_BYTES == SYNTH_GROUPS, "voice records");
static_assert(SYNTH_GROUPS + VG_COUNT * VG_BYTES == SYNTH_TRACK_VOLUMES, "volume groups");

// Voice-allocation cells.
inline constexpr uint32_t VOICE_LIST = 0x4005E9A0u; // `voiceList`: 32 x {u8 prev, u8 next, u16 in free list}
inline constexpr uint32_t VOICE_PRIO_VOICES = 0x4005EA20u; // `voicePrioSortVoices`: 32 x {u8 prev, u8 next, u16 in a level}
inline constexpr uint32_t VOICE_PRIO_ROOT = 0x4005EAA0u; // `voicePrioSortVoicesRoot`: 256 x u8 first slot of a level
inline constexpr uint32_t VOICE_PRIO_LEVELS = 0x4005EBA0u; // `voicePrioSortRootList`: 256 x {u16 next, u16 prev}
inline constexpr uint32_t VID_LIST = 0x4005EFA0u; // `vidList`: 32 x 16 bytes
inline constexpr uint32_t VID_ROOT = 0x4005F1A0u; // `vidRoot`
inline constexpr uint32_t VID_FREE = 0x4005F1A4u; // `vidFree`
inline constexpr uint32_t VID_CURRENT = 0x4005F1A8u; // `vidCurrentId`
inline constexpr uint32_t VOICE_PRIO_LOWEST = 0x4005F1ACu; // u16 `voicePrioSortRootListRoot`
inline constexpr uint32_t VOICE_FREE_FIRST = 0x4005F1AEu; // u8 `voiceListRoot`
inline constexpr uint32_t VOICE_FREE_LAST = 0x4005F1AFu; // u8 `voiceListInsert`
// The two class counts. Their names in the original code are swapped:
// `voiceFxRunning` counts music voices, `voiceMusicRunning` effect voices.
inline constexpr uint32_t VOICE_MUSIC_COUNT = 0x4005F1B0u; // u8
inline constexpr uint32_t VOICE_FX_COUNT = 0x4005F1B1u; // u8
// u8 `synthIdleWaitActive`, the public layer's cell: set while sndIsIdle
// runs; allocation refuses. (Not the mono-output cell.)
inline constexpr uint32_t SYNTH_IDLE_WAIT = 0x40064610u;
// i16 x16 `synthGlobalVariable`, the public layer's cell; synthInit clears it.
inline constexpr uint32_t SYNTH_GLOBAL_VARS = 0x400645F0u;
inline constexpr uint32_t SYNTH_LAST_STARTED = 0x4005F1C0u; // `synth_last_started`: 3 x 16 x u8
inline constexpr uint32_t SYNTH_LAST_FXSTARTED = 0x4005F1F0u; // `synth_last_fxstarted`: 32 x u8
inline constexpr uint32_t VOICE_CELLS_END = 0x4005F210u;

// Link records of the free list and the priority levels.
inline constexpr uint32_t VL_BYTES = 4;
inline constexpr uint32_t VL_PREV = 0;
inline constexpr uint32_t VL_NEXT = 1;
inline constexpr uint32_t VL_IN = 2;
inline constexpr uint32_t VPL_BYTES = 4;
inline constexpr uint32_t VPL_NEXT = 0;
inline constexpr uint32_t VPL_PREV = 2;
inline constexpr uint32_t VPL_NONE = 0xFFFF;
// Voice-id entry (16 bytes).
inline constexpr uint32_t VID_BYTES = 16;
inline constexpr uint32_t VID_NEXT = 0;
inline constexpr uint32_t VID_PREV = 4;
inline constexpr uint32_t VID_ID = 8;
inline constexpr uint32_t VID_INTERNAL = 12;
inline constexpr uint32_t VID_COUNT = 32;

/** Guest address of voice record `slot` (no bounds check: callers keep
 * slots below the voice count). */
inline uint32_t synth_voice_addr(uint32_t slot) { return SYNTH_VOICES + slot * SV_BYTES; }
/** Guest address of volume group `group` (0-31). */
inline uint32_t synth_group_addr(uint32_t group) { return SYNTH_GROUPS + group * VG_BYTES; }
