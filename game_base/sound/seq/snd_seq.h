// The sequencer: up to three songs at once, one per sequencer instance, each
// with its own controller set (0-2), tempo and song volume group (28 + the
// instance number). A song is a resource of 38 tracks; each track plays a
// list of patterns; patterns hold notes, program changes and controllers
// plus pitch-bend and modulation streams. Notes start synthesiser sounds
// through the program tables of the song's group and are keyed off when
// their duration has passed. seqHandle advances every playing instance once
// per synthesiser frame, just before synthHandle.
//
// Song time counts ticks, 384 per beat at the current tempo; each frame
// advances every clock of an instance by the same amount, whole ticks and a
// 16-bit fraction.
//
// Song data comes from the cartridge: offsets, pattern numbers and loop
// indices read from it are checked against the song's extent before use. A
// song that breaks that is reported once and stopped (silence for it); the
// other instances keep playing.
//
// The three instances and the note pool are too large for the layer's cells:
// they live in one persistent block of the game heap allocated at the first
// seqInit; `SEQ_BLOCK` holds its address.
//
// The public song calls (sndSeqStop ... sndSeqAssignVolGroup2Track, in
// snd_api.h) reach the operations below; the queries among them read the
// instance through _seqGetPriv_n64 and the instance layout here.
#pragma once
#include <cstdint>

// ---- Cells of the sequencer ----
enum : uint32_t {
  SEQ_BLOCK = 0x40064400u,         // u32: the heap block (instances, then the note pool); 0 before seqInit
  SEQ_NOTE_FREE = 0x40064404u,     // u32 `zyt_seq_note_free`: first free note record (0: none)
  SEQ_CUR_INDEX = 0x40064408u,     // u32 `zyt_seq_cur_idx`: number of the current instance
  SEQ_CUR_INSTANCE = 0x4006440Cu,  // u32 `unseeded_ptr_cell`: address of the current instance
  SEQ_CUR_FADING = 0x40064410u,    // u8 `zyt_seq_cur_vgroup_vol`: 1 while the current song group fades out
  SEQ_NEXT_ID = 0x40064414u,       // u32 `chan_claim_count_w`: the next sequence id (despite its name)
  SEQ_BAD_REPORTED = 0x40064418u,  // u32: song data address last reported as broken (one line per song)
  SEQ_BROKEN = 0x4006441Cu,        // u8 x3: why the instance's song data is unusable (SEQ_BAD_*), 0 while sound
  SEQ_XF_PARAMS = 0x40064420u,     // 32 bytes: the play parameters a crossfade starts its song with
  SEQ_CELLS_END = 0x40064440u,
};

// Why a song's data is unusable.
enum : uint8_t {
  SEQ_BAD_NONE = 0,
  SEQ_BAD_RANGE = 1,    // an offset, pattern number or loop index leads outside the song
  SEQ_BAD_TEMPO = 2,    // a tempo of 0
  SEQ_BAD_LOOP = 3,     // pattern-list loops that come round again within one frame
  SEQ_BAD_CHANNEL = 4,  // a channel map entry past channel 15
};

// ---- Capacities ----
enum : uint32_t {
  SEQ_INSTANCES = 3,
  SEQ_TRACKS = 38,
  SEQ_CHANNELS = 16,
  SEQ_DRUM_CHANNEL = 9,
  SEQ_PROGRAMS = 128,
  SEQ_NOTES = 128,
  SEQ_TICKS_PER_BEAT = 384,
  SEQ_SONG_GROUP_BASE = 28,  // song group of instance n: 28 + n
  SEQ_NO_ID = 0xFFFFFFFFu,   // "no sequence" (-1)
  SEQ_PENDING_BIT = 0x80000000u,
};

