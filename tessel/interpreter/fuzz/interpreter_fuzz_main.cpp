// A seeded random driver for the display-list interpreter: thousands of
// lists of random command words over a small RDRAM image, in every
// microcode, ostra chunk chains and raw RDP buffers included. Built with
// AddressSanitizer and UBSan; a crash or a bad access fails the run.
//
//   interpreter_fuzz [seed] [lists]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tessel_interpreter.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"

using namespace Tessel;

namespace {

constexpr uint32_t kRdramSize = 1u << 20;

const GBIUCode kKinds[] = {GBIUCode::KQOSTRA, GBIUCode::KQOSTRA, GBIUCode::F3D,       GBIUCode::F3DGOLDEN,
                           GBIUCode::F3DPD,   GBIUCode::F3DWAVE, GBIUCode::F3DEX,     GBIUCode::F3DEX2,
                           GBIUCode::F3DZEX2, GBIUCode::L3DEX2,  GBIUCode::S2DEX,     GBIUCode::S2DEX2,
                           GBIUCode::Unknown, GBIUCode::RDP};

struct Rig {
  Rig(std::vector<uint32_t>& memory)
      : state(RDRAMView(reinterpret_cast<uint8_t*>(memory.data()), kRdramSize), &mi, nullptr) {
    state.setWorkloadSink(&sink);
    interpreter.setup(&state);
  }
  uint32_t mi = 0;
  SingleWorkloadSink sink;
  State state;
  Interpreter interpreter;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  uint32_t next() { return uint32_t(rng_()); }
  uint32_t below(uint32_t n) { return next() % n; }
  // A word that is often an address inside the image, or near its end.
  uint32_t addressish() {
    switch (below(6)) {
      case 0: return below(kRdramSize) & ~7u;
      case 1: return (kRdramSize - below(512)) & ~7u;
      case 2: return 0x80000000u | (below(kRdramSize) & ~7u);
      case 3: return 0x06000000u | below(0x1000);
      case 4: return below(0x1000);
      default: return next();
    }
  }
  uint32_t opcodeWord() {
    static const uint8_t common[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9,
                                     0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xD8,
                                     0xD9, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE9, 0xED, 0xEF, 0xF0, 0xF2, 0xF3, 0xF4,
                                     0xF5, 0xF6, 0xFC, 0xFD, 0xFE, 0xFF, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3};
    uint32_t op = below(4) == 0 ? below(256) : common[below(sizeof common)];
    return op << 24 | (next() & 0xFFFFFF);
  }

 private:
  std::mt19937 rng_;
};

}  // namespace

int main(int argc, char** argv) {
  const uint32_t seed = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 1;
  const uint32_t lists = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 3000;
  setenv("QAVO_WALK_DISPATCH_CAP", "4000", 1);
  Generator g(seed);
  std::vector<uint32_t> memory(kRdramSize / 4);
  std::unique_ptr<Rig> rig;
  for (uint32_t i = 0; i < lists; i++) {
    if (i % 40 == 0) {
      // Fresh memory and a fresh renderer state now and then, so that the
      // workload does not grow without end.
      for (uint32_t& w : memory) w = g.below(3) == 0 ? g.addressish() : g.next();
      rig.reset();
      rig = std::make_unique<Rig>(memory);
    }
    const GBIUCode kind = kKinds[g.below(sizeof kKinds / sizeof kKinds[0])];
    const uint32_t address = g.below(kRdramSize - 1024) & ~7u;
    const uint32_t commands = 1 + g.below(96);
    for (uint32_t k = 0; k < commands; k++) {
      memory[address / 4 + 2 * k] = g.opcodeWord();
      memory[address / 4 + 2 * k + 1] = g.addressish();
    }
    if (kind == GBIUCode::KQOSTRA) {
      // Chunk links: into the image, to itself, or past it.
      memory[address / 4] = g.addressish();
    }
    const DisplayList* first = reinterpret_cast<const DisplayList*>(memory.data()) + address / 8;
    State& state = rig->state;
    Interpreter& interpreter = rig->interpreter;
    if (kind == GBIUCode::RDP) {
      const DisplayList* end = first + commands;
      const DisplayList* split = first + g.below(commands + 1);
      interpreter.processRDPLists(address, first, split);
      interpreter.processRDPLists(address, split, end);
      continue;
    }
    GBI* gbi = interpreter.manager.setupGBI(kind);
    interpreter.currentGBI = gbi;
    state.setGBI(gbi);
    state.rsp().setGBI(gbi);
    if (gbi->resetFromTask) gbi->resetFromTask(&state);
    const bool withEnd = kind != GBIUCode::KQOSTRA && g.below(2) == 0;
    // Now and then the extended set is on under one of the list's opcodes.
    if (g.below(4) == 0) {
      const uint32_t k = g.below(commands);
      const uint8_t opcode = uint8_t(memory[address / 4 + 2 * k] >> 24);
      state.enableExtendedGBI(opcode);
      for (uint32_t j = k; j < commands; j += 1 + g.below(3)) {
        memory[address / 4 + 2 * j] = uint32_t(opcode) << 24 | g.below(60);
      }
    }
    interpreter.processDisplayLists(address, first, withEnd ? first + commands : nullptr);
    state.disableExtendedGBI();
  }
  std::printf("interpreter fuzz: %u lists, seed %u, no fault\n", lists, seed);
  return 0;
}
