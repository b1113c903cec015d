// Whether the X display accepts a connection, asked a few times: under a
// full parallel test run the server can refuse a client for a moment.
#pragma once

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
