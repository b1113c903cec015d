// Where the game program `dovrun` lies relative to the launcher.
#pragma once
#include <string>

extern const char* const kGameExecutableName;  // "dovrun"

struct GameBinary {
  std::string exe;     // canonical path of the game program; empty when none was found
  std::string folder;  // its folder: the game's working folder and where its log goes
};

// Tests nine fixed places under base (the launcher's folder) and takes the
// first that is a regular file. Never fails.
GameBinary find_game_binary(const std::string& base);
