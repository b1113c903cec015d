// Whether the picture the renderer presents is wider than the console's
// (a wide-screen setting is in force): the renderer's application knows it
// and installs the answer here; without one the picture is never widened.
// Read on the display-list thread while a list is walked.
#pragma once

namespace Tessel {

class State;

using PictureWidenedFunction = bool (*)(const State* state);

// Installs the answer; null restores "never widened".
void setPictureWidenedFunction(PictureWidenedFunction function);
bool pictureWidened(const State* state);

}  // namespace Tessel
