// Checking a chosen ROM image: existence, size, header byte order and MD5.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

enum class RomStatus : int32_t {
  None = 0,         // no path chosen
  Verifying = 1,    // a check is running
  Verified = 2,     // 32 MiB big-endian image with the expected digest
  Warning = 3,      // big-endian image of another size or digest
  ByteSwapped = 4,  // ".v64" or ".n64" byte order
  Error = 5,        // missing, too small, unreadable or not an N64 image
};

struct RomCheck {
  RomStatus status = RomStatus::None;
  std::string path;     // the path that was checked, as given
  std::string md5;      // 32 lowercase hex digits; empty until computed
  std::string message;  // the status text the window shows
  uint64_t size = 0;    // the size queried before reading; 0 until queried
};

// The size of the supported image: 32 MiB.
constexpr uint64_t kRomImageSize = 33554432;

// True when the status lets the user press Play.
bool rom_status_playable(RomStatus status);
// The text shown while no path is chosen, naming the expected image by the
// first eight digits of its digest.
std::string rom_prompt();
// Checks the file at `path` (blocking: hashes the whole file). Reads it,
// never changes it.
RomCheck check_rom(const std::string& path);
// The same, giving up as soon as `cancelled` returns true between two reads;
// the result of a cancelled check means nothing.
RomCheck check_rom_cancellable(const std::string& path, const std::function<bool()>& cancelled);

enum class RomHashResult { Ok, ReadError, Changed, Cancelled };
// Hashes `file` from its current position to its end in 256 KiB reads. A read
// error, or an end at another count than `expected_bytes`, means the digest
// does not describe the file that was checked.
RomHashResult rom_hash_file(FILE* file, uint64_t expected_bytes, std::string* md5_hex,
                            const std::function<bool()>& cancelled);
