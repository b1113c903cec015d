#include "window_harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace facet_test {

namespace {

// The X display and window under an SDL window; null and 0 when SDL does not
// run on X11.
struct X11Window {
  Display* display;
  ::Window window;
};

X11Window x11WindowOf(SDL_Window* window) {
  SDL_PropertiesID properties = SDL_GetWindowProperties(window);
  return {static_cast<Display*>(SDL_GetPointerProperty(properties, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr)),
          ::Window(SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0))};
}

}  // namespace

bool displayAvailable() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return false;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

bool displayRequired() {
  const char* required = std::getenv("DOV_REQUIRE_DISPLAY");
  return required != nullptr && std::strcmp(required, "1") == 0;
}

TestWindow::TestWindow(int width, int height) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return;
  window = SDL_CreateWindow("facet test", width, height, SDL_WINDOW_VULKAN);
  if (window == nullptr) return;
  // Tests run in parallel on one display, so windows may overlap. With
  // backing store (which the X server provides through Composite) the server
  // keeps each window's own contents, and a read-back sees them even where
  // another window covers it.
  const X11Window x11 = x11WindowOf(window);
  Display* display = x11.display;
  const ::Window xwindow = x11.window;
  if (display != nullptr && xwindow != 0) {
    XSetWindowAttributes attributes = {};
    attributes.backing_store = Always;
    XChangeWindowAttributes(display, xwindow, CWBackingStore, &attributes);
  }
  SDL_ShowWindow(window);
  SDL_SyncWindow(window);
  SDL_PumpEvents();
}

TestWindow::~TestWindow() {
  if (window != nullptr) SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void TestWindow::resize(int width, int height) {
  SDL_SetWindowSize(window, width, height);
  SDL_SyncWindow(window);
  SDL_PumpEvents();
}

std::optional<WindowColor> TestWindow::pixel(int x, int y) const {
  const X11Window x11 = x11WindowOf(window);
  Display* display = x11.display;
  const ::Window xwindow = x11.window;
  if (display == nullptr || xwindow == 0) return std::nullopt;
  XSync(display, False);
  XImage* image = XGetImage(display, xwindow, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long value = XGetPixel(image, 0, 0);
  auto channel = [value](unsigned long mask) {
    if (mask == 0) return uint8_t(0);
    int shift = 0;
    while (((mask >> shift) & 1) == 0) shift++;
    const unsigned long bits = mask >> shift;
    return uint8_t(((value & mask) >> shift) * 255 / bits);
  };
  const WindowColor color = {channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask)};
  XDestroyImage(image);
  return color;
}

std::optional<WindowColor> TestWindow::waitForPixel(int x, int y, WindowColor wanted) const {
  std::optional<WindowColor> seen;
  // Up to 10 s: on a loaded machine the X server can be seconds behind the
  // present, and a match returns at once.
  for (int attempt = 0; attempt < 500; attempt++) {
    SDL_PumpEvents();
    seen = pixel(x, y);
    if (seen == wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return seen;
}

}  // namespace facet_test