// ---- Song data (offsets from the start of the song data) ----
enum : uint32_t {
  SONG_TRACK_TABLE = 0,    // u32: offset of 38 u32 pattern-list offsets (0: track not used)
  SONG_PATTERN_TABLE = 4,  // u32: offset of the u32 pattern offsets, by pattern number
  SONG_CHANNEL_MAP = 8,    // u32: offset of 38 u8 MIDI channels (0-15), one per track
  SONG_TEMPO_TABLE = 12,   // u32: offset of the tempo table (0: none)
  SONG_BPM = 16,           // u32: initial tempo in beats per minute
  SONG_LOOP_START = 20,    // u32: loop start time in ticks
  SONG_HEADER_BYTES = 24,
};

// Pattern-list entry (12 bytes).
enum : uint32_t {
  PLE_TIME = 0,             // u32 start time in ticks
  PLE_PROGRAM = 4,          // u8 (255: none)
  PLE_VOLUME = 5,           // u8 controller 7 (255: none)
  PLE_PATTERN = 8,          // u16 pattern number, or PLE_END / PLE_LOOP
  PLE_KEY_OFFSET = 10,      // s8
  PLE_VELOCITY_OFFSET = 11, // s8
  PLE_LOOP_INDEX = 10,      // u16 of a loop entry: index of the entry to loop to
  PLE_BYTES = 12,
  PLE_END = 0xFFFF,
  PLE_LOOP = 0xFFFE,
  PLE_NONE = 255,
};

// Pattern: a 12-byte header, then the events.
enum : uint32_t {
  PAT_BEND_STREAM = 4,  // u32 offset from the song data (0: none)
  PAT_MOD_STREAM = 8,   // u32 offset from the song data (0: none)
  PAT_EVENTS = 12,
};

// Pattern event: u16 delta, u8 a, u8 b, and for a note a u16 duration.
enum : uint32_t {
  EV_DELTA = 0,
  EV_A = 2,             // key, or bit 7 set: a control event (value = a AND 0x7F)
  EV_B = 3,             // velocity, or the control event's kind
  EV_DURATION = 4,
  EV_CONTROL_BYTES = 4,
  EV_NOTE_BYTES = 6,
  EV_KIND_PROGRAM = 0,     // b of a control event: program change
  EV_KIND_PATTERN_CTRL = 1,// b of a control event: controller 130
  EV_CROSSFADE_MARKER = 0x68,  // controller that runs a pending crossfade
};

// Tempo table entry: u32 tick time, u32 BPM; ended by time 0xFFFFFFFF.
enum : uint32_t { TEMPO_TIME = 0, TEMPO_BPM = 4, TEMPO_BYTES = 8, TEMPO_END = 0xFFFFFFFFu };

// Program table entry (6 bytes); ended by program number 255.
enum : uint32_t {
  PRG_OBJECT = 0,    // u16 object id
  PRG_PRIORITY = 2,  // u8
  PRG_LIMIT = 3,     // u8 instance limit
  PRG_NUMBER = 4,    // u8 program number (255: end of the table)
  PRG_BYTES = 6,
  PRG_END = 255,
};

// Song table entry (84 bytes): u16 song id, u16, then five bytes per channel.
enum : uint32_t {
  SONGE_ID = 0,
  SONGE_CHANNELS = 4,
  SONGE_CHANNEL_BYTES = 5,
  SONGE_PROGRAM = 0,  // within a channel's five bytes
  SONGE_VOLUME = 1,   // controller 7
  SONGE_PAN = 2,      // controller 10
  SONGE_REVERB = 3,   // controller 91
  SONGE_CTRL93 = 4,   // controller 93
  SONGE_BYTES = 84,
  SONGE_END_ID = 0xFFFF,
};

