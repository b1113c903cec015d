#include "pc_persistence_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "plat_files.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxPathChars = 1082;

// Creates every parent folder of `path`. A separator right after a drive
// letter and colon names the drive's root, which is never created.
bool make_parent_dirs(const char* path) {
  const size_t n = std::strlen(path);
  std::string prefix;
  for (size_t i = 1; i < n; ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    if (i == 2 && path[1] == ':') continue;
    prefix.assign(path, i);
    std::error_code ec;
    fs::create_directory(prefix, ec);
    if (ec && !fs::is_directory(prefix)) return false;
  }
  return true;
}

}  // namespace

int pc_persist_atomic_flush(const char* path, const void* bytes, size_t length) {
  const size_t n = std::strlen(path);
  if (n == 0 || n > kMaxPathChars) return -1;
  if (n <= 1023 && !make_parent_dirs(path)) return -1;
  return plat_replace_file_contents(path, bytes, length).ok() ? 0 : -1;
}

long pc_persist_file_size(const char* path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return -1;
  if (ec || st.type() != fs::file_type::regular) return -2;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return -2;
  return static_cast<long>(size);
}

int pc_persist_read_exact(const char* path, void* bytes, size_t length) {
  // A save image has one size; a larger file is refused before it is read.
  std::FILE* f = nullptr;
  uint64_t size = 0;
  switch (plat_open_regular(path, length, &f, &size)) {
    case PlatOpen::kOk: break;
    case PlatOpen::kTooLarge: return -1;
    case PlatOpen::kCannotOpen:
    case PlatOpen::kNotRegular: return -2;
  }
  int rc = 0;
  if (size != length)
    rc = -1;
  else if (std::fread(bytes, 1, length, f) != length)
    rc = -2;
  std::fclose(f);
  return rc;
}
