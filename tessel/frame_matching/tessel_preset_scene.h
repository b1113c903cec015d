// The editor's scene settings kept with each game frame. The editor is not
// part of this build, so the record carries nothing yet; a game frame resets
// it to the defaults whenever it is rebuilt.
#pragma once

namespace Tessel {

struct PresetScene {};

}  // namespace Tessel
