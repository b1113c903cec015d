// Command-line text for Windows, where a child receives one string that its C
// runtime splits back into arguments. Quoting only looks at ASCII characters,
// so it works on UTF-8 text unchanged; the result is converted to UTF-16 as a
// whole where the OS needs it.
#pragma once
#include <string>
#include <vector>

// One argument quoted so the Microsoft C runtime reads it back unchanged.
std::string quote_argument(const std::string& arg);
// The quoted program path followed by each quoted argument, space-separated.
std::string windows_command_line(const std::string& exe, const std::vector<std::string>& args);
