// The window the renderer draws into: its own SDL window, centred on the
// primary display at 1280 x 720, or a window the host already has. It
// measures the display's refresh rate, notices when it moves, switches to
// and from full screen, and offers SDL events to a listener (the
// application's developer shortcuts and inspector) before anyone else.
#pragma once

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Tessel {

class ApplicationWindow {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // Whether events are to be offered to the listener at all.
    virtual bool usesWindowMessageFilter() = 0;
    // True when the listener consumed the event.
    virtual bool sdlEventFilter(SDL_Event* event) = 0;
    virtual bool windowMessageFilter(uint32_t message, uint64_t wParam, int64_t lParam) = 0;
  };

  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;

  ApplicationWindow() = default;
  // Removes the event filter; destroys the window when it is the own one.
  ~ApplicationWindow();
  ApplicationWindow(const ApplicationWindow&) = delete;
  ApplicationWindow& operator=(const ApplicationWindow&) = delete;

  // Uses a window the host made.
  void setup(SDL_Window* hostWindow, Listener* listener, uint32_t threadId);
  // Opens the own window; false (with a line) when SDL cannot.
  bool setup(const char* title, Listener* listener);
  // Switches between desktop full screen and the window; true when the
  // window reached the asked state.
  bool setFullScreen(bool fullScreen);
  void makeResizable();
  void detectRefreshRate();
  uint32_t getRefreshRate() const { return refreshRate.load(); }
  // True when the window's top-left corner moved since the last call (the
  // first call always).
  bool detectWindowMoved();
  // Installs the event filter once the listener wants it.
  void sdlCheckFilterInstallation();
  // A refresh rate as reported by a display mode: interlaced modes count
  // both fields, and rates one below a round figure (59, 119) are rounded up.
  static uint32_t normaliseRefreshRate(float hertz, bool interlaced);

  SDL_Window* sdlWindow = nullptr;
  Listener* listener = nullptr;
  std::atomic<uint32_t> refreshRate{0};
  bool fullScreen = false;
  bool wasMaximized = false;
  int lastPositionX = 0x7FFFFFFF, lastPositionY = 0x7FFFFFFF;
  SDL_EventFilter previousEventFilter = nullptr;
  void* previousEventFilterUserdata = nullptr;
  bool eventFilterInstalled = false;

 private:
  static bool SDLCALL sdlEventFilter(void* userdata, SDL_Event* event);
  void installMessageRouting();
  bool ownWindow_ = false;
  bool videoStarted_ = false;
};

}  // namespace Tessel
