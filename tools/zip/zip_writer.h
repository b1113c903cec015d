// Builds zip archives in memory for tests: stored, deflate and Zstandard
// (method 93) entries, optional ZIP64 records, and knobs that make an archive
// lie about an entry (claimed sizes, a raw method number) for bad-input cases.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class ZipMethod : uint16_t { Stored = 0, Deflate = 8, Zstd = 93 };

struct ZipEntry {
  std::string name;  // stored as given; a name ending in '/' is a folder
  std::vector<uint8_t> data;
  ZipMethod method = ZipMethod::Stored;
  // Written as the method number instead of `method` (the data are still
  // compressed with `method`); 0xFFFF keeps `method`.
  uint16_t methodOverride = 0xFFFF;
  // The uncompressed size recorded in the headers; UINT64_MAX records the real one.
  uint64_t claimedSize = UINT64_MAX;
};

struct ZipOptions {
  bool zip64 = false;  // ZIP64 extra fields for every entry, ZIP64 end records
  std::string comment;
};

// Where the writer placed each record, so tests can damage exactly one field.
struct ZipImage {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> localHeaderOffsets;
  std::vector<uint64_t> centralHeaderOffsets;
  uint64_t centralDirectoryOffset = 0;
  uint64_t endRecordOffset = 0;
  uint64_t zip64EndRecordOffset = 0;  // 0 without ZIP64
};

ZipImage zip_build(const std::vector<ZipEntry>& entries, const ZipOptions& options = {});
bool zip_write_file(const ZipImage& zip, const std::string& path, std::string* error);
