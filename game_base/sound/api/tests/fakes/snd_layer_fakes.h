// Test doubles of the layers under the public calls: every call is logged
// with its arguments, and the data tables keep reference counts per id, so
// a test sees what reached the layers and in which order.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sndfake {

struct Call {
  std::string name;
  std::vector<uint32_t> args;
  int32_t bracket = 0;  // the interrupt bracket's nesting level during the call
};

struct State {
  std::vector<Call> calls;
  // Registered objects: {kind, id} -> references ("macro", "curve", ...).
  std::map<std::pair<std::string, uint32_t>, int> refs;
  uint32_t sdirs = 0, sdir_capacity = 8;
  uint32_t next_seq_id = 7;
  uint32_t fx_voice_id = 0x55;
  uint32_t ticks_per_sec = 0;
  // Voice id -> internal id of the sound's first voice.
  std::map<uint32_t, uint32_t> internal_ids;
  int32_t seq_priv = -1;      // what _seqGetPriv_n64 answers
  uint32_t seq_instance = 0;  // what seq_instance answers
  uint32_t fx_entry = 0;      // what dataGetFX answers
};

State& state();
void reset();
// The calls named `name`, in order.
std::vector<Call> calls(const std::string& name);
// Every call's name, in order.
std::vector<std::string> names();

}  // namespace sndfake
