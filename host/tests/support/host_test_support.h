// Shared fixtures of the front-end tests: a private configuration file, a
// stand-in renderer bridge with a window of the test's own, guest RAM for
// audio buffers, and stderr capture.
#pragma once

#include "pc_interactive_bridge.h"

#include <SDL3/SDL.h>

#include <string>
#include <vector>

// True when DOV_REQUIRE_DISPLAY is "1" (the project's test command sets it):
// a window test must then fail, not skip or fall back, without a display.
bool host_test_display_required();

// A fresh folder under the system's temporary folder.
std::string host_test_temp_dir();

// Points the configuration at a private file (before its first use).
void host_test_private_config();

// The usual set-up of a front-end test: a private configuration, the given
// SDL video driver, no audio, and the stand-in bridge.
void host_test_silent_front_end(const char* video_driver);

// Maps 8 MiB of zeroed guest RAM at the KSEG0 window.
void host_test_map_guest_ram();

// The stand-in bridge: window id of the test's window (0 none) and a log of
// the calls the front end made.
struct FakeBridge {
  uint32_t window = 0;
  std::vector<int> fullscreen_calls;
  std::vector<std::pair<int, int>> size_calls;
  std::vector<std::pair<int, int>> fps_calls;
  std::vector<int> wide_calls;
  uint64_t presented = 0;
};
FakeBridge& fake_bridge();
void install_fake_bridge();

// The whole contents of a file (empty when it cannot be read).
std::string host_test_file_text(const std::string& path);

// Occurrences of needle in text.
int count_of(const std::string& text, const std::string& needle);

// Pushes one window event of the given type for a window.
void push_window_event(SDL_EventType type, uint32_t window, int data1 = 0, int data2 = 0);