// Sequencer instance (2608 bytes).
enum : uint32_t {
  SI_ID = 0,                // u32 sequence id
  SI_PROGRAM_TABLE = 4,     // u32
  SI_TRANS = 8,             // u8 x128: program number -> entry index (255: none)
  SI_DRUM_TABLE = 136,      // u32 channel-9 program table
  SI_DRUM_TRANS = 140,      // u8 x128
  SI_SONG = 268,            // u32 song data address
  SI_ENABLE = 272,          // u32 x2: bit (t AND 31) of word t / 32 lets track t start notes
  SI_TICK_FRACTION = 280,   // u32 per-frame tick fraction (16 bits)
  SI_TICKS = 284,           // u32 whole ticks per frame
  SI_LOOKAHEAD = 288,       // u32 half the whole ticks per frame
  SI_BPM = 292,             // u32 current tempo
  SI_TRACKS = 296,          // 38 x 16 bytes (TRK_*)
  SI_TRACK_GROUPS = 904,    // u8 x38 volume group of each track
  SI_PLAYERS = 944,         // 38 x 40 bytes (PP_*)
  SI_TEMPO_TABLE = 2464,    // u32 (0: none)
  SI_TEMPO_ENTRY = 2468,    // u32 current tempo entry
  SI_TEMPO_FRACTION = 2472, // u32
  SI_TEMPO_CLOCK = 2476,    // u32
  SI_SOUNDING = 2480,       // u32 first sounding note record
  SI_KEYED_OFF = 2484,      // u32 first keyed-off note record
  SI_CHANNEL_PROGRAM = 2488,// u32 x16 current sound start id of each channel (-1: none)
  SI_PLAYING = 2552,        // u8
  SI_FREE = 2553,           // u8
  SI_SPEED = 2554,          // u16 8.8 (256 normal)
  SI_SONG_GROUP = 2556,     // u8 28 + instance number
  SI_LOOP_OFF = 2557,       // u8 looping switched off
  SI_LOOP_COUNT = 2558,     // u16
  SI_CROSSFADE = 2560,      // 40 bytes: the stored crossfade record (XF_*)
  SI_CROSSFADE_RESULT = 2600,  // u32 stored address of the crossfade's result id
  SI_CROSSFADE_PENDING = 2604, // u8
  SI_STUDIO = 2605,         // u8 studio given at the start (notes start on studio 0)
  SI_BYTES = 2608,
};

// Track state (16 bytes).
enum : uint32_t { TRK_FIRST = 0, TRK_CURRENT = 4, TRK_FRACTION = 8, TRK_TIME = 12, TRK_BYTES = 16 };

// Pattern player (40 bytes).
enum : uint32_t {
  PP_FRACTION = 0,
  PP_TIME = 4,
  PP_EVENT_TIME = 8,       // time of the last note-stream event
  PP_NEXT_EVENT = 12,      // u32 (0: pattern ended)
  PP_BEND_STREAM = 16,     // u32 (0: none)
  PP_MOD_STREAM = 20,      // u32 (0: none)
  PP_BEND_VALUE = 24,      // u16
  PP_MOD_VALUE = 26,       // u16
  PP_BEND_TIME = 28,
  PP_MOD_TIME = 32,
  PP_CHANNEL = 36,         // u8
  PP_VELOCITY_OFFSET = 37, // s8
  PP_KEY_OFFSET = 38,      // s8
  PP_TRACK = 39,           // u8
  PP_BYTES = 40,
};

// Note record (24 bytes).
enum : uint32_t {
  NOTE_NEXT = 0, NOTE_PREV = 4, NOTE_VOICE = 8, NOTE_KEY_OFF = 12, NOTE_FRACTION = 16, NOTE_TIME = 20,
  NOTE_BYTES = 24,
};

// The persistent block: the three instances, then the note pool.
inline constexpr uint32_t SEQ_BLOCK_INSTANCES = 0;  // `zyt_seq_instances`
inline constexpr uint32_t SEQ_BLOCK_NOTES = SEQ_BLOCK_INSTANCES + uint32_t(SEQ_INSTANCES) * uint32_t(SI_BYTES);  // `zyt_seq_note_pool`
inline constexpr uint32_t SEQ_BLOCK_BYTES = SEQ_BLOCK_NOTES + uint32_t(SEQ_NOTES) * uint32_t(NOTE_BYTES);

