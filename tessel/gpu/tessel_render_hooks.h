// Hooks through which a host that embeds the renderer runs GPU work of its
// own on the renderer's device: once when the device exists, once per
// presented frame on the present command list (after the picture is drawn,
// with the swap-chain framebuffer still bound), and once at shutdown. They are
// process-wide, set before the renderer starts if at all; an empty slot is
// skipped.
#pragma once

#include "facet.h"

namespace Tessel {

using RenderHookInit = void (*)(facet::RenderInterface* renderInterface, facet::RenderDevice* device);
using RenderHookDraw = void (*)(facet::RenderCommandList* commandList, facet::RenderFramebuffer* framebuffer);
using RenderHookDeinit = void (*)();

// Stores the three hooks; any of them may be null.
void SetRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit);
// The stored hooks, or null.
RenderHookInit GetRenderHookInit();
RenderHookDraw GetRenderHookDraw();
RenderHookDeinit GetRenderHookDeinit();

}  // namespace Tessel
