/*
 * Finds the executable and the per-user folders, creates folder chains and renames files into
 * place. The user folders come from the environment on each call, with an XDG variable taking
 * precedence over HOME. Folder creation and replacement record their errors through
 * plat_set_last_error.
 */
#include "plat_paths.h"

#include "plat_memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

std::string plat_exe_path() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return "";
    // readlink cuts a long path without reporting it, so a completely filled buffer is ambiguous:
    // 256 bytes returned into 256 may be a cut path, while 255 is surely whole.
    if (size_t(n) < path.size()) {
      path.resize(size_t(n));
      return path;
    }
    path.resize(path.size() * 2);  // possibly cut: try with more room
  }
}

std::string plat_exe_dir() {
  std::string path = plat_exe_path();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // A program directly in the root keeps the slash, since cutting it off would leave an empty
  // string, which means unknown.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string plat_local_app_data_dir() {
  // Relative values are invalid by the XDG rules and are ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0]) {
    std::string dir = home;
    if (dir.back() != '/') dir += '/';
    return dir + ".local/share";
  }
  return "";
}

static bool is_dir(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool plat_make_dirs(const std::string& path) {
  if (path.empty()) return false;
  // Starting at 1 skips a leading slash, which would give an empty part: "/a/b" makes "/a" at
  // position 2 and "/a/b" at position 4.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    // EEXIST also comes back when a plain file has the name, which is why the whole path is
    // checked with is_dir at the end.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      plat_set_last_error(static_cast<unsigned long>(errno));
      return false;
    }
  }
  if (is_dir(path)) return true;
  plat_set_last_error(ENOTDIR);
  return false;
}

// rename works only within one file system; across two it fails with EXDEV and `to` is left as it
// was.
bool plat_replace_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  plat_set_last_error(static_cast<unsigned long>(errno));
  return false;
}

std::string plat_user_config_dir() {
  // Relative values are invalid by the XDG rules and are ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0]) {
    std::string dir = home;
    if (dir.back() != '/') dir += '/';
    return dir + ".config";
  }
  return "";
}
