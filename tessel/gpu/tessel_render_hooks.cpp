/*
 * Keeps the three hooks in file-local pointers that start out null; the setter overwrites all
 * three, and the getters return what is stored, without any locking.
 */
#include "tessel_render_hooks.h"

namespace Tessel {

namespace {

RenderHookInit initHook = nullptr;
RenderHookDraw drawHook = nullptr;
RenderHookDeinit deinitHook = nullptr;

}  // namespace

void SetRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit) {
  initHook = init;
  drawHook = draw;
  deinitHook = deinit;
}

RenderHookInit GetRenderHookInit() { return initHook; }
RenderHookDraw GetRenderHookDraw() { return drawHook; }
RenderHookDeinit GetRenderHookDeinit() { return deinitHook; }

}  // namespace Tessel
