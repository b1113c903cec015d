// The launcher's own settings file "launcher.cfg": three "key=value" lines.
#pragma once
#include <string>

struct LauncherConfig {
  std::string rom_path;               // the chosen ROM image, as the user or the search gave it
  std::string last_mode = "pc_port";  // the last launch mode; only "pc_port" is ever written
  bool close_on_launch = true;        // end the launcher once the game has started
};

// XDG_CONFIG_HOME (else HOME/.config) + "/dovlaunch/launcher.cfg"; the bare
// "launcher.cfg" of the working folder when neither is known.
std::string config_path();
// The settings in `path` (default: config_path()); a missing or unreadable
// file gives the defaults.
LauncherConfig load_config();
LauncherConfig load_config_from(const std::string& path);
// Writes the settings through a temporary file of this process beside the
// file and a rename, so a crash leaves the old file whole. Refuses (false,
// nothing written) a value that holds a line break, which the line format
// cannot carry. Other failures are silent as well: the old file stays and the
// caller goes on with its settings.
bool save_config(const LauncherConfig& config);
bool save_config_to(const std::string& path, const LauncherConfig& config);
// True when text holds a CR or LF.
bool has_line_break(const std::string& text);
// text without leading and trailing spaces, tabs, CRs and LFs.
std::string trim_whitespace(const std::string& text);
