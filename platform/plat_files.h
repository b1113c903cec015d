// Files that come from outside: opened for reading only when they are regular
// files (never blocking on a FIFO or a device), and replaced whole in one step
// through a temporary file of a name no other writer uses.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

enum class PlatOpen { kOk, kCannotOpen, kNotRegular };

// Opens `path` for binary reading when it is a regular file (after links).
// The open itself never waits: a FIFO or device is refused before anything is
// read. kCannotOpen leaves the reason in errno; *out is set only on kOk.
PlatOpen plat_open_regular(const char* path, std::FILE** out);

// The file a path finally names: symbolic links are followed (relative ones
// from the folder of the link) until a name that is not a link, or one that
// does not exist. At most 40 links; a longer chain gives the last name reached.
std::string plat_resolve_links(const std::string& path);

enum class PlatReplaceStage { kDone, kOpen, kWrite, kReplace };

struct PlatReplaceResult {
  PlatReplaceStage stage = PlatReplaceStage::kDone;  // kDone on success, else the step that failed
  int error = 0;                                     // errno of the failed step
  std::string temp_path;                             // the temporary file used (removed on failure)
  bool ok() const { return stage == PlatReplaceStage::kDone; }
};

// Writes `bytes` into a new temporary file beside the file `path` finally
// names (a link stays a link and its target gets the new contents), then
// renames it over that file. Readers see the old or the new contents, never
// a part; two writers at once never share a temporary file.
PlatReplaceResult plat_replace_file_contents(const std::string& path, const void* bytes, size_t length);
