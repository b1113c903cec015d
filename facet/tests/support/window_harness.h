// Windows for swap-chain tests: an SDL window on the X display (Xvfb under
// CI) and a read-back of what the X server shows in it.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <optional>

namespace facet_test {

// Whether an X display is there to open windows on: DISPLAY names one and
// it accepts a connection.
bool displayAvailable();

// Whether a missing display is a failure rather than a reason to skip:
// DOV_REQUIRE_DISPLAY is "1", as under the project's test command, which
// always provides one.
bool displayRequired();

struct WindowColor {
  uint8_t r, g, b;
  bool operator==(const WindowColor&) const = default;
};

class TestWindow {
 public:
  // Starts SDL's video subsystem on X11 and opens a Vulkan-capable window.
  TestWindow(int width, int height);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  SDL_Window* get() const { return window; }
  bool valid() const { return window != nullptr; }
  // Resizes and waits until the window system has applied the new size.
  void resize(int width, int height);
  // The pixel the X server holds at (x, y) of the window, read with
  // XGetImage; empty when it cannot be read.
  std::optional<WindowColor> pixel(int x, int y) const;
  // Polls pixel(x, y) for up to about two seconds until it equals `wanted`,
  // since presentation reaches the X server asynchronously.
  std::optional<WindowColor> waitForPixel(int x, int y, WindowColor wanted) const;

 private:
  SDL_Window* window = nullptr;
};

}  // namespace facet_test
