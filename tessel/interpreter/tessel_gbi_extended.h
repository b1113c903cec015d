// The extended command set: commands of the port's own that a display list
// reaches under the opcode it chose when it enabled the set.
#pragma once

#include "tessel_gbi.h"

namespace Tessel {
namespace GBI_EXTENDED {

constexpr uint32_t kCommandCount = 53;
// The tag in w0's low 24 bits of a no-op that talks to the renderer.
constexpr uint32_t kNoOpTag = 0x525464;

// Fills the extended command table.
void initialize();
// The entry of the set: decodes the extended command at *cursor by its
// number in w0's low 24 bits.
void extendedOp(State* state, const DisplayList** cursor);
// The microcodes' no-op: with the tag, it reports the renderer, turns the
// set on or off, or branches or calls.
void noOpHook(State* state, const DisplayList** cursor);
// The handler of a command number, or null.
GBIFunction handler(uint32_t number);

}  // namespace GBI_EXTENDED
}  // namespace Tessel
