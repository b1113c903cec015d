// The guest side an application test or benchmark runs against: RDRAM with
// room for the VI registers, the MI interrupt word, the live VI registers and
// the core record that points the application at them.
#pragma once

#include <cstdint>

#include "dlist_rdram.h"
#include "dlist_records.h"
#include "tessel_application.h"

namespace application_test {

struct GuestMachine {
  // Allocations in RDRAM start at `heapStart`.
  explicit GuestMachine(uint32_t heapStart = 0x100000) : rdram{dlist::kRdramWithViSize, heapStart} {
    core.rdram = rdram.data();
    core.rdramSize = rdram.size();
    core.miInterruptReg = &mi;
    for (uint32_t i = 0; i < 14; i++) core.viRegs[i] = &vi[i];
  }
  GuestMachine(const GuestMachine&) = delete;
  GuestMachine& operator=(const GuestMachine&) = delete;

  // The VI shows `r`: in the live registers and in their RDRAM mapping, which
  // the renderer reads too.
  void showFrame(const dlist::ViRegisters& r) {
    const uint32_t values[14] = {r.status, r.origin, r.width, r.intr,   r.current, r.burst,  r.vSync,
                                 r.hSync,  r.leap,   r.hStart, r.vStart, r.vBurst, r.xScale, r.yScale};
    for (uint32_t i = 0; i < 14; i++) vi[i] = values[i];
    dlist::writeViRegisters(rdram, r);
  }

  dlist::Rdram rdram;
  uint32_t mi = 0, vi[14] = {};
  Tessel::Application::Core core;
};

}  // namespace application_test
