/*
 * Wraps one SDL window, opened here or lent by the host, and reports its full-screen state,
 * display refresh rate and movement. Either setup stores the window and listener; the event filter
 * goes in later, when sdlCheckFilterInstallation finds both present and the listener asking for
 * it. From then on each event passes to the listener first and then to the filter that was there
 * before. The destructor undoes only what this object installed, opened or started.
 */
#include "tessel_application_window.h"

#include <cmath>
#include <cstdio>

namespace Tessel {

ApplicationWindow::~ApplicationWindow() {
  // The filter was registered with this object as its userdata, so SDL must stop calling it before
  // the object goes away.
  if (eventFilterInstalled) {
    SDL_SetEventFilter(previousEventFilter, previousEventFilterUserdata);
    eventFilterInstalled = false;
  }
  if (ownWindow_ && sdlWindow != nullptr) SDL_DestroyWindow(sdlWindow);
  sdlWindow = nullptr;
  if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Leaves ownWindow_ false, so the destructor does not destroy the host's window.
void ApplicationWindow::setup(SDL_Window* hostWindow, Listener* l, uint32_t threadId) {
  sdlWindow = hostWindow;
  listener = l;
  installMessageRouting();
}

bool ApplicationWindow::setup(const char* title, Listener* l) {
  listener = l;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
      std::fprintf(stderr, "Unable to start the window system: %s\n", SDL_GetError());
      return false;
    }
    // Set before the window is created, so the destructor still shuts the subsystem down when
    // creation fails.
    videoStarted_ = true;
  }
  SDL_Window* window = SDL_CreateWindow(title, kWidth, kHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
  if (window == nullptr) {
    std::fprintf(stderr, "Unable to open the window: %s\n", SDL_GetError());
    return false;
  }
  SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  SDL_ShowWindow(window);
  SDL_SyncWindow(window);
  sdlWindow = window;
  ownWindow_ = true;
  installMessageRouting();
  return true;
}

void ApplicationWindow::installMessageRouting() {
  // Events reach the listener through the SDL event filter, installed at the
  // next screen update once the listener asks for it; this window is the one
  // routed, whichever other SDL windows the process has.
}

void ApplicationWindow::sdlCheckFilterInstallation() {
  if (eventFilterInstalled || sdlWindow == nullptr || listener == nullptr) return;
  if (!listener->usesWindowMessageFilter()) return;
  // The earlier filter is kept for chaining and for restoring later; SDL returns false when there
  // was none.
  if (!SDL_GetEventFilter(&previousEventFilter, &previousEventFilterUserdata)) {
    previousEventFilter = nullptr;
    previousEventFilterUserdata = nullptr;
  }
  SDL_SetEventFilter(&ApplicationWindow::sdlEventFilter, this);
  eventFilterInstalled = true;
}

bool SDLCALL ApplicationWindow::sdlEventFilter(void* userdata, SDL_Event* event) {
  auto* window = static_cast<ApplicationWindow*>(userdata);
  // Returning false drops the event from SDL's queue, so a consumed event reaches neither the
  // previous filter nor the event loop.
  if (window->listener != nullptr && window->listener->sdlEventFilter(event)) return false;
  if (window->previousEventFilter != nullptr) {
    return window->previousEventFilter(window->previousEventFilterUserdata, event);
  }
  return true;
}

bool ApplicationWindow::setFullScreen(bool wanted) {
  if (sdlWindow == nullptr) return false;
  if (wanted == fullScreen) return true;
  if (wanted) {
    // Read before the switch, since leaving full screen uses it to maximize the window again.
    wasMaximized = (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_MAXIMIZED) != 0;
    // A null mode selects borderless desktop full screen instead of an exclusive display mode.
    SDL_SetWindowFullscreenMode(sdlWindow, nullptr);
  }
  const bool called = SDL_SetWindowFullscreen(sdlWindow, wanted);
  // SDL may apply window changes asynchronously; without this wait the flags read below could
  // still show the old state.
  SDL_SyncWindow(sdlWindow);
  if (!wanted && wasMaximized) SDL_MaximizeWindow(sdlWindow);
  const bool reached = ((SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_FULLSCREEN) != 0) == wanted;
  if (called && reached) fullScreen = wanted;
  return called && reached;
}

void ApplicationWindow::makeResizable() {
  if (sdlWindow != nullptr) SDL_SetWindowResizable(sdlWindow, true);
}

uint32_t ApplicationWindow::normaliseRefreshRate(float hertz, bool interlaced) {
  // Rounds first, then corrects: 59.94 gives 60 directly, 59.0 gives 59 and then 60, and
  // interlaced 29.97 gives 30 and then 60.
  uint32_t rate = uint32_t(std::lround(hertz));
  if (interlaced) rate *= 2;
  if (rate % 10 == 9) rate += 1;
  return rate;
}

void ApplicationWindow::detectRefreshRate() {
  if (sdlWindow == nullptr) return;
  const SDL_DisplayID display = SDL_GetDisplayForWindow(sdlWindow);
  if (display == 0) {
    std::fprintf(stderr, "GetMonitorInfo failed.\n");
    return;
  }
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(display);
  if (mode == nullptr) {
    std::fprintf(stderr, "EnumDisplaySettings failed.\n");
    return;
  }
  // SDL reports progressive rates; an interlaced mode already counts fields.
  const uint32_t rate = normaliseRefreshRate(mode->refresh_rate, false);
  // A rate of 0 means the display did not specify one, so the last known rate stays.
  if (rate != 0) refreshRate = rate;
}

bool ApplicationWindow::detectWindowMoved() {
  if (sdlWindow == nullptr) return false;
  int x = 0, y = 0;
  SDL_GetWindowPosition(sdlWindow, &x, &y);
  if (x == lastPositionX && y == lastPositionY) return false;
  lastPositionX = x;
  lastPositionY = y;
  return true;
}

}  // namespace Tessel
