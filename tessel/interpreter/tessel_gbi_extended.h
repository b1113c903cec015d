// The extended command set: commands of the port's own that a display list
// reaches under the opcode it chose when it enabled the set.
#pragma once

#include "tessel_gbi.h"

namespace Tessel {
namespace GBI_EXTENDED {

// Fills the extended command table (once per process).
void initialize();
// The entry of the set: decodes the extended command at *cursor.
void extendedOp(State* state, const DisplayList** cursor);

}  // namespace GBI_EXTENDED
}  // namespace Tessel
