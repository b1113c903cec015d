/*
 * Builds the ordered list of font folders from the environment and searches such a list for a file
 * by name. Folders are tried in list order and the first match ends the search, so a user's own
 * copy of a font wins over a system one. A folder that cannot be opened counts as empty.
 */
#include "plat_fonts.h"

#include "plat_paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::vector<std::string> plat_font_dirs() {
  std::vector<std::string> dirs;
  std::string data = plat_local_app_data_dir();
  if (!data.empty()) dirs.push_back(data + "/fonts");
  const char* home = std::getenv("HOME");
  if (home && home[0]) dirs.push_back(std::string(home) + "/.fonts");
  dirs.push_back("/usr/local/share/fonts");
  dirs.push_back("/usr/share/fonts");
  return dirs;
}

static bool same_name_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Font trees are shallow (fonts/truetype/<family>/file); the depth cap keeps a
// looping link or an odd tree from making start-up slow.
static constexpr int kFontSearchDepth = 4;

static std::string find_in(const fs::path& dir, const std::string& file_name, int depth) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return "";
  // Sub-folders wait until the files here have been checked, so a font directly in this folder is
  // found before one of the same name deeper down.
  std::vector<fs::path> subdirs;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (entry.is_regular_file(type_ec)) {
      if (same_name_ignoring_case(entry.path().filename().string(), file_name)) return entry.path().string();
    } else if (entry.is_directory(type_ec)) {
      subdirs.push_back(entry.path());
    }
  }
  // Tested after the file scan, so the deepest level is still searched: starting from 4, a folder
  // four levels below the root arrives with depth 0, has its files checked and is not descended
  // into.
  if (depth <= 0) return "";
  for (const fs::path& sub : subdirs) {
    std::string found = find_in(sub, file_name, depth - 1);
    if (!found.empty()) return found;
  }
  return "";
}

std::string plat_find_font_in(const std::vector<std::string>& dirs, const std::string& file_name) {
  for (const std::string& dir : dirs) {
    std::string found = find_in(dir, file_name, kFontSearchDepth);
    if (!found.empty()) return found;
  }
  return "";
}
