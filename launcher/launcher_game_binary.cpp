/*
 * Searches a fixed list of places around a base folder for the game program and returns its path
 * and folder, both empty when nothing matches.
 */
#include "launcher_game_binary.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

const char* const kGameExecutableName = "dovrun";

GameBinary find_game_binary(const std::string& base) {
  fs::path b(base);
  const fs::path up = b / "..", up2 = b / ".." / "..";
  // Order is priority: the first regular file wins.
  const fs::path candidates[] = {
      b / "pc_port" / kGameExecutableName,
      b / kGameExecutableName,
      b / "pc_port" / "build_win" / kGameExecutableName,
      b / "pc_port" / "build_interactive" / kGameExecutableName,
      up / "pc_port" / kGameExecutableName,
      up / "pc_port" / "build_win" / kGameExecutableName,
      up / "pc_port" / "build_interactive" / kGameExecutableName,
      up2 / "pc_port" / "build_win" / kGameExecutableName,
      up2 / "pc_port" / "build_interactive" / kGameExecutableName,
  };
  GameBinary found;
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(c, ec)) continue;
    // Resolves ".." and symbolic links, so folder is where the real file lies:
    // /a/bin/../pc_port/dovrun gives /a/pc_port. If resolving fails, the path is used as built.
    fs::path exe = fs::canonical(c, ec);
    if (ec) exe = c;
    found.exe = exe.string();
    found.folder = exe.parent_path().string();
    break;
  }
  return found;
}
