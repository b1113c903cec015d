/*
 * Records calls that the sound API makes into the data, synthesiser, sequencer, input and stream
 * layers, and answers them from values a test has set. The doubles share one State: most append to
 * its call log, and the data ones also keep reference counts there, so a test can compare what was
 * entered with what was removed. A test clears the State, sets the answers it needs, runs the API
 * call and then reads the log. The log uses guest memory, so the doubles that write to it need a
 * running console.
 */
#include "snd_layer_fakes.h"

#include <initializer_list>

#include "hw_guest.h"
#include "snd_data.h"
#include "snd_input.h"
#include "snd_seq.h"
#include "snd_stream.h"
#include "synth.h"

namespace sndfake {

// The single instance is built on first use and outlives each test, so results carry over until
// reset() is called.
State& state() {
  static State s;
  return s;
}
// Assigning a fresh State drops the log and counts and restores the default answers, so settings a
// test needs must be made after this.
void reset() { state() = State(); }

// Returns copies in call order, which stay valid after a reset.
std::vector<Call> calls(const std::string& name) {
  std::vector<Call> out;
  for (const Call& c : state().calls)
    if (c.name == name) out.push_back(c);
  return out;
}

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const Call& c : state().calls) out.push_back(c.name);
  return out;
}

}  // namespace sndfake

namespace {

using sndfake::state;

// The interrupt level is stored with the call, which lets a test check that a layer routine was
// reached between hwDisableIrq and hwEnableIrq.
void log(const char* name, std::initializer_list<uint32_t> args) {
  state().calls.push_back({name, args, hwmem::get<int32_t>(HW_IRQ_LEVEL)});
}

// A missing key starts at 0, so only the first insertion returns 1. Entering macro 7 twice returns
// 1, then 0, and leaves a count of 2.
uint32_t insert(const char* kind, uint32_t id) {
  int& r = state().refs[{kind, id}];
  return ++r == 1 ? 1 : 0;
}

// Returns 1 only when the last reference goes: with a count of 2, the first removal returns 0 and
// the second returns 1 and erases the key. An unknown id returns 0 and creates no entry, so
// leftover keys mean objects still held.
uint32_t remove(const char* kind, uint32_t id) {
  auto it = state().refs.find({kind, id});
  if (it == state().refs.end()) return 0;
  if (--it->second > 0) return 0;
  state().refs.erase(it);
  return 1;
}

}  // namespace

