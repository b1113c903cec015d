// A renderer state over a synthetic 8 MiB RDRAM image with one workload as
// its sink, an interpreter bound to it, and fresh process-wide walk settings
// and ostra decoder values; the walk's environment switches are put back as
// they were when the test ends, so tests may run in one process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dlist_commands.h"
#include "dlist_ostra_chain.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "tessel_interpreter.h"
#include "tessel_kqostra_context.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"
#include "tessel_walk_settings.h"

namespace interp_test {

// Commands seen by the recording handler, in order.
struct Seen {
  uint32_t w0, w1;
};
inline std::vector<Seen>& seen() {
  static std::vector<Seen> list;
  return list;
}
inline void record(Tessel::State*, const Tessel::DisplayList** cursor) { seen().push_back({(*cursor)->w0, (*cursor)->w1}); }
inline std::vector<uint32_t> seenW1() {
  std::vector<uint32_t> out;
  for (const Seen& s : seen()) out.push_back(s.w1);
  return out;
}

// Keeps the values of the walk's environment switches and puts them back
// (or removes them) when it goes.
class WalkEnvironment {
 public:
  WalkEnvironment() {
    for (size_t i = 0; i < kCount; i++) {
      const char* v = std::getenv(kNames[i]);
      if (v != nullptr) kept_[i] = std::string(v);
    }
  }
  ~WalkEnvironment() {
    for (size_t i = 0; i < kCount; i++) {
      if (kept_[i]) {
        setenv(kNames[i], kept_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  WalkEnvironment(const WalkEnvironment&) = delete;
  WalkEnvironment& operator=(const WalkEnvironment&) = delete;

 private:
  static constexpr size_t kCount = 4;
  static constexpr const char* kNames[kCount] = {"QAVO_WALK_DISPATCH_CAP", "QAVO_WALK_PAIR_CAP", "QAVO_OSTRA_SKIP_OPS",
                                                 "QAVO_OPCENSUS"};
  std::optional<std::string> kept_[kCount];
};

class InterpFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kRdramSize = 0x800000;
  InterpFixture()
      : rdram(kRdramSize, 0x100000), state(Tessel::RDRAMView(rdram.data(), rdram.size()), &miInterrupt, nullptr) {
    Tessel::resetWalkSettingsForTests();
    Tessel::resetOstraContextForTests();
    seen().clear();
    state.setWorkloadSink(&sink);
    interp.setup(&state);
  }
  ~InterpFixture() override {
    // Read again by the next test with the environment put back.
    Tessel::resetWalkSettingsForTests();
    Tessel::resetOstraContextForTests();
  }

  // Selects a record of the interpreter's manager as the bridge may do.
  Tessel::GBI* select(Tessel::GBIUCode ucode) {
    Tessel::GBI* gbi = interp.manager.setupGBI(ucode);
    interp.currentGBI = gbi;
    state.setGBI(gbi);
    state.rsp().setGBI(gbi);
    return gbi;
  }

  const Tessel::DisplayList* at(uint32_t address) {
    return reinterpret_cast<const Tessel::DisplayList*>(rdram.data() + address);
  }
  // Walks a flat list of commands placed at a new address, with its end.
  void walkFlat(const dlist::Commands& commands) {
    uint32_t a = dlist::placeCommands(rdram, commands);
    interp.processDisplayLists(a, at(a), at(a) + commands.size());
  }
  // Walks an ostra task (no end pointer).
  void walkTask(uint32_t address) { interp.processDisplayLists(address, at(address), nullptr); }

  WalkEnvironment environment;
  dlist::Rdram rdram;
  uint32_t miInterrupt = 0;
  Tessel::SingleWorkloadSink sink;
  Tessel::State state;
  Tessel::Interpreter interp;
};

// A marker command that the recording handler at opcode 0x10 logs by w1.
inline dlist::Command mark(uint32_t id) { return {0x10000000, id}; }

}  // namespace interp_test
