// The synthesiser core and its voice allocation: starting sounds as voices
// running sound macros, the per-frame voice handler, volume groups and
// fades, tempo per controller set, and the voice ids the game holds.
// Every call but synthHandle runs inside the sound system's interrupt
// bracket; synthHandle runs from the mixer update.
#pragma once
#include <cstdint>

#include "synth_voice.h"

extern "C" {
// ---- Synthesiser core ----

/** Resets every voice record and volume group for output rate `rate`,
 * the tempo of the effect set (120 bpm), the voice ids, the allocation
 * lists, the global macro variables and the last-started voices. */
void synthInit(uint32_t rate);
/** One synthesiser frame over every voice slot in use; nothing while the
 * samples per frame are 0. */
void synthHandle(void);
/** Starts a sound. `id` = object id x 65536 + priority x 256 + instance
 * limit; key bit 7 marks an effect start. Returns the sound's voice id, or
 * -1 when nothing started. */
uint32_t synthStartSound(uint32_t id, uint32_t key, uint32_t velocity, uint32_t pan, uint32_t channel,
                         uint32_t set, uint32_t startStep, uint32_t track, uint32_t volumeGroup,
                         int32_t priorityOffset, uint32_t studio);
/** Starts every macro of layer object `id` (its id field as for
 * synthStartSound) that holds the key; the first voice gets the voice id,
 * later ones are linked after it. Voice id or -1. */
uint32_t StartLayer(uint32_t id, uint32_t soundId, uint32_t key, uint32_t velocity, uint32_t pan,
                    uint32_t channel, uint32_t set, uint32_t startStep, uint32_t track, uint32_t newId,
                    uint32_t volumeGroup, uint32_t studio);
/** Starts sound effect `fxId` from its effect entry; volume or pan 0xFF
 * take the entry's value. Voice id or -1. */
uint32_t synthFXStart(uint32_t fxId, uint32_t volume, uint32_t pan, uint32_t studio);
/** Sets the key-off flag on every voice of the sound: 0 when one got it,
 * -1 when sound is inactive, the id names no sound or no voice matched. */
int32_t synthSendKeyOff(uint32_t voiceId);
/** Fades group `groupSelector` (0-31 or a selector 250-255) to `volume`
 * (0-127) over `timeMs` (0 = 1 ms); a single group runs `endAction` on
 * `sequenceId` when the fade completes. */
void synthVolume(uint32_t volume, uint32_t timeMs, uint32_t groupSelector, uint32_t endAction,
                 uint32_t sequenceId);
/** As synthVolume on the pause volume, without an end action. */
void synthPauseVolume(uint32_t volume, uint32_t timeMs, uint32_t groupSelector);
/** Tempo of controller set `set` (255 = effect set) from beats per minute. */
void synthSetBpm(uint32_t bpm, uint32_t set);
/** The tempo value of the voice's controller set. */
uint32_t synthGetTicksPerSec(uint32_t voice);
/** Sets a volume group's type (nothing while sound is inactive). */
void synthSetMusicVolumeType(uint32_t group, uint32_t type);
/** 1 when the group is in use and fading down. */
uint32_t synthIsFadeOutActive(uint32_t group);
/** The last output volume of the sound's first voice, or 0. */
uint32_t synthGetVolume(uint32_t voiceId);
/** Effect controllers for every voice of the sound: volume (7), pan (10),
 * surround pan (131), pitch bend (128/129), doppler (132/133). 0, or -1
 * when the id names no sound. */
int32_t synthFXVolume(uint32_t voiceId, uint32_t value);
int32_t synthFXPanning(uint32_t voiceId, uint32_t value);
int32_t synthFXSurroundPanning(uint32_t voiceId, uint32_t value);
int32_t synthFXPitchbend(uint32_t voiceId, uint32_t value);
int32_t synthFXDoppler(uint32_t voiceId, uint32_t value);
/** Copies the parent's effect-set controllers 7, 10, 91, 128/129 and
 * 132/133 to the new voice's channel. */
void synthFXCloneMidiSetup(uint32_t newVoice, uint32_t parentVoice);
/** Legato check: -1 when the channel is 255 or its portamento is off,
 * otherwise the takeover of the channel's sounding voices (voice id or -1). */
uint32_t synthCheckPortamento(uint32_t key, uint32_t channel, uint32_t set);
uint32_t _check_port_n64(uint32_t key, uint32_t channel, uint32_t set);
/** Takes every sounding voice of (channel, set) over for `key`: the new
 * sound's voice id, or -1 when none was sounding. */
uint32_t do_voice_portamento(uint32_t key, uint32_t channel, uint32_t set);
/** Sets the portamento glide up from the voice's portamento start key. */
void synthInitPortamento(uint32_t voice);

// ---- Voice allocation ----

/** Free list of all slots in use, every priority level empty, both class
 * counts 0. */
void synthInitAllocationAids(void);
/** A slot for a new voice of priority `priority`, within `instanceLimit`
 * voices of sound `soundId`, of class `effect`: free or taken over, or -1. */
int32_t voiceAllocate(uint32_t priority, uint32_t instanceLimit, uint32_t soundId, uint32_t effect);
/** Returns slot `voice` to the free list. */
void voiceFree(uint32_t voice);
/** Moves slot `voice` to the front of priority level `priority`. */
void voiceSetPriority(uint32_t voice, uint32_t priority);
/** Unlinks slot `voice` from the level of its current priority. */
void voiceRemovePriority(uint32_t voice);
/** Kills every voice of the sound: 0 when one was killed, -1 otherwise. */
int32_t voiceKillSound(uint32_t voiceId);
/** Kills one slot: frees it when it runs a macro, then stops its voice. */
void _voiceKill_n64(uint32_t voice);
/** Kills every voice; with `keepEffects`, effect voices running a macro
 * are kept. */
void synthKillAllVoices(uint32_t keepEffects);
/** Reserves a slot for a stream: slot or -1. */
int32_t voiceBlock(uint32_t priority);
/** Releases a slot reserved by voiceBlock; -1 does nothing. */
void voiceUnblock(int32_t slot);
/** Voice ids start at 0, no entry used. */
void vidInit(void);
/** The next voice id, never 0xFFFFFFFF. */
uint32_t get_newvid(void);
/** A new voice id for the sound whose first voice is slot `voice`, or -1
 * when every entry is used. */
uint32_t vidMakeNew(uint32_t voice);
/** Guest address of the used entry of `voiceId`, or 0. */
uint32_t get_vidlist(uint32_t voiceId);
/** Internal id of the sound's first voice, or -1. */
uint32_t vidGetInternalId(uint32_t voiceId);
uint32_t _vidGetInternalId_n64(uint32_t voiceId);
/** Unlinks slot `voice` from its sound's chain and voice id; a lone voice
 * ends the voice id. */
void vidRemoveVoiceReferences(uint32_t voice);
/** Every last-started entry 255. */
void voiceInitLastStarted(void);
/** Records slot `voice` as the last started of its channel. */
void voiceSetLastStarted(uint32_t voice);
/** Clears the last-started entry of the voice's channel when it names it. */
void voiceResetLastStarted(uint32_t voice);
/** 1 when the voice is the last started of its channel. */
uint32_t voiceIsLastStarted(uint32_t voice);
/** Sets the key-off flag of the voice with `internalId` when its slot still
 * carries it. */
void sendSingleKeyOff(uint32_t internalId);
}
