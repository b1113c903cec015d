#include "tessel_gbi_extended.h"

namespace Tessel {
namespace GBI_EXTENDED {

void initialize() {}

// The commands of the set are not decoded yet: an extended command is
// stepped over.
void extendedOp(State*, const DisplayList**) {}

}  // namespace GBI_EXTENDED
}  // namespace Tessel
