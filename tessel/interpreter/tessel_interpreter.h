// The display-list interpreter: walks the command lists of a graphics task
// and sends every command to the handler that the selected microcode's
// command table holds for its opcode. It walks the high-level lists of the
// game's microcode (chunked `ostra` lists) and of the other supported
// microcodes, and raw RDP command buffers, and it selects the microcode a
// task runs.
//
// Command lists are outside input: every cursor the walk reads lies inside
// the state's RDRAM view, and a walk is bounded by the dispatch and pair caps.
#pragma once

#include <cstdint>

#include "tessel_gbi.h"
#include "tessel_gbi_manager.h"
#include "tessel_profiling_timer.h"

namespace Tessel {

class Interpreter {
 public:
  // Bytes of the longest raw RDP command (a triangle with every part).
  static constexpr uint32_t kRawCommandBytes = 22 * 8;

  explicit Interpreter(GBIDatabase& database = gbiDatabase());
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Binds the renderer state; once, before the first walk.
  void setup(State* state);
  ~Interpreter();
  // The interpreter bound to a state (microcode loads inside a list reach
  // it), or null.
  static Interpreter* of(const State* state);
  // Selects the microcode whose text and data lie at the two RDRAM addresses
  // (from a task start, or from a microcode load inside a list) and runs its
  // reset hook; a pair seen last time is not identified again.
  void loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool fromTask);
  // Walks the display list at RDRAM `address`, whose first command is
  // `first`; `end` is one past its last command, or null when the length is
  // unknown (a task's list). Without a selected microcode nothing is walked.
  void processDisplayLists(uint32_t address, const DisplayList* first, const DisplayList* end);
  // Walks the raw RDP command bytes [first, end); a command that runs past
  // the end is completed by the start of the next buffer.
  void processRDPLists(uint32_t address, const DisplayList* first, const DisplayList* end);

  State* state = nullptr;
  GBIManager manager;
  GBI* currentGBI = nullptr;
  GBIFunction extendedFunction = nullptr;
  uint32_t lastTextAddress = 0;
  uint32_t lastDataAddress = 0;
  ProfilingTimer displayListTimer;

  // The raw RDP command that the previous buffer ended inside.
  struct PartialCommand {
    alignas(8) uint8_t bytes[kRawCommandBytes] = {};
    uint32_t held = 0;
    uint32_t missing = 0;
  } partialCommand;

 private:
  bool insideRDRAM(const DisplayList* cursor) const;
  void trip(const DisplayList* cursor, uint64_t dispatches, uint32_t pairs, uint64_t dispatchCap, uint32_t pairCap);
};

}  // namespace Tessel
