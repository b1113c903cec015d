// A texture pack that is a folder on disk. Every name stays inside the pack:
// absolute names, names that climb out with ".." and symbolic links that lead
// outside the folder are treated as absent.
#pragma once

#include <filesystem>

#include "tessel_filesystem.h"

namespace Tessel {

class FileSystemDirectoryIterator : public FileSystemIteratorImplementation {
 public:
  // The past-the-end position.
  FileSystemDirectoryIterator() = default;
  // The first regular file below `root` (an existing folder; throws
  // std::filesystem::filesystem_error when the walk cannot start).
  FileSystemDirectoryIterator(const std::filesystem::path& root, const std::filesystem::path& canonicalRoot);

  const std::string& value() override;
  void increment() override;
  bool compare(const FileSystemIteratorImplementation& other) const override;

 private:
  // Moves on until the walk stands on a listable file or at its end; an
  // unreadable part of the tree is reported and skipped.
  void settle(bool advanceFirst);
  bool listable(const std::filesystem::directory_entry& entry) const;

  std::filesystem::recursive_directory_iterator walk;
  std::filesystem::path root;
  std::filesystem::path canonicalRoot;
  std::string current;
  bool valueComputed = false;
};

class FileSystemDirectory : public FileSystem {
 public:
  explicit FileSystemDirectory(const std::filesystem::path& root);

  FileSystemIterator begin() const override;
  FileSystemIterator end() const override;
  // Only regular files of at most kPlatPackFileMaxBytes are read; a larger
  // one has size 0.
  bool load(const std::string& name, uint8_t* destination, uint64_t destinationSize) const override;
  uint64_t getSize(const std::string& name) const override;
  bool exists(const std::string& name) const override;
  std::string makeCanonical(const std::string& name) const override;

  using FileSystem::load;

 private:
  // root / name when that stays inside the pack (links resolved), else empty.
  std::filesystem::path confined(const std::string& name) const;

  std::filesystem::path root;
  std::filesystem::path canonicalRoot;
  std::shared_ptr<FileSystemDirectoryIterator> endIterator;
};

// True when `path` (canonical) is `root` (canonical) or lies below it.
bool pathIsInside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace Tessel
