/*
 * Looks for an image on disk by name, kind and size, without reading its contents. find_rom tries
 * whole folders first through scan_folder, then fixed build paths, and the first hit ends the
 * search.
 */
#include "launcher_rom_find.h"

#include "launcher_rom_check.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string canonical_or_as_is(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p.string() : c.string();
}

bool has_z64_extension(const fs::path& p) {
  // Only the last suffix counts: "game.Z64" passes, "game.z64.bak" does not.
  std::string ext = p.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext == ".z64";
}

std::string scan_folder(const fs::path& dir) {
  std::error_code ec;
  // Directory order is unspecified, so with several matching files in one folder any of them may
  // be returned.
  fs::directory_iterator it(dir, ec), end;
  if (ec) return "";
  for (; it != end; it.increment(ec)) {
    if (ec) return "";
    const fs::directory_entry& entry = *it;
    // Kept apart from ec so that one unreadable entry is skipped and the scan goes on.
    std::error_code entry_ec;
    // Cheap properties first; the size only for candidates.
    if (!has_z64_extension(entry.path()) || !fs::is_regular_file(entry.path(), entry_ec)) continue;
    uint64_t size = fs::file_size(entry.path(), entry_ec);
    if (entry_ec || size != kRomImageSize) continue;
    return canonical_or_as_is(entry.path());
  }
  return "";
}

}  // namespace

std::string find_rom(const std::string& base) {
  fs::path b(base);
  for (const fs::path& dir : {b, b / "pc_port", b / ".."}) {
    std::string found = scan_folder(dir);
    if (!found.empty()) return found;
  }
  for (const fs::path& p : {b / "decomp" / "build" / "qavo.z64", b / ".." / "decomp" / "build" / "qavo.z64",
                            b / ".." / ".." / "decomp" / "build" / "qavo.z64"}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return canonical_or_as_is(p);
  }
  return "";
}
