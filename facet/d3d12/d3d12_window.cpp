// The Win32 window behind an SDL window. SDL is looked up in the process at
// run time, so the back end builds without SDL's import library.
#include "facet_d3d12.h"

namespace facet {

HWND nativeWindowOf(RenderWindow window) {
  if (window == nullptr) {
    return nullptr;
  }
  HMODULE sdl = GetModuleHandleW(L"SDL3.dll");
  if (sdl == nullptr) {
    return nullptr;
  }
  using GetWindowProperties = uint32_t (*)(SDL_Window*);
  using GetPointerProperty = void* (*)(uint32_t, const char*, void*);
  auto getWindowProperties =
      reinterpret_cast<GetWindowProperties>(reinterpret_cast<void*>(GetProcAddress(sdl, "SDL_GetWindowProperties")));
  auto getPointerProperty =
      reinterpret_cast<GetPointerProperty>(reinterpret_cast<void*>(GetProcAddress(sdl, "SDL_GetPointerProperty")));
  if (getWindowProperties == nullptr || getPointerProperty == nullptr) {
    return nullptr;
  }
  return static_cast<HWND>(getPointerProperty(getWindowProperties(window), "SDL.window.win32.hwnd", nullptr));
}

}  // namespace facet