// Each double stands in for the layer routine of the same name: the tests
// link with --wrap for every one, so the layers' own definitions stay out.
extern "C" {

// The linker matches --wrap by plain symbol name, so these functions need C linkage and the exact
// __wrap_ prefix.
void __wrap_dataInit(void) { log("dataInit", {}); }
// The comma operator runs the log first and returns the result of the count, a pattern many
// doubles below share.
uint32_t __wrap_dataInsertMacro(uint32_t id, uint32_t address) { return log("dataInsertMacro", {id, address}), insert("macro", id); }
// Unlike the other removals, this one drops the count's result and returns 0.
uint32_t __wrap_dataRemoveMacro(uint32_t id) { return log("dataRemoveMacro", {id}), remove("macro", id), 0; }
uint32_t __wrap_dataInsertCurve(uint32_t id, uint32_t address) { return log("dataInsertCurve", {id, address}), insert("curve", id); }
uint32_t __wrap_dataRemoveCurve(uint32_t id) { return log("dataRemoveCurve", {id}), remove("curve", id); }
uint32_t __wrap_dataInsertKeymap(uint32_t id, uint32_t address) {
  return log("dataInsertKeymap", {id, address}), insert("keymap", id);
}
uint32_t __wrap_dataRemoveKeymap(uint32_t id) { return log("dataRemoveKeymap", {id}), remove("keymap", id); }
uint32_t __wrap_dataInsertLayer(uint32_t id, uint32_t address, uint32_t count) {
  return log("dataInsertLayer", {id, address, count}), insert("layer", id);
}
uint32_t __wrap_dataRemoveLayer(uint32_t id) { return log("dataRemoveLayer", {id}), remove("layer", id); }
// Logs before testing the capacity, so a refused directory shows in the log too. Setting
// sdir_capacity to 0 makes the sample step of a push fail.
uint32_t __wrap_dataInsertSDir(uint32_t directory, uint32_t base) {
  log("dataInsertSDir", {directory, base});
  if (state().sdirs >= state().sdir_capacity) return 0;
  ++state().sdirs;
  return 1;
}
uint32_t __wrap_dataAddSampleReference(uint32_t id, uint32_t directory) {
  return log("dataAddSampleReference", {id, directory}), insert("sample", id), 1;
}
// Returns 1 when a reference existed, even if others remain, so its result differs from that of
// remove().
uint32_t __wrap_dataRemoveSampleReference(uint32_t id) {
  log("dataRemoveSampleReference", {id});
  return state().refs.count({"sample", id}) ? (remove("sample", id), 1) : 0;
}
uint32_t __wrap_dataInsertFX(uint32_t group, uint32_t entries, uint32_t count) {
  return log("dataInsertFX", {group, entries, count}), insert("fx", group);
}
uint32_t __wrap_dataRemoveFX(uint32_t group) { return log("dataRemoveFX", {group}), remove("fx", group); }
uint32_t __wrap_dataGetFX(uint32_t fx) { return log("dataGetFX", {fx}), state().fx_entry; }

void __wrap_synthInit(uint32_t rate) { log("synthInit", {rate}); }
uint32_t __wrap_synthFXStart(uint32_t fx, uint32_t volume, uint32_t pan, uint32_t studio) {
  log("synthFXStart", {fx, volume, pan, studio});
  return state().fx_voice_id;
}
int32_t __wrap_synthSendKeyOff(uint32_t id) { return log("synthSendKeyOff", {id}), 0; }
int32_t __wrap_synthFXVolume(uint32_t id, uint32_t v) { return log("synthFXVolume", {id, v}), 0; }
int32_t __wrap_synthFXPanning(uint32_t id, uint32_t v) { return log("synthFXPanning", {id, v}), 0; }
int32_t __wrap_synthFXSurroundPanning(uint32_t id, uint32_t v) { return log("synthFXSurroundPanning", {id, v}), 0; }
int32_t __wrap_synthFXPitchbend(uint32_t id, uint32_t v) { return log("synthFXPitchbend", {id, v}), 0; }
int32_t __wrap_synthFXDoppler(uint32_t id, uint32_t v) { return log("synthFXDoppler", {id, v}), 0; }
void __wrap_synthVolume(uint32_t volume, uint32_t ms, uint32_t group, uint32_t action, uint32_t seq) {
  log("synthVolume", {volume, ms, group, action, seq});
}
void __wrap_synthPauseVolume(uint32_t volume, uint32_t ms, uint32_t group) { log("synthPauseVolume", {volume, ms, group}); }
void __wrap_synthKillAllVoices(uint32_t keep) { log("synthKillAllVoices", {keep}); }
void __wrap_synthSetMusicVolumeType(uint32_t group, uint32_t type) { log("synthSetMusicVolumeType", {group, type}); }
// Not logged, and the same for any voice; a test sets it to 0 to reach the tempo 0 case of
// sndConvertTicks.
uint32_t __wrap_synthGetTicksPerSec(uint32_t voice) { return state().ticks_per_sec; }
// An id the test did not map gives all ones.
uint32_t __wrap_vidGetInternalId(uint32_t id) {
  auto it = state().internal_ids.find(id);
  return it == state().internal_ids.end() ? 0xFFFFFFFFu : it->second;
}
int32_t __wrap_voiceKillSound(uint32_t id) { return log("voiceKillSound", {id}), 0; }

void __wrap_inpSetMidiCtrl(uint32_t ctrl, uint32_t channel, uint32_t set, uint32_t value) {
  log("inpSetMidiCtrl", {ctrl, channel, set, value});
}

void __wrap_seqInit(void) { log("seqInit", {}); }
// The id is not advanced, so repeated starts return the same one unless the test changes it.
uint32_t __wrap_seqStartPlay(uint32_t programs, uint32_t drums, uint32_t entry, uint32_t song, uint32_t params,
                      uint32_t studio) {
  log("seqStartPlay", {programs, drums, entry, song, params, studio});
  return state().next_seq_id;
}
void __wrap_seqStop(uint32_t id) { log("seqStop", {id}); }
void __wrap_seqPause(uint32_t id) { log("seqPause", {id}); }
void __wrap_seqContinue(uint32_t id) { log("seqContinue", {id}); }
void __wrap_seqMute(uint32_t id, uint32_t m0, uint32_t m1) { log("seqMute", {id, m0, m1}); }
void __wrap_seqSpeed(uint32_t id, uint32_t speed) { log("seqSpeed", {id, speed}); }
void __wrap_seqVolume(uint32_t volume, uint32_t ms, uint32_t id, uint32_t action) { log("seqVolume", {volume, ms, id, action}); }
void __wrap_seqCrossFade(uint32_t record, uint32_t result, uint32_t direct) { log("seqCrossFade", {record, result, direct}); }
void __wrap_seqKillAllInstances(void) { log("seqKillAllInstances", {}); }
// The wrapped name begins with an underscore itself, hence the double one. This double and
// seq_instance ignore their argument and are not logged, so a test chooses a playing, pending or
// unknown song through seq_priv alone.
int32_t __wrap__seqGetPriv_n64(uint32_t id) { return state().seq_priv; }
uint32_t __wrap_seq_instance(uint32_t n) { return state().seq_instance; }

void __wrap_hwStreamClearVoices(void) { log("hwStreamClearVoices", {}); }
}
