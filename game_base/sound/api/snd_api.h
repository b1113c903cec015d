// The sound system's public face: registering groups of a sound project into
// the synthesiser's data tables, starting and steering songs and sound
// effects, volumes and studios, and the service routines every sound layer
// shares (binary search, sine, random numbers, time units).
//
// Every call that changes synthesiser state runs inside the hardware layer's
// interrupt bracket, so it never interleaves with the per-frame handlers the
// sound daemon runs. While the sound system is inactive (before sndInit has
// finished, after the exit path) each call returns its inactive result.
//
// Ids: a sequence id or voice id of -1 (0xFFFFFFFF) means "none"; the calls
// that return an id return that on failure.
#pragma once
#include <cstdint>

#include "snd_api_cells.h"

extern "C" {

// ---- Start and stop ------------------------------------------------------

// Starts the sound system: stores min(voices, 32), the music and effect voice
// limits and the studio count, starts the hardware layer with its daemon
// (which may change the rate), resets the group stack, the data tables, the
// sequencer and the synthesiser, clears the stream voices and marks the
// system active.
void sndInit(uint32_t rate, uint32_t voices, uint32_t music, uint32_t effects, uint32_t delay, uint32_t hw_flags,
             uint32_t studios);
// The same, with a hardware-layer start that only sets the output rate (no
// daemon).
void snd_init_ai_freq_variant(uint32_t rate, uint32_t voices, uint32_t music, uint32_t effects, uint32_t delay,
                              uint32_t hw_flags, uint32_t studios);
// Stops the hardware layer and marks the system inactive, when it runs.
void snd_exit_if_active(void);

// ---- Registry ------------------------------------------------------------

// Registers group `group_id` of the project at guest address `project`: its
// macros, samples (directory `sample_directory` over the bank at
// `sample_bank`), tables, keymaps, layers and, for an effect group, its effect
// table. 1 when registered; 0 when inactive, eight groups are registered
// already, or the project has no such group.
uint32_t sndPushGroup(uint32_t project, uint32_t group_id, uint32_t sample_bank, uint32_t sample_directory,
                      uint32_t pool);
// Unregisters the most recently pushed group: 1, or 0 when inactive or the
// stack is empty.
uint32_t sndPopGroup(void);
// Empties the group stack (the sound start does this).
void dataInitStack(void);

// ---- Songs -------------------------------------------------------------

// Starts song `song_id` of the registered song group `group_id` (searched
// from the bottom of the stack; an effect group with that id gives -1).
// `song_data` is the song resource, `play_params` a play-parameter record or
// 0, `studio` the studio noted with the song. The sequence id or -1.
uint32_t sndSeqPlayEx(uint32_t group_id, uint32_t song_id, uint32_t song_data, uint32_t play_params,
                      uint32_t studio);
// The same search and start; `unbracketed` non-zero leaves the bracket out
// (the sequencer's crossfade calls it from inside its frame).
uint32_t seqPlaySong(uint32_t group_id, uint32_t song_id, uint32_t song_data, uint32_t play_params,
                     uint32_t unbracketed, uint32_t studio);
void sndSeqStop(uint32_t seq_id);
void sndSeqPause(uint32_t seq_id);
void sndSeqContinue(uint32_t seq_id);
// Track enable masks: bit t of `mask_low` enables track t (0-31), bit t-32 of
// `mask_high` track t (32-37).
void sndSeqMute(uint32_t seq_id, uint32_t mask_low, uint32_t mask_high);
// Speed in 8.8 fixed point, 256 normal.
void sndSeqSpeed(uint32_t seq_id, uint32_t speed);
// Fades the song to `volume` (0-127) over `time_ms`; `end_action` 1 stops,
// 2 pauses, 3 mutes it when the fade ends.
void sndSeqVolume(uint32_t volume, uint32_t time_ms, uint32_t seq_id, uint32_t end_action);
// Hands one song over to another as the 40-byte crossfade record at `record`
// says; the new song's id is stored at `result_addr`.
void sndSeqCrossFade(uint32_t record, uint32_t result_addr);
// 1 when the id stored at `result_addr` is -1 or a valid id (the crossfade
// has run).
uint32_t sndSeqCrossFadeDone(uint32_t result_addr);
// Switches looping on or off: 1 when the id names an instance in use.
uint32_t sndSeqLoop(uint32_t seq_id, uint32_t on);
// Times the song has looped; 0 for an id that names no instance.
uint32_t sndSeqGetLoopCount(uint32_t seq_id);
// The song's volume group; 0 for an id that names no instance.
uint32_t sndSeqGetVolGroup(uint32_t seq_id);
// 1 when the id names a sequencer instance in use (playing, paused, or a
// pending crossfade target).
uint32_t sndSeqGetValid(uint32_t seq_id);
// Puts one track of the song on a volume group of its own.
void sndSeqAssignVolGroup2Track(uint32_t seq_id, uint32_t track, uint32_t volume_group);

// ---- Sound effects -------------------------------------------------------

// Starts effect `fx_id` at `volume` and `pan` (0xFF: the effect's own) on
// `studio`: the voice id or -1.
uint32_t sndFXStartEx(uint32_t fx_id, uint32_t volume, uint32_t pan, uint32_t studio);
// The voice id when it names a live sound, else -1.
uint32_t sndFXCheck(uint32_t voice_id);
// Keys the sound off: 0, or -1 when no voice was reached.
int32_t sndFXKeyOff(uint32_t voice_id);
// Seven-bit controllers of a sound: 0, or -1 when no voice was reached.
int32_t sndFXVolume(uint32_t voice_id, uint32_t value);
int32_t sndFXPanning(uint32_t voice_id, uint32_t value);
int32_t sndFXSurroundPanning(uint32_t voice_id, uint32_t value);
int32_t sndFXReverb(uint32_t voice_id, uint32_t value);
int32_t sndFXPedal(uint32_t voice_id, uint32_t value);
// Fourteen-bit controllers of a sound (8192 centre): 0 / -1.
int32_t sndFXPitchbend(uint32_t voice_id, uint32_t value);
int32_t sndFXDoppler(uint32_t voice_id, uint32_t value);
int32_t sndFXModulation(uint32_t voice_id, uint32_t value);
// Puts an effect on a volume group (0xFE: the default group 31).
void sndFXAssignVolGroup2FXId(uint32_t fx_id, uint32_t volume_group);

// ---- Volumes and output --------------------------------------------------

// Fades a volume group (or a selector 250-255) to `volume` over `time_ms`.
void sndVolume(uint32_t volume, uint32_t time_ms, uint32_t volume_group);
// Fades the music (group 26) and/or effects (group 27) master volume.
void sndMasterVolume(uint32_t volume, uint32_t time_ms, uint32_t music, uint32_t effects);
// Fades the pause volume of a volume group.
void sndPauseVolume(uint32_t volume, uint32_t time_ms, uint32_t volume_group);
// Non-zero: every voice is mixed centred, without surround or panning.
void sndOutputMode(uint32_t mode);
// Stops every song and kills every voice.
void sndSilence(void);
// 1 when no voice sounds (and while inactive), 0 while one does; voice
// allocation is refused during the check.
int32_t sndIsIdle(void);
// The sixteen global flags (the macros' global variables), index AND 15.
uint32_t sndReadFlag(uint32_t index);
// Stores the flag and returns its previous value.
uint32_t sndWriteFlag(uint32_t index, uint32_t value);
// Hands the hardware layer the game's eight hooks.
void sndSetHooks(uint32_t table);
// Stops the hardware layer re-arming AI buffers.
void sndSetActive(void);

// ---- Studios -------------------------------------------------------------

void sndAddStudioInput(uint32_t studio, uint32_t params, uint32_t flags);
void sndRemoveStudioInput(uint32_t studio);
// Studio 0 is ignored by the three calls below.
void sndChangeStudioMasterMix(uint32_t studio, uint32_t volume);
void sndSetStudioVolume(uint32_t studio, uint32_t volume);
// Kills every sound on the studio, then deactivates it.
void sndDeactivateStudio(uint32_t studio);
uint32_t sndAddStudioCallback(uint32_t studio, uint32_t desc);
uint32_t sndRemoveStudioCallback(uint32_t studio, uint32_t desc);
// The same work without the bracket, the inactive check or the studio-0 rule.
void synthChangeStudioMasterMix(uint32_t studio, uint32_t volume);
void synthDeactivateStudio(uint32_t studio);
void synthSetStudioVolume(uint32_t studio, uint32_t volume);
uint32_t synthAddStudioCallback(uint32_t studio, uint32_t desc);
uint32_t synthRemoveStudioCallback(uint32_t studio, uint32_t desc);
void synthAddStudioInput(uint32_t studio, uint32_t params, uint32_t flags);
void synthRemoveStudioInput(uint32_t studio);

// ---- Service routines ----------------------------------------------------

// Compares the search key at guest address `key` with the record at guest
// address `record`: negative, 0 or positive as key < = > record.
typedef int32_t (*SndCompare)(uint32_t key, uint32_t record);
// Binary search over `count` records of `size` bytes at `base`, sorted
// ascending: the guest address of the matching record, or 0.
uint32_t sndBSearch(uint32_t key, uint32_t base, uint32_t count, uint32_t size, SndCompare compare);
// Sine of `phase` in 1/4096 of a period (bits 0-11), from the quarter-period
// table the game image supplies; full scale 4096 in that table.
int16_t sndSin(uint32_t phase);
// The next number (0-65535) of the sound random generator.
uint32_t sndRand(void);
// Milliseconds to the synthesiser's time unit (1/256 ms), in place.
void sndConvertMs(uint32_t* time);
// The synthesiser's time unit to milliseconds.
uint32_t sndConvert2Ms(uint32_t time);
// Ticks to the synthesiser's time unit at the tempo of the voice's
// controller set, in place.
void sndConvertTicks(uint32_t* time, uint32_t voice);
// Synthesiser time units to output samples.
uint32_t synthTicks2Samples(uint32_t time);

}  // extern "C"
