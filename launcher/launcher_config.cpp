#include "launcher_config.h"

#include "plat_files.h"
#include "plat_paths.h"

#include <cstdio>
#include <sstream>

std::string config_path() {
  std::string dir = plat_user_config_dir();
  if (dir.empty()) return "launcher.cfg";
  return dir + "/dovlaunch/launcher.cfg";
}

std::string trim_whitespace(const std::string& text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

LauncherConfig load_config() { return load_config_from(config_path()); }

LauncherConfig load_config_from(const std::string& path) {
  LauncherConfig config;
  // A FIFO or a device in its place would block the launcher before its
  // window opens; a huge file is no settings file either.
  std::string text;
  if (plat_read_regular(path.c_str(), kPlatSettingsMaxBytes, &text) != PlatOpen::kOk) return config;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim_whitespace(line.substr(0, eq));
    std::string value = trim_whitespace(line.substr(eq + 1));
    if (key == "rom_path")
      config.rom_path = value;
    else if (key == "last_mode")
      config.last_mode = value;
    else if (key == "close_on_launch")
      config.close_on_launch = value != "0";
  }
  return config;
}

static std::string config_text(const LauncherConfig& config) {
  return "rom_path=" + config.rom_path + "\nlast_mode=" + config.last_mode +
         "\nclose_on_launch=" + (config.close_on_launch ? "1" : "0") + "\n";
}

bool save_config_to(const std::string& path, const LauncherConfig& config) {
  if (has_line_break(config.rom_path) || has_line_break(config.last_mode)) return false;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) plat_make_dirs(path.substr(0, slash));
  // Through a temporary file of this launcher's own and a rename: a crash
  // leaves the old file whole, and two launchers never share a temporary.
  const std::string text = config_text(config);
  return plat_replace_file_contents(path, text.data(), text.size()).ok();
}

bool save_config(const LauncherConfig& config) { return save_config_to(config_path(), config); }
