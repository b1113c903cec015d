/*
 * Finds the loaded file that contains LocalFunction, cuts its path down to the folder, and loads
 * the listed libraries from there until a required one fails. The overload without arguments
 * passes the built-in list to the other, so both report failures alike.
 */
#include "tessel_dynamic_libraries.h"

#include <cstdio>

#include "plat_library.h"
#include "tessel_utf8.h"

namespace Tessel {

void LocalFunction() {}

const DynamicLibraryList& DynamicLibraries::defaultList() {
  static const DynamicLibraryList list;
  return list;
}

bool DynamicLibraries::load() { return load(defaultList()); }

bool DynamicLibraries::load(const DynamicLibraryList& list) {
  const std::string module = plat_module_path(reinterpret_cast<const void*>(&LocalFunction));
  // Checked before the loop, so a failed lookup returns false even for an empty list.
  if (module.empty()) {
    std::fprintf(stderr, "Module file name lookup failed for the renderer's own code\n");
    return false;
  }
  // The folder keeps its trailing separator.
  const std::string folder = module.substr(0, module.rfind('/') + 1);
  for (const DynamicLibraryEntry& entry : list) {
    // The result is dropped: the call is made for its exception, which leaves load even when the
    // entry is optional.
    win32::Utf8ToUtf16(entry.name);  // names must be valid UTF-8
    const std::string path = folder + entry.name;
    std::string why;
    if (plat_library_load(path, &why)) continue;
    if (entry.required) {
      std::fprintf(stderr, "Loading library with path %s failed: %s\n", path.c_str(), why.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace Tessel
