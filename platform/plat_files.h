// Files that come from outside: opened for reading only when they are regular
// files (never blocking on a FIFO or a device) no larger than their kind can
// be, and replaced whole in one step through a temporary file of a name no
// other writer uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum class PlatOpen { kOk, kCannotOpen, kNotRegular, kTooLarge };

// The largest file of each kind that is read, far above any real one; a
// larger file is refused before anything is read or allocated.
constexpr uint64_t kPlatSettingsMaxBytes = 1ull << 20;   // qavo_pc.cfg, launcher.cfg, tessel.json
constexpr uint64_t kPlatRomImageMaxBytes = 64ull << 20;  // a cartridge image
constexpr uint64_t kPlatGameElfMaxBytes = 256ull << 20;  // the game's ELF, debug sections and all
constexpr uint64_t kPlatPackFileMaxBytes = 512ull << 20; // one file of a texture pack folder
constexpr uint64_t kPlatStateFileMaxBytes = 64ull << 20; // a machine state or world snapshot

// Opens `path` for binary reading when it is a regular file (after links) of
// at most `max_bytes`. The open itself never waits: a FIFO or device is
// refused before anything is read. kCannotOpen leaves the reason in errno;
// *out is set only on kOk; *size (when given) is the file's size on kOk and
// on kTooLarge.
PlatOpen plat_open_regular(const char* path, uint64_t max_bytes, std::FILE** out, uint64_t* size = nullptr);

// The whole of `path`, opened as plat_open_regular does, into *out. kOk only
// when every byte was read; kCannotOpen also for a failed read (errno set).
PlatOpen plat_read_regular(const char* path, uint64_t max_bytes, std::string* out);

// A line's worth of why a plat_open_regular result is not kOk ("not a regular
// file", "larger than 1048576 bytes", or the system's text for errno).
std::string plat_open_failure_text(PlatOpen result, uint64_t max_bytes, int error);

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
// a part; two writers at once never share a temporary file. Temporaries in
// that folder left by writers that no longer run (killed mid-write) are
// removed first.
PlatReplaceResult plat_replace_file_contents(const std::string& path, const void* bytes, size_t length);