// Play parameters (the playParams argument of seqStartPlay, may be 0).
enum : uint32_t {
  PLAY_FLAGS = 0,         // u8 PLAYF_*
  PLAY_MASK0 = 4,         // u32
  PLAY_MASK1 = 8,         // u32
  PLAY_SPEED = 12,        // u16
  PLAY_FADE_MS = 14,      // u16 fade-in time
  PLAY_VOLUME = 16,       // u8
  PLAY_PAIR_COUNT = 18,   // u8 track group pairs
  PLAY_PAIRS = 20,        // u32 address of {u8 track, u8 volume group} pairs
  PLAY_GROUP_COUNT = 24,  // u8 further volume groups to fade in
  PLAY_GROUPS = 28,       // u32 address of those group numbers (bytes)
  PLAY_BYTES = 32,
};
enum : uint8_t {
  PLAYF_MASKS = 0x01, PLAYF_SPEED = 0x02, PLAYF_VOLUME = 0x04, PLAYF_TRACK_GROUPS = 0x08, PLAYF_PAUSED = 0x10,
};

// Crossfade record (40 bytes).
enum : uint32_t {
  XF_SOURCE = 0,      // u32 sequence id of the song to fade out
  XF_OUT_MS = 4,      // u16 fade-out time
  XF_CONTINUE = 8,    // u32 sequence id of a song to continue (XFF_CONTINUE)
  XF_IN_MS = 12,      // u16 fade-in time
  XF_SONG_DATA = 16,  // u32 song data of the song to start
  XF_GROUP = 20,      // u16 its group id
  XF_SONG_ID = 22,    // u16 its song id
  XF_VOLUME = 24,     // u8
  XF_STUDIO = 25,     // u8
  XF_MASK0 = 28,      // u32 (XFF_MASKS)
  XF_MASK1 = 32,      // u32
  XF_SPEED = 36,      // u16 (XFF_SPEED)
  XF_FLAGS = 38,      // u8 XFF_*
  XF_BYTES = 40,
};
enum : uint8_t {
  XFF_PAUSE_OLD = 0x01,   // pause the old song at the end of its fade (else stop it)
  XFF_CONTINUE = 0x02,    // continue the song of XF_CONTINUE instead of starting one
  XFF_WAIT_MARKER = 0x04, // wait for the crossfade marker in the old song's patterns
  XFF_START_PAUSED = 0x08,
  XFF_MASKS = 0x10,
  XFF_SPEED = 0x20,
  XFF_MUTE_OLD = 0x40,    // mute the old song at the end of its fade
  XFF_START_MUTED = 0x80,
};

static_assert(SI_BYTES == SI_STUDIO + 3, "instance layout");
static_assert(SI_PLAYERS + uint32_t(SEQ_TRACKS) * uint32_t(PP_BYTES) == SI_TEMPO_TABLE, "instance layout");
static_assert(SI_TRACKS + uint32_t(SEQ_TRACKS) * uint32_t(TRK_BYTES) == SI_TRACK_GROUPS, "instance layout");
static_assert(SI_CHANNEL_PROGRAM + uint32_t(SEQ_CHANNELS) * 4 == SI_PLAYING, "instance layout");

