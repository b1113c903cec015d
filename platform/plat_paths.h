// Where the program and the user's data live on this host.
#pragma once
#include <string>

// Full path of the running executable, and its folder (no trailing slash);
// empty when unknown.
std::string plat_exe_path();
std::string plat_exe_dir();
// The per-user local application-data folder: XDG_DATA_HOME, else
// HOME/.local/share; empty when neither is known.
std::string plat_local_app_data_dir();
// Creates a folder and its parents; true when it exists afterwards.
bool plat_make_dirs(const std::string& path);
// Replaces `to` by `from` in one step (readers see the old or the new file).
bool plat_replace_file(const std::string& from, const std::string& to);
// The per-user settings folder: XDG_CONFIG_HOME, else HOME/.config; empty
// when neither is known.
std::string plat_user_config_dir();
