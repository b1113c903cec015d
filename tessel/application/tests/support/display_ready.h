// Whether the X display accepts a connection, asked a few times: under a
// full parallel test run the server can refuse a client for a moment.
#pragma once

#include <SDL3/SDL_hints.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/window_harness.h"

namespace application_test {

inline bool displayReady() {
  for (int attempt = 0; attempt < 20; attempt++) {
    if (facet_test::displayAvailable()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace application_test

// Opens a test that needs the application's window: skips it without an X
// display (fails it when DOV_REQUIRE_DISPLAY=1 says there must be one) and
// points SDL at the X server. For a test's body or SetUp.
#define APPLICATION_TEST_NEEDS_WINDOW()                                                                          \
  do {                                                                                                           \
    if (!application_test::displayReady()) {                                                                     \
      if (facet_test::displayRequired()) FAIL() << "no X display, and DOV_REQUIRE_DISPLAY=1 says there must be one"; \
      GTEST_SKIP() << "the application's window needs an X display";                                             \
    }                                                                                                            \
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");                                                                   \
  } while (0)