extern "C" {

// ---- Life cycle ----

/** The three instances become not playing and free, the note pool is rebuilt
 * (128 records, all free) and the next sequence id is 0. Allocates the
 * persistent block on its first call. */
void seqInit(void);
/** Guest address of instance `n` (0-2). */
uint32_t seq_instance(uint32_t n);

// ---- Songs ----

/** Starts a song on the first free instance: `programTable` for every
 * channel but 9, `drumTable` for channel 9, `songEntry` the 84-byte song
 * table entry (0: none), `songData` the song, `playParams` a play-parameter
 * record or 0, `studio` noted with the song. The sequence id, or -1 when no
 * instance is free or the song data is unusable. */
uint32_t seqStartPlay(uint32_t programTable, uint32_t drumTable, uint32_t songEntry, uint32_t songData,
                      uint32_t playParams, uint32_t studio);
/** One sequencer frame for every playing instance, in order 0, 1, 2;
 * nothing while the samples per frame are 0. */
void seqHandle(void);

// Operations on a sequence id. A pending crossfade id (the source song's id
// with bit 31 set) acts on the crossfade stored in the source's instance. An
// id that names no instance does nothing.

/** Stops the song (a pending id: the crossfade will not start a song). */
void seqStop(uint32_t id);
/** Pauses the song, cutting its notes and keeping its position (a pending
 * id: the new song will start paused). */
void seqPause(uint32_t id);
/** Resumes a paused song (a pending id: the new song starts playing). */
void seqContinue(uint32_t id);
/** Track enable masks: bit t of mask0 for tracks 0-31, bit t-32 of mask1
 * for tracks 32-37; sounding notes keep sounding. */
void seqMute(uint32_t id, uint32_t mask0, uint32_t mask1);
/** Speed in 8.8 fixed point, 256 normal. */
void seqSpeed(uint32_t id, uint32_t speed);
/** Fades the song's group and its tracks' own groups to `volume` (0-127)
 * over `timeMs`; `endAction` 1 stops, 2 pauses, 3 mutes the song when the
 * fade ends. */
void seqVolume(uint32_t volume, uint32_t timeMs, uint32_t id, uint32_t endAction);
/** Hands one song over to another as the 40-byte record says; the new
 * song's id (or -1) is stored at `resultAddress` (0: none wanted). With the
 * wait-for-marker flag the record is stored and the result is the pending
 * id. `direct` non-zero: run from inside the sequencer (no bracket). */
void seqCrossFade(uint32_t record, uint32_t resultAddress, uint32_t direct);
/** seqStop for the id of each of the three instances. */
void seqKillAllInstances(void);

// The same operations inside the sound system's interrupt bracket, used by a
// crossfade that is not run from inside the sequencer.
void _sndSeqSpeed(uint32_t id, uint32_t speed);
void _sndSeqContinue(uint32_t id);
void _sndSeqMute(uint32_t id, uint32_t mask0, uint32_t mask1);
void _sndSeqVolume(uint32_t volume, uint32_t timeMs, uint32_t id, uint32_t endAction);

// ---- Ids ----

/** The number of the first instance in use whose id equals id AND
 * 0x7FFFFFFF, with bit 31 of `id` carried over; -1 when none. */
int32_t _seqGetPriv_n64(uint32_t id);
int32_t _seqGetPrivateId_n64(uint32_t id);
/** Gives instance `instance` (a guest address) the next sequence id no
 * instance in use has, and returns it. */
uint32_t _GetPublicId_n64(uint32_t instance);

// ---- Note pool ----

/** A record from the free list, put at the head of the current instance's
 * sounding list; 0 when the pool is exhausted. */
uint32_t AllocateNote_n64(void);
/** Unlinks `record` from the current instance's sounding list and returns
 * it to the free list. */
void FreeNote_n64(uint32_t record);
/** Kills the sound of every note of both lists of `instance`. */
void _seqKillNotes_n64(uint32_t instance);
/** Returns both note lists of `instance` to the free list. */
void _seqResetNotes_n64(uint32_t instance);
/** Rebuilds the note pool: every record free. */
void _seqClearNotes_n64(void);

// ---- Programs ----

/** table[program] = index of that program's entry in `programTable`, 255
 * for programs without one. */
void BuildTransTab_n64(uint32_t table, uint32_t programTable);
/** Selects `program` on `channel` of `instance`: the channel's current
 * program becomes the entry's sound start id; a program without an entry
 * changes nothing. */
void DoPrgChange_n64(uint32_t instance, uint32_t program, uint32_t channel);
void DoTrackPrgChange_n64(uint32_t instance, uint32_t program, uint32_t channel);

// ---- Steps of a frame (the current instance) ----

void seqHandleTracks(void);
void seqHandlePatterns(void);
void HandleNotes(void);
/** Rewinds the tempo clock of the current instance to `time`. */
void seqRewindMTrack(uint32_t time);

}  // extern "C"
