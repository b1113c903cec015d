/*
 * Builds the per-user data directory and the fixed paths under it. detectDataPath stores nothing,
 * so its result takes effect only once it is given to setupPaths.
 */
#include "tessel_user_paths.h"

#include "plat_paths.h"

namespace Tessel {

namespace {

const std::filesystem::path GamesDirectoryName = "games";
const std::filesystem::path UserConfigName = "tessel.json";
const std::filesystem::path ImguiIniName = "tessel-imgui.ini";
const std::filesystem::path LogName = "tessel.log";

}  // namespace

std::filesystem::path UserPaths::detectDataPath(const std::filesystem::path& appId) {
  const std::string folder = plat_local_app_data_dir();
  if (folder.empty()) return {};
  return std::filesystem::path(folder) / appId;
}

void UserPaths::setupPaths(const std::filesystem::path& path) {
  dataPath = path;
  // Joining onto an empty path would give relative names such as "games", which resolve against
  // the working directory.
  if (dataPath.empty()) return;
  gamesPath = dataPath / GamesDirectoryName;
  userConfigPath = dataPath / UserConfigName;
  imguiIniPath = dataPath / ImguiIniName;
  logPath = dataPath / LogName;
}

bool UserPaths::isEmpty() const { return dataPath.empty(); }

}  // namespace Tessel
