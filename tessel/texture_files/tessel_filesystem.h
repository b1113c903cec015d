// The read-only view of a texture pack: a folder or an archive, listed and
// read by names relative to the pack's root (UTF-8).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tessel {

// One position of a walk over a pack's files; shared by copies of a
// FileSystemIterator.
class FileSystemIteratorImplementation {
 public:
  virtual ~FileSystemIteratorImplementation() = default;
  // The current file's name relative to the root.
  virtual const std::string& value() = 0;
  virtual void increment() = 0;
  // True when both denote the same position (two ends compare equal).
  virtual bool compare(const FileSystemIteratorImplementation& other) const = 0;
};

// The handle users walk with: from begin () until it equals end ().
class FileSystemIterator {
 public:
  FileSystemIterator() = default;
  explicit FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> impl) : impl(std::move(impl)) {}
  const std::string& operator*() const { return impl->value(); }
  FileSystemIterator& operator++() {
    impl->increment();
    return *this;
  }
  bool operator==(const FileSystemIterator& other) const { return impl->compare(*other.impl); }

 private:
  std::shared_ptr<FileSystemIteratorImplementation> impl;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // An iterator at the first file, and the past-the-end iterator.
  virtual FileSystemIterator begin() const = 0;
  virtual FileSystemIterator end() const = 0;
  // Places the file's bytes in `destination` (`destinationSize` bytes of room).
  virtual bool load(const std::string& name, uint8_t* destination, uint64_t destinationSize) const = 0;
  // Size in bytes, 0 when unknown.
  virtual uint64_t getSize(const std::string& name) const = 0;
  virtual bool exists(const std::string& name) const = 0;
  // The name under which this file system knows `name`; empty when absent.
  virtual std::string makeCanonical(const std::string& name) const = 0;

  // Sizes `bytes` with getSize and fills it with load; false (and `bytes`
  // empty) when the file is absent or unreadable.
  bool load(const std::string& name, std::vector<uint8_t>& bytes) const;
  // `name` with every backslash turned into a forward slash.
  static std::string toForwardSlashes(std::string name);
};

}  // namespace Tessel
