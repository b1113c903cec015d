// The renderer's per-user data directory and the files under it.
#pragma once

#include <filesystem>

namespace Tessel {

struct UserPaths {
  std::filesystem::path dataPath;
  std::filesystem::path gamesPath;
  std::filesystem::path userConfigPath;
  std::filesystem::path imguiIniPath;
  std::filesystem::path logPath;

  // The user's local application-data folder joined with `appId`; empty
  // when the host knows no such folder.
  static std::filesystem::path detectDataPath(const std::filesystem::path& appId);
  // Stores `dataPath` and, when it is not empty, derives the other paths
  // from it (an empty one leaves them as they were).
  void setupPaths(const std::filesystem::path& dataPath);
  bool isEmpty() const;
};

}  // namespace Tessel
