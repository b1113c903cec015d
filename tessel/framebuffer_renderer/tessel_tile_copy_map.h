// The tile copies of the framebuffer operations as a frame's draws read them
// when their GPU tiles are built.
#pragma once

#include "tessel_framebuffer_operations.h"
#include "tessel_framebuffer_renderer.h"

namespace Tessel {

// Every tile copy that has a texture, by its id, with its sizes and texel
// reading.
TileCopyMap tileCopyMapOf(const FramebufferOperations& operations);

}  // namespace Tessel
