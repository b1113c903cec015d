// The per-user data directory, its files, and the loader of the shader
// compiler's libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tessel_dynamic_libraries.h"
#include "tessel_globals.h"
#include "tessel_user_paths.h"

using namespace Tessel;

namespace {

TEST(TesselUserPaths, DerivedFromTheDataPath) {
  UserPaths paths;
  EXPECT_TRUE(paths.isEmpty());
  // With no earlier setup, an empty path must leave the derived paths empty too.
  paths.setupPaths("");
  EXPECT_TRUE(paths.isEmpty());
  EXPECT_TRUE(paths.userConfigPath.empty());
  EXPECT_TRUE(paths.gamesPath.empty());

  paths.setupPaths("/data/dov");
  EXPECT_FALSE(paths.isEmpty());
  EXPECT_EQ(paths.dataPath, "/data/dov");
  EXPECT_EQ(paths.gamesPath, "/data/dov/games");
  EXPECT_EQ(paths.userConfigPath, "/data/dov/tessel.json");
  EXPECT_EQ(paths.imguiIniPath, "/data/dov/tessel-imgui.ini");
  EXPECT_EQ(paths.logPath, "/data/dov/tessel.log");

  // An empty path keeps what was derived before.
  paths.setupPaths("");
  // isEmpty looks at dataPath alone, which the empty call did overwrite, so it is true although
  // the derived paths remain.
  EXPECT_TRUE(paths.isEmpty());
  EXPECT_EQ(paths.userConfigPath, "/data/dov/tessel.json");
}

TEST(TesselUserPaths, DetectsTheUsersDataFolder) {
  // The sources are removed one by one: XDG_DATA_HOME first, then HOME with .local/share below it,
  // and with neither set the result is empty.
  setenv("XDG_DATA_HOME", "/xdg/share", 1);
  EXPECT_EQ(UserPaths::detectDataPath("dov"), "/xdg/share/dov");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(UserPaths::detectDataPath("dov"), "/home/player/.local/share/dov");
  unsetenv("HOME");
  EXPECT_EQ(UserPaths::detectDataPath("dov"), "");
}

TEST(TesselDynamicLibraries, LoadsFromTheProgramFolder) {
  EXPECT_TRUE(DynamicLibraries::defaultList().empty());
  EXPECT_TRUE(DynamicLibraries::load());
  // A missing optional library does not turn the result into a failure.
  EXPECT_TRUE(DynamicLibraries::load({{"no-such-optional.so", false}}));

  testing::internal::CaptureStderr();
  // Both files are missing, but the first is required, so loading stops there and the second must
  // not show up in the output.
  EXPECT_FALSE(DynamicLibraries::load({{"no-such-compiler.so", true}, {"never-tried.so", true}}));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string folder = DOV_BUILD_DIR "/tessel/common/";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The host's own reason follows the prefix and is not compared.
  EXPECT_EQ(err.rfind("Loading library with path " + folder + "no-such-compiler.so failed: ", 0), 0u) << err;
  EXPECT_EQ(err.find("never-tried"), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(TesselGlobals, StartUnset) {
  // Holds only as long as no test run earlier in the same process writes to these slots.
  EXPECT_TRUE(GlobalLastError.empty());
  EXPECT_EQ(GlobalLogFile, nullptr);
}

}  // namespace
