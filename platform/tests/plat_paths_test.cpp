/*
 * Checks the path helpers against the real environment and file system. The data folder is worked
 * out from two environment variables, the program's own path is compared with the build folder,
 * and folder creation and file replacement run inside a fresh scratch folder for each test, so
 * that tests don't meet each other's files.
 */
#include "plat_paths.h"

#include "plat_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Null removes the variable, which is a different case from setting it to an empty string; the
// table below has rows for both.
void set_or_unset(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

TEST(PlatPaths, LocalAppDataFollowsXdgThenHome) {
  struct {
    const char* xdg;
    const char* home;
    const char* want;
  } cases[] = {
      {"/xdg/data", "/home/u", "/xdg/data"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/data", "/home/u", "/home/u/.local/share"},  // not an absolute path: ignored
      {nullptr, "/home/u/", "/home/u/.local/share"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
      {"/xdg/data", nullptr, "/xdg/data"},
  };
  for (const auto& c : cases) {
    // The environment belongs to the whole process, so both variables are written for each row;
    // otherwise a value from the row before would leak in.
    set_or_unset("XDG_DATA_HOME", c.xdg);
    set_or_unset("HOME", c.home);
    EXPECT_EQ(plat_local_app_data_dir(), c.want)
        << "XDG_DATA_HOME=" << (c.xdg ? c.xdg : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

TEST(PlatPaths, ExePathIsThisProgram) {
  char* build = realpath(DOV_BUILD_DIR, nullptr);  // the link the kernel reports is resolved
  ASSERT_NE(build, nullptr);
  const std::string dir = std::string(build) + "/platform";
  // realpath with a null buffer allocates its result, so the text is copied into dir before it is
  // freed.
  std::free(build);
  EXPECT_EQ(plat_exe_path(), dir + "/platform_plat_paths_test");
  EXPECT_EQ(plat_exe_dir(), dir);
}

std::string scratch_dir() {
  std::string dir = testing::TempDir() + "plat_paths_XXXXXX";
  // mkdtemp overwrites the six X characters in place, so dir holds the real folder name
  // afterwards.
  EXPECT_NE(mkdtemp(dir.data()), nullptr);
  return dir;
}

bool is_dir(const std::string& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(PlatPaths, MakeDirsCreatesParentsAndRefusesAFileInTheWay) {
  const std::string root = scratch_dir();
  EXPECT_TRUE(plat_make_dirs(root + "/a/b/c"));
  EXPECT_TRUE(is_dir(root + "/a/b/c"));
  EXPECT_TRUE(plat_make_dirs(root + "/a/b/c/"));  // already there; trailing slash
  std::ofstream(root + "/file") << "x";
  EXPECT_FALSE(plat_make_dirs(root + "/file"));
  // A regular file can't act as a parent folder, so this fails one level earlier than the case
  // above.
  EXPECT_FALSE(plat_make_dirs(root + "/file/sub"));
  EXPECT_FALSE(plat_make_dirs(""));
}

TEST(PlatPaths, ReplaceFileSwapsInTheNewContent) {
  const std::string root = scratch_dir();
  std::ofstream(root + "/cfg") << "old";
  std::ofstream(root + "/cfg.tmp") << "new";
  ASSERT_TRUE(plat_replace_file(root + "/cfg.tmp", root + "/cfg"));
  std::string text;
  std::ifstream(root + "/cfg") >> text;
  EXPECT_EQ(text, "new");
  EXPECT_FALSE(std::ifstream(root + "/cfg.tmp").good());
  EXPECT_FALSE(plat_replace_file(root + "/missing", root + "/cfg"));
  // The error is read straight after the failed call, before other calls can change it.
  EXPECT_EQ(plat_last_error(), static_cast<unsigned long>(ENOENT));
  std::ifstream(root + "/cfg") >> text;
  EXPECT_EQ(text, "new");
}

}  // namespace
