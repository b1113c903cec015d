/*
 * Decides whether a file can be offered as a game image, with the cheap tests ahead of the costly
 * one. check_rom_cancellable goes from path to size to byte order and stops at the first failure.
 * A big-endian header leads on to rom_hash_file, whose digest separates Verified from Warning.
 * Facts gathered before a failure, such as the size, stay in the returned RomCheck.
 */
#include "launcher_rom_check.h"

#include "launcher_expected_md5.h"
#include "launcher_md5.h"
#include "plat_files.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMinRomSize = 4096;
const char* const kRomTooLargeMessage = "File is too large to be an N64 ROM.";
constexpr size_t kHashBlock = 262144;

RomCheck finish(RomCheck check, RomStatus status, std::string message) {
  check.status = status;
  check.message = std::move(message);
  return check;
}

}  // namespace

bool rom_status_playable(RomStatus status) { return status == RomStatus::Verified || status == RomStatus::Warning; }

std::string rom_prompt() {
  std::string expected = launcher_expected_md5();
  // With no expected digest the prompt leaves out the MD5 part instead of showing an empty one.
  if (expected.empty()) return "Select a compatible 32 MiB N64 .z64 ROM (USA release).";
  return "Select a compatible 32 MiB N64 .z64 ROM (USA release, MD5 " + expected.substr(0, 8) + "...).";
}

// A cancelled run returns before *md5_hex is written. The other results all leave a digest there,
// so look at the result before using the digest.
RomHashResult rom_hash_file(FILE* file, uint64_t expected_bytes, std::string* md5_hex,
                            const std::function<bool()>& cancelled) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kHashBlock]);
  Md5Context md5;
  md5_init(&md5);
  uint64_t total = 0;
  for (;;) {
    // An empty function means the run cannot be cancelled; check_rom passes nullptr for that.
    if (cancelled && cancelled()) return RomHashResult::Cancelled;
    size_t got = std::fread(buffer.get(), 1, kHashBlock, file);
    md5_update(&md5, buffer.get(), got);
    total += got;
    // fread returns a short count only at the end of the file or on an error, and ferror below
    // tells which. A 32 MiB image takes 128 full blocks of 262144 bytes, then a read of 0 ends the
    // loop.
    if (got < kHashBlock) break;
  }
  *md5_hex = md5_final_hex(&md5);
  if (std::ferror(file)) return RomHashResult::ReadError;
  if (total != expected_bytes) return RomHashResult::Changed;
  return RomHashResult::Ok;
}

RomCheck check_rom(const std::string& path) { return check_rom_cancellable(path, nullptr); }

RomCheck check_rom_cancellable(const std::string& path, const std::function<bool()>& cancelled) {
  RomCheck check;
  check.path = path;
  if (path.empty()) return finish(check, RomStatus::None, rom_prompt());
  // A path with a NUL in it would name a different, shorter path to the OS.
  std::error_code ec;
  if (path.find('\0') != std::string::npos || !fs::is_regular_file(fs::path(path), ec))
    return finish(check, RomStatus::Error, "File does not exist.");
  uint64_t size = fs::file_size(fs::path(path), ec);
  if (ec || size < kMinRomSize) return finish(check, RomStatus::Error, "File is too small to be an N64 ROM.");
  check.size = size;
  // The game refuses an image past this size: Play must not be offered for it.
  if (size > kPlatRomImageMaxBytes) return finish(check, RomStatus::Error, kRomTooLargeMessage);

  std::FILE* opened = nullptr;
  // The file may change after the size query, so its kind and size limit are tested again on
  // opening.
  PlatOpen how = plat_open_regular(path.c_str(), kPlatRomImageMaxBytes, &opened);
  if (how == PlatOpen::kNotRegular) return finish(check, RomStatus::Error, "File does not exist.");
  if (how == PlatOpen::kTooLarge) return finish(check, RomStatus::Error, kRomTooLargeMessage);
  if (how != PlatOpen::kOk) return finish(check, RomStatus::Error, "Unable to open file for reading.");
  std::unique_ptr<FILE, int (*)(FILE*)> file(opened, std::fclose);
  uint8_t header[64];
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header)
    return finish(check, RomStatus::Error, "Unable to read ROM header.");
  // The same four bytes in three orders: kV64 has each pair swapped and kN64 is fully reversed.
  static const uint8_t kZ64[4] = {0x80, 0x37, 0x12, 0x40};
  static const uint8_t kV64[4] = {0x37, 0x80, 0x40, 0x12};
  static const uint8_t kN64[4] = {0x40, 0x12, 0x37, 0x80};
  if (!std::memcmp(header, kV64, 4) || !std::memcmp(header, kN64, 4))
    return finish(check, RomStatus::ByteSwapped,
                  "Byte-swapped (.v64 / .n64) ROM detected. Please convert to big-endian .z64.");
  if (std::memcmp(header, kZ64, 4) != 0)
    return finish(check, RomStatus::Error, "Not a valid big-endian N64 (.z64) ROM header.");

  // The header read moved the position by 64 bytes. Without the rewind the digest would miss them
  // and the count would fall 64 short of size, giving Changed.
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return finish(check, RomStatus::Error, "Unable to read ROM data.");
  RomHashResult hashed = rom_hash_file(file.get(), size, &check.md5, cancelled);
  switch (hashed) {
    case RomHashResult::Cancelled: return finish(check, RomStatus::Verifying, "");
    case RomHashResult::ReadError: return finish(check, RomStatus::Error, "Unable to read ROM data.");
    case RomHashResult::Changed: return finish(check, RomStatus::Error, "ROM file changed while it was being checked.");
    case RomHashResult::Ok: break;
  }
  std::string short_md5 = check.md5.substr(0, 12);
  // The supported size alone is not enough for Verified; any other image with a good header stays
  // playable as a Warning.
  if (size == kRomImageSize) {
    if (check.md5 == launcher_expected_md5())
      return finish(check, RomStatus::Verified, "Verified compatible USA N64 ROM (32 MiB .z64, MD5 matches).");
    return finish(check, RomStatus::Warning, "32 MiB .z64 ROM (unrecognized MD5: " + short_md5 + "...).");
  }
  // Whole mebibytes, rounded down: 12000000 bytes shows as 11 MiB.
  return finish(check, RomStatus::Warning,
                "Non-standard size (" + std::to_string(size / 1048576) + " MiB .z64, MD5: " + short_md5 + "...).");
}
