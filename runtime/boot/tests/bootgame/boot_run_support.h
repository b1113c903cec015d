// What the run tests of the synthetic boot cartridge share: a private data
// folder for each run, whether the game window can open, and the environment
// of a run that draws.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "boot_spawn.h"

namespace boot_test {

// A fresh folder for a run's data and settings, removed with the record.
struct DataDir {
  std::filesystem::path dir = make_temp_dir("bootrun");
  ~DataDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Whether an X display is there for the game window.
inline bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

// Whether the test command says there must be a display (DOV_REQUIRE_DISPLAY=1).
inline bool displayRequired() {
  const char* required = std::getenv("DOV_REQUIRE_DISPLAY");
  return required != nullptr && std::string(required) == "1";
}

// The environment of a run that draws: the cartridge's lists are in the game
// maker's microcode, which the renderer is told to read them in.
inline std::map<std::string, std::string> drawingRunEnvironment(const DataDir& data) {
  return {{"XDG_DATA_HOME", data.dir.string()}, {"HOME", data.dir.string()}, {"QAVO_PC_CONFIG", "off"},
          {"QAVO_FORCE_GBI", "OSTRA"},          {"SDL_VIDEO_DRIVER", "x11"},  {"SDL_AUDIO_DRIVER", "dummy"}};
}

}  // namespace boot_test
