/*
 * Serves a pack from a plain folder and treats names that resolve outside it as absent. Lookups by
 * name go through confined, which resolves links and compares the result with the canonical root
 * computed in the constructor; an empty path from it means refusal. The iterator walks the tree
 * separately and applies the same containment test to links, so a link to a file outside the
 * folder is not listed either.
 */
#include "tessel_filesystem_directory.h"

#include <cstdio>

#include "plat_files.h"

namespace fs = std::filesystem;

namespace Tessel {

// Compares whole path elements, so /pack2/a is not inside /pack although the text begins alike.
// The root counts as inside itself. No links are resolved here, so callers pass paths already made
// canonical.
bool pathIsInside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last element of a root with a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

FileSystemDirectoryIterator::FileSystemDirectoryIterator(const fs::path& root, const fs::path& canonicalRoot)
    : walk(root, fs::directory_options::skip_permission_denied), root(root), canonicalRoot(canonicalRoot) {
  // The first entry has not been looked at yet, so it is tested before any step is taken.
  settle(false);
}

bool FileSystemDirectoryIterator::listable(const fs::directory_entry& entry) const {
  std::error_code ec;
  // The status query follows links, so a link to a file is listed as a file.
  if (!entry.is_regular_file(ec) || ec) return false;
  if (!entry.is_symlink(ec)) return true;
  const fs::path target = fs::canonical(entry.path(), ec);
  return !ec && pathIsInside(target, canonicalRoot);
}

// Leaves the walk on a listable entry or at the end. With advanceFirst it steps off the current
// entry before testing.
void FileSystemDirectoryIterator::settle(bool advanceFirst) {
  const fs::recursive_directory_iterator endWalk;
  bool advance = advanceFirst;
  while (walk != endWalk) {
    if (advance) {
      std::error_code ec;
      walk.increment(ec);
      if (ec) {
        std::fprintf(stderr, "Skipping an unreadable part of the pack folder %s: %s.\n", root.string().c_str(),
                     ec.message().c_str());
        std::fflush(stderr);
        std::error_code popError;
        // A failed increment may already have ended the walk, and an ended walk must not be
        // popped.
        if (walk == endWalk) break;
        walk.pop(popError);
        if (popError) walk = endWalk;
        // pop has already moved on to the parent's next entry, so stepping again would skip it
        // untested.
        advance = false;
        continue;
      }
      if (walk == endWalk) break;
    }
    advance = true;
    if (listable(*walk)) return;
  }
}

const std::string& FileSystemDirectoryIterator::value() {
  // The name is built on demand and kept until increment, so repeated dereferences cost nothing;
  // the returned reference changes with the next position.
  if (!valueComputed) {
    current = walk->path().lexically_relative(root).string();
    valueComputed = true;
  }
  return current;
}

void FileSystemDirectoryIterator::increment() {
  valueComputed = false;
  settle(true);
}

bool FileSystemDirectoryIterator::compare(const FileSystemIteratorImplementation& other) const {
  const auto* o = dynamic_cast<const FileSystemDirectoryIterator*>(&other);
  // Another kind of iterator fails the cast and compares unequal. Two finished walks are equal,
  // which is how a loop meets end().
  return o && walk == o->walk;
}

FileSystemDirectory::FileSystemDirectory(const fs::path& root) : root(root) {
  std::error_code ec;
  canonicalRoot = fs::canonical(root, ec);
  // A root that cannot be resolved, such as a missing folder, still gets an absolute path to
  // compare against.
  if (ec) canonicalRoot = fs::absolute(root, ec).lexically_normal();
  endIterator = std::make_shared<FileSystemDirectoryIterator>();
}

FileSystemIterator FileSystemDirectory::begin() const {
  return FileSystemIterator(std::make_shared<FileSystemDirectoryIterator>(root, canonicalRoot));
}

FileSystemIterator FileSystemDirectory::end() const { return FileSystemIterator(endIterator); }

fs::path FileSystemDirectory::confined(const std::string& name) const {
  if (name.empty()) return {};
  const fs::path relative(name);
  // Joining a rooted name would replace the pack's root instead of extending it.
  if (relative.has_root_path()) return {};
  std::error_code ec;
  // Accepts a path whose last parts do not exist, so callers still have to check for presence.
  // "a/../b.png" resolves to b.png in the root, while "../b.png" fails the test below.
  const fs::path resolved = fs::weakly_canonical(root / relative, ec);
  if (ec || !pathIsInside(resolved, canonicalRoot)) return {};
  return resolved;
}

bool FileSystemDirectory::load(const std::string& name, uint8_t* destination, uint64_t destinationSize) const {
  const fs::path path = confined(name);
  if (path.empty()) return false;
  // Only files are read: a named pipe or a device would block or never end,
  // and no file of a pack comes near the limit.
  std::FILE* file = nullptr;
  if (plat_open_regular(path.c_str(), kPlatPackFileMaxBytes, &file) != PlatOpen::kOk) return false;
  std::fread(destination, 1, size_t(destinationSize), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

uint64_t FileSystemDirectory::getSize(const std::string& name) const {
  const fs::path path = confined(name);
  if (path.empty()) return 0;
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  // A file that load refuses has no size worth allocating for.
  return ec || size > kPlatPackFileMaxBytes ? 0 : uint64_t(size);
}

bool FileSystemDirectory::exists(const std::string& name) const {
  const fs::path path = confined(name);
  if (path.empty()) return false;
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

std::string FileSystemDirectory::makeCanonical(const std::string& name) const {
  const fs::path path = confined(name);
  if (path.empty()) return {};
  std::error_code ec;
  // Unlike confined, this needs the file to exist. A link within the pack yields the name of its
  // target.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return {};
  const fs::path relative = canonical.lexically_relative(canonicalRoot);
  // The root itself is not a file name, so "." gives an empty result.
  if (relative.empty() || relative == ".") return {};
  return relative.string();
}

}  // namespace Tessel
