/* A stand-in for SDL3.dll in the swap-chain test: it answers the one window
   property the swap chain asks for, the Win32 window the test made. */
#include <string.h>
#include <windows.h>

static void* testWindow;

__declspec(dllexport) void d3d12TestSetWindow(void* window) { testWindow = window; }

__declspec(dllexport) unsigned int SDL_GetWindowProperties(void* window) { return window != NULL ? 1u : 0u; }

__declspec(dllexport) void* SDL_GetPointerProperty(unsigned int properties, const char* name, void* fallback) {
  return (properties == 1u && strcmp(name, "SDL.window.win32.hwnd") == 0) ? testWindow : fallback;
}
