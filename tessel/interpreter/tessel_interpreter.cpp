/*
 * Selects a microcode's command table and walks command lists through it. loadUCodeGBI stores the
 * table in currentGBI, processDisplayLists looks up each handler there by the command's top byte,
 * and processRDPLists uses the RDP table with the low six bits of that byte. Handlers receive the
 * cursor by address and steer a display-list walk by moving it or setting it to null. setup must
 * come first, because loads and walks dereference the bound state, and a raw command cut off by a
 * buffer's end waits in partialCommand for the next call.
 */
#include "tessel_interpreter.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "tessel_full_sync_hook.h"
#include "tessel_gbi_kqostra.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"
#include "tessel_walk_settings.h"

namespace Tessel {

namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

void printCensus(const State* state, const WalkSettings& settings) {
  std::fprintf(stderr, "[opcensus] walks=%u:", uint32_t(state->displayListCounter));
  for (int op = 0; op < 256; op++) {
    if (settings.censusCounts[op] != 0) std::fprintf(stderr, " %02x:%llu", op, (unsigned long long)settings.censusCounts[op]);
  }
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
}

// Bytes of the raw RDP command whose first word pair is `command`.
uint32_t rawLength(const uint8_t* counts, const DisplayList* command) {
  // The table counts word pairs. A count of zero is taken as one pair so that the walk still
  // advances, and the cap keeps the command within PartialCommand::bytes.
  uint32_t length = uint32_t(counts[(command->w0 >> 24) & 0x3F]) * sizeof(DisplayList);
  if (length == 0) length = sizeof(DisplayList);
  return length > Interpreter::kRawCommandBytes ? Interpreter::kRawCommandBytes : length;
}

}  // namespace

Interpreter::Interpreter(GBIDatabase& database) : manager(database) {
  extendedFunction = manager.getExtendedFunction();
}

namespace {
std::mutex boundMutex;
std::unordered_map<const State*, Interpreter*> bound;
}  // namespace

void Interpreter::setup(State* s) {
  std::lock_guard<std::mutex> lock(boundMutex);
  if (state != nullptr) bound.erase(state);
  state = s;
  bound[s] = this;
}

Interpreter::~Interpreter() {
  std::lock_guard<std::mutex> lock(boundMutex);
  // Another interpreter may have bound the same state since, so the entry is erased only while it
  // still points here.
  auto it = bound.find(state);
  if (it != bound.end() && it->second == this) bound.erase(it);
}

Interpreter* Interpreter::of(const State* s) {
  std::lock_guard<std::mutex> lock(boundMutex);
  auto it = bound.find(s);
  return it == bound.end() ? nullptr : it->second;
}

void Interpreter::loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool fromTask) {
  if (!fromTask) state->flush();
  // Keeps 24 address bits and clears the low three, so 0x80123457 becomes 0x123450 and aliases of
  // one address compare equal.
  textAddress &= 0xFFFFF8;
  dataAddress &= 0xFFFFF8;
  if (textAddress != lastTextAddress || dataAddress != lastDataAddress) {
    currentGBI = manager.getGBIForUCode(state->rdram(), textAddress, dataAddress);
    // The pair is recorded even when the lookup gave null, so repeating it leaves currentGBI null
    // without another lookup.
    lastTextAddress = textAddress;
    lastDataAddress = dataAddress;
    if (currentGBI == nullptr) return;
    state->setGBI(currentGBI);
    state->rsp().setGBI(currentGBI);
  }
  if (currentGBI == nullptr) return;
  // The reset hook runs on every successful call, including one whose address pair has not
  // changed.
  GBIReset reset = fromTask ? currentGBI->resetFromTask : currentGBI->resetFromLoad;
  if (reset != nullptr) reset(state);
}

bool Interpreter::insideRDRAM(const DisplayList* cursor) const {
  const RDRAMView& rdram = state->rdram();
  uintptr_t base = address(rdram.base());
  uintptr_t at = address(cursor);
  // Commands lie on 8-byte boundaries, as the RSP's DMA reads them; a
  // cursor off that grid cannot come from a real list.
  if (base == 0 || at < base || at - base > rdram.size() || rdram.size() - (at - base) < sizeof(DisplayList) ||
      ((at - base) & 7) != 0) {
    rdram.refuse("display-list cursor", uint32_t(at - base), sizeof(DisplayList));
    return false;
  }
  return true;
}

