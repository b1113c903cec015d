// Shared libraries loaded at run time, and the file each piece of code came
// from.
#pragma once
#include <string>

// Loads the library at `path` into the process for good (it is never
// unloaded). On failure returns false with the loader's reason in `why`.
bool plat_library_load(const std::string& path, std::string* why);
// Full path of the loaded file (the program or a shared library) whose code
// or data holds `address`; empty when no loaded file holds it.
std::string plat_module_path(const void* address);
