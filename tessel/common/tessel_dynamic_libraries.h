// Libraries the renderer needs in the process before any render interface
// exists: those of the shader compiler.
#pragma once

#include <string>
#include <vector>

namespace Tessel {

struct DynamicLibraryEntry {
  std::string name;  // file name, UTF-8, looked up in the program's folder
  bool required = true;
};

using DynamicLibraryList = std::vector<DynamicLibraryEntry>;

// An empty function of the renderer: its address tells which loaded file the
// renderer is part of.
void LocalFunction();

class DynamicLibraries {
 public:
  // The libraries of this build, in load order. The shader compiler of this
  // build is linked into the program, so there is nothing to load.
  static const DynamicLibraryList& defaultList();
  // Loads the default list; see load(list).
  static bool load();
  // Loads each entry from the folder of the file that holds the renderer, in
  // order, and never unloads it. False, with one line on standard error, when
  // the folder cannot be found or a required entry fails to load (the
  // entries after it are not tried); a failed optional entry is skipped.
  static bool load(const DynamicLibraryList& list);
};

}  // namespace Tessel
