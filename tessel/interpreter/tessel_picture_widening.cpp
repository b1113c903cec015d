/*
 * Holds one replaceable callback and answers through it whether the picture is widened, or false
 * when none is installed.
 */
#include "tessel_picture_widening.h"

#include <atomic>

namespace Tessel {

namespace {
std::atomic<PictureWidenedFunction> installed{nullptr};
}

void setPictureWidenedFunction(PictureWidenedFunction function) { installed = function; }

bool pictureWidened(const State* state) {
  // Loaded once, so the null test and the call use the same pointer even if another is installed
  // meanwhile.
  PictureWidenedFunction function = installed.load();
  return function != nullptr && function(state);
}

}  // namespace Tessel
