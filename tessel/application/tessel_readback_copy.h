// The back framebuffer of a read-back: the game copies the front image it
// reads back into its back buffer, so the back buffer's render target takes
// the front one's image and scale too.
#pragma once

#include "facet.h"
#include "tessel_render_target.h"

namespace Tessel {

// Records on `list` the copy of `front`'s textures into `back`'s (and of
// their resolved textures when both have one) when `back` is given and
// matches the front target's size, format and sample count, and gives
// `back` the front target's scaling. Returns whether it copied.
bool copyReadbackToBack(facet::RenderCommandList* list, RenderTarget* front, RenderTarget* back);

}  // namespace Tessel