void Interpreter::trip(const DisplayList* cursor, uint64_t dispatches, uint32_t pairs, uint64_t dispatchCap,
                       uint32_t pairCap) {
  std::fprintf(stderr, "[walkbound] TRIP walk=%llu dispatches=%llu fbPairs=%u dl=%p caps(dispatch=%llu pair=%u)\n",
               (unsigned long long)state->displayListCounter, (unsigned long long)dispatches, pairs,
               static_cast<const void*>(cursor), (unsigned long long)dispatchCap, pairCap);
  std::fflush(stderr);
  runFullSync(state);
  // Drains the return addresses of the abandoned list, which a later walk could otherwise pop.
  while (state->popReturnAddress() != nullptr) {
  }
  if (currentGBI != nullptr && currentGBI->resetFromTask != nullptr) currentGBI->resetFromTask(state);
}

void Interpreter::processDisplayLists(uint32_t listAddress, const DisplayList* first, const DisplayList* end) {
  if (currentGBI == nullptr) {
    std::fprintf(stderr, "[walk] no microcode selected: display list at 0x%08x skipped\n", listAddress);
    std::fflush(stderr);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(state->stateMutex);
  displayListTimer.start();
  state->displayListCounter++;
  state->displayListAddress = listAddress;
  state->checkRDRAM();
  WalkSettings& settings = walkSettings();
  const uint64_t dispatchCap = settings.dispatchCap;
  const uint32_t pairCap = settings.pairCap;

  const DisplayList* cursor = first;
  // Decided once, before the first command: a microcode load inside the list does not switch chunk
  // mode on or off.
  const bool chunkMode = first != nullptr && end == nullptr && currentGBI->ucode == GBIUCode::KQOSTRA;
  if (chunkMode) GBI_KQOSTRA::beginTask(state, listAddress, &cursor);

  const DisplayList* previous = nullptr;
  uint64_t dispatches = 0;
  while (cursor != nullptr) {
    // Runs before the bounds check below, so a cursor moved to another chunk is checked before it
    // is read.
    if (chunkMode && GBI_KQOSTRA::checkChunkBoundary(state, &cursor) && cursor == nullptr) break;
    if (dispatchCap != 0 && ++dispatches > dispatchCap) {
      trip(cursor, dispatches, state->hasWorkload() ? state->currentWorkload().fbPairCount : 0, dispatchCap, pairCap);
      break;
    }
    // dispatches advances only while the dispatch cap is set. With that cap at 0 it stays 0 and
    // the pair count is tested on every command, otherwise on every 1024th.
    if (pairCap != 0 && dispatches % 1024 == 0) {
      uint32_t pairs = state->hasWorkload() ? state->currentWorkload().fbPairCount : 0;
      if (pairs > pairCap) {
        trip(cursor, dispatches, pairs, dispatchCap, pairCap);
        break;
      }
    }
    // Passing the end counts only when the cursor got there by a forward step of at most 64 bytes.
    // With the end at 0x1000, going from 0xFF8 to 0x1000 stops the walk, while a jump from 0xF00
    // to a list at 0x2000 goes on.
    if (end != nullptr && previous != nullptr) {
      uintptr_t step = address(cursor) - address(previous);
      if (address(cursor) > address(previous) && step <= 64 && address(cursor) >= address(end)) break;
    }
    // Every command the walk reads lies inside RDRAM, whatever the list's
    // handlers and sequential steps did to the cursor.
    if (!insideRDRAM(cursor)) break;
    const uint32_t opcode = cursor->w0 >> 24;
    readOpcodeSettings(settings);
    if (settings.census) {
      settings.censusCounts[opcode]++;
      if (opcode == 0xB8 && state->displayListCounter % 100 == 0) printCensus(state, settings);
    }
    const DisplayList* dispatched = cursor;
    // A microcode load inside the list that identified nothing leaves no
    // table to dispatch with: the list ends there.
    if (currentGBI == nullptr) break;
    if (settings.skip[opcode]) {
      previous = dispatched;
      cursor++;
      continue;
    }
    // The extended opcode takes precedence over the table's handler, and zero means that none is
    // set.
    if (state->extendedOpcode != 0 && state->extendedOpcode == opcode) {
      if (extendedFunction != nullptr) extendedFunction(state, &cursor);
    } else if (GBIFunction handler = currentGBI->handlers[opcode]) {
      handler(state, &cursor);
    }
    // Null ends the walk. Otherwise the cursor is still stepped below, so a handler that jumps
    // must leave it one command before its target.
    if (cursor == nullptr) break;
    previous = dispatched;
    cursor++;
  }
  displayListTimer.end();
}

void Interpreter::processRDPLists(uint32_t listAddress, const DisplayList* first, const DisplayList* end) {
  displayListTimer.start();
  state->displayListCounter++;
  state->displayListAddress = listAddress;
  state->checkRDRAM();
  const uint64_t dispatchCap = walkSettings().dispatchCap;
  GBI* rdpGBI = manager.getGBIForRDP();
  const uint8_t* counts = state->rdp().commandWordCounts;
  const uint8_t* at = reinterpret_cast<const uint8_t*>(first);
  const uint8_t* stop = reinterpret_cast<const uint8_t*>(end);
  PartialCommand& partial = partialCommand;
  // The handler moves only a copy of the pointer; the length from the count table decides where
  // the next command starts.
  auto dispatch = [&](const DisplayList* command) {
    const uint32_t opcode = (command->w0 >> 24) & 0x3F;
    if (GBIFunction handler = rdpGBI->handlers[opcode]) {
      const DisplayList* copy = command;
      handler(state, &copy);
    }
  };
  if (at == nullptr || stop == nullptr || address(at) >= address(stop)) {
    displayListTimer.end();
    return;
  }
  // Complete the command that the previous buffer ended inside; until its
  // first word pair is whole its length is not known.
  while (partial.missing != 0) {
    const uint32_t available = uint32_t(address(stop) - address(at));
    const uint32_t taken = available < partial.missing ? available : partial.missing;
    std::memcpy(partial.bytes + partial.held, at, taken);
    at += taken;
    partial.held += taken;
    partial.missing -= taken;
    if (partial.missing != 0) {
      displayListTimer.end();
      return;
    }
    const DisplayList* command = reinterpret_cast<const DisplayList*>(partial.bytes);
    // With 4 bytes held, the first pass fills the word pair. If that announces 32 bytes, missing
    // becomes 24 and the loop runs again before anything is dispatched.
    const uint32_t length = rawLength(counts, command);
    if (length > partial.held) {
      partial.missing = length - partial.held;
      continue;
    }
    dispatch(command);
    partial.held = 0;
  }
  uint64_t dispatches = 0;
  while (at != nullptr && address(at) < address(stop)) {
    if (dispatchCap != 0 && ++dispatches > dispatchCap) {
      std::fprintf(stderr, "[walkbound] TRIP-RDP walk=%llu dispatches=%llu dl=%p\n",
                   (unsigned long long)state->displayListCounter, (unsigned long long)dispatches,
                   static_cast<const void*>(at));
      std::fflush(stderr);
      break;
    }
    const uint32_t left = uint32_t(address(stop) - address(at));
    if (left < sizeof(DisplayList)) {
      // Less than one word pair left: keep it for the next buffer.
      std::memcpy(partial.bytes, at, left);
      partial.held = left;
      partial.missing = sizeof(DisplayList) - left;
      break;
    }
    const DisplayList* command = reinterpret_cast<const DisplayList*>(at);
    const uint32_t opcode = (command->w0 >> 24) & 0x3F;
    if (state->extendedOpcode != 0 && state->extendedOpcode == opcode) {
      const DisplayList* cursor = command;
      if (extendedFunction != nullptr) extendedFunction(state, &cursor);
      if (cursor == nullptr) break;
      // The extended function may consume further word pairs; it leaves the cursor on the last
      // one, and the walk resumes after it.
      at = reinterpret_cast<const uint8_t*>(cursor) + sizeof(DisplayList);
      continue;
    }
    const uint32_t length = rawLength(counts, command);
    // The handler needs the whole command in one contiguous piece, so the part at hand is saved
    // instead of dispatched. It fits, being shorter than the capped length.
    if (length > left) {
      std::memcpy(partial.bytes, at, left);
      partial.held = left;
      partial.missing = length - left;
      break;
    }
    dispatch(command);
    at += length;
  }
  displayListTimer.end();
}

}  // namespace Tessel
