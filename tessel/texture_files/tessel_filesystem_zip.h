// A texture pack that is a zip archive (".tpz"): the archive is mapped whole,
// its central directory (ZIP64 included) read once into an entry table, and
// each load decompresses straight from the mapping (stored, deflate or
// Zstandard entries). Archives come from anywhere: every offset and size is
// checked against the mapping, entries that could not be read in full or that
// claim implausible sizes are skipped with a line, and the rest is kept.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tessel_filesystem.h"
#include "tessel_mapped_file.h"

namespace Tessel {

struct FileSystemZipInfo {
  enum class Compression : uint32_t { None = 0, Deflate = 1, Zstd = 2 };
  uint64_t localHeaderOffset = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t crc32 = 0;  // as recorded; not checked
  Compression compression = Compression::None;
  uint64_t dataOffset = 0;  // first byte of the entry's data, checked at open
};

class FileSystemZipIterator : public FileSystemIteratorImplementation {
 public:
  FileSystemZipIterator(const std::vector<std::string>* names, size_t position) : names(names), position(position) {}
  const std::string& value() override { return (*names)[position]; }
  void increment() override { ++position; }
  bool compare(const FileSystemIteratorImplementation& other) const override;

 private:
  const std::vector<std::string>* names;
  size_t position;
};

class FileSystemZip : public FileSystem {
 public:
  // Largest an entry may expand to, and how many times its stored size an
  // entry above MaxUnratedEntryBytes may claim.
  static constexpr uint64_t MaxEntryBytes = 1ull << 30;
  static constexpr uint64_t MaxUnratedEntryBytes = 1ull << 20;
  static constexpr uint64_t MaxExpansionRatio = 1000;

  // The file system of the archive at `path`, or null when it cannot be read
  // as one. With a `basePath`, only the entries under that folder of the
  // archive are seen, without that prefix.
  static std::unique_ptr<FileSystemZip> create(const std::string& path, const std::string& basePath);

  FileSystemZip(const std::string& path, const std::string& basePath);
  bool isOpen() const { return open; }

  // Entries in archive order.
  FileSystemIterator begin() const override;
  FileSystemIterator end() const override;
  bool load(const std::string& name, uint8_t* destination, uint64_t destinationSize) const override;
  uint64_t getSize(const std::string& name) const override;
  bool exists(const std::string& name) const override;
  std::string makeCanonical(const std::string& name) const override { return name; }

  using FileSystem::load;

 private:
  bool readDirectory();
  void addEntry(std::string name, uint16_t method, const FileSystemZipInfo& info);
  void skip(const std::string& name, const char* why) const;

  std::unordered_map<std::string, size_t> indexByName;  // into names and infos
  std::vector<std::string> names;
  std::vector<FileSystemZipInfo> infos;
  std::shared_ptr<FileSystemZipIterator> endIterator;
  std::string path;
  MappedFile mappedFile;
  std::string basePath;
  bool open = false;
};

}  // namespace Tessel
