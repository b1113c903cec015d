/*
 * Maps a zip archive and serves its entries by name. The constructor maps the file and has
 * readDirectory walk the central directory once, filling names and infos side by side, with
 * indexByName giving the position shared by both. Damage to the end record or to the structure of
 * the directory fails the whole open, while a fault in one entry drops that entry alone. The
 * offsets and sizes kept in infos were checked against the mapping during the walk, so load uses
 * them without a second check. The iterators point into names, so a FileSystemZip must outlive
 * them.
 */
#include "tessel_filesystem_zip.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Tessel {

namespace {

constexpr uint32_t LocalHeaderSignature = 0x04034B50;
constexpr uint32_t CentralHeaderSignature = 0x02014B50;
constexpr uint32_t EndRecordSignature = 0x06054B50;
constexpr uint32_t Zip64EndRecordSignature = 0x06064B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;
constexpr uint64_t LocalHeaderBytes = 30;
constexpr uint64_t CentralHeaderBytes = 46;
constexpr uint64_t EndRecordBytes = 22;
constexpr uint64_t Zip64EndRecordBytes = 56;
constexpr uint64_t Zip64LocatorBytes = 20;
// The comment length is a 16-bit field, which limits how far before the end of the file the end
// record can start.
constexpr uint64_t MaxCommentBytes = 0xFFFF;

// Little-endian reads from a mapping whose bounds the caller has checked.
uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Built from single bytes, so neither host byte order nor alignment matters: 50 4B 03 04 in the
// file reads as 0x04034B50.
uint32_t read32(const uint8_t* p) { return uint32_t(read16(p)) | (uint32_t(read16(p + 2)) << 16); }
uint64_t read64(const uint8_t* p) { return uint64_t(read32(p)) | (uint64_t(read32(p + 4)) << 32); }

// The bytes of one archive, with ranges tested before they are read.
struct Archive {
  const uint8_t* data;
  uint64_t size;
  // Subtracts instead of adding, so an offset near 2^64 cannot wrap: with size 100, offset 90 and
  // length 20 the test is 20 <= 10, which fails.
  bool holds(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
};

// Expects forward slashes. Only a whole component ".." counts, so "a/../b" is refused and "a..b"
// passes.
bool nameIsUnsafe(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (name.compare(start, slash - start, "..") == 0 && slash - start == 2) return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace

// Another iterator type makes the cast null and so compares unequal; positions match only within
// the same names vector.
bool FileSystemZipIterator::compare(const FileSystemIteratorImplementation& other) const {
  const auto* o = dynamic_cast<const FileSystemZipIterator*>(&other);
  return o && o->names == names && o->position == position;
}

std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::string& path, const std::string& basePath) {
  auto fileSystem = std::make_unique<FileSystemZip>(path, basePath);
  if (!fileSystem->isOpen()) return nullptr;
  return fileSystem;
}

FileSystemZip::FileSystemZip(const std::string& path, const std::string& basePath) : path(path) {
  // The added slash keeps base path "pack" from also matching "package/a.png".
  if (!basePath.empty()) this->basePath = basePath + "/";
  if (mappedFile.open(path)) {
    open = readDirectory();
    if (!open) {
      std::fprintf(stderr, "The pack %s is not a readable zip archive.\n", path.c_str());
      std::fflush(stderr);
      // The walk may have stored entries before it met the damage, so a failed open empties all
      // three tables.
      indexByName.clear();
      names.clear();
      infos.clear();
    }
  }
  // Made only once names has its final length, which is the past-the-end position; after a failed
  // open that is 0, the same as begin.
  endIterator = std::make_shared<FileSystemZipIterator>(&names, names.size());
}

void FileSystemZip::skip(const std::string& name, const char* why) const {
  std::fprintf(stderr, "Skipping entry %s of pack %s: %s.\n", name.c_str(), path.c_str(), why);
  std::fflush(stderr);
}

bool FileSystemZip::readDirectory() {
  const Archive a{mappedFile.data(), uint64_t(mappedFile.size())};
  if (a.size < EndRecordBytes) return false;

  // The end record is the last one whose comment reaches no further than the file.
  uint64_t end = UINT64_MAX;
  const uint64_t lowest = a.size - EndRecordBytes > MaxCommentBytes ? a.size - EndRecordBytes - MaxCommentBytes : 0;
  // Tests before it decrements, so a 100-byte file is searched from offset 78 down to and
  // including 0.
  for (uint64_t at = a.size - EndRecordBytes + 1; at-- > lowest;) {
    if (read32(a.data + at) == EndRecordSignature && at + EndRecordBytes + read16(a.data + at + 20) <= a.size) {
      end = at;
      break;
    }
  }
  if (end == UINT64_MAX) return false;
  const uint8_t* e = a.data + end;
  if (read16(e + 4) != 0 || read16(e + 6) != 0) return false;  // spanned archives
  uint64_t count = read16(e + 10);
  uint64_t directorySize = read32(e + 12);
  uint64_t directoryOffset = read32(e + 16);

  // A field at its largest value only hints at ZIP64. Without a locator directly before the end
  // record the 16-bit and 32-bit values stand as they are.
  if ((count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) && end >= Zip64LocatorBytes &&
      read32(a.data + end - Zip64LocatorBytes) == Zip64LocatorSignature) {
    const uint64_t record = read64(a.data + end - Zip64LocatorBytes + 8);
    if (!a.holds(record, Zip64EndRecordBytes) || read32(a.data + record) != Zip64EndRecordSignature) return false;
    const uint8_t* z = a.data + record;
    if (read32(z + 16) != 0 || read32(z + 20) != 0) return false;
    count = read64(z + 32);
    directorySize = read64(z + 40);
    directoryOffset = read64(z + 48);
  }
  if (!a.holds(directoryOffset, directorySize)) return false;
  // Each header takes at least 46 bytes, so a 460-byte directory cannot hold more than 10 entries.
  if (count > directorySize / CentralHeaderBytes) return false;

  const uint64_t directoryEnd = directoryOffset + directorySize;
  uint64_t at = directoryOffset;
  for (uint64_t i = 0; i < count; ++i) {
    // at never passes directoryEnd, because each step is checked against the bytes left, so this
    // subtraction cannot wrap.
    if (directoryEnd - at < CentralHeaderBytes) return false;
    const uint8_t* h = a.data + at;
    if (read32(h) != CentralHeaderSignature) return false;
    const uint16_t flags = read16(h + 8);
    const uint16_t method = read16(h + 10);
    FileSystemZipInfo info;
    info.crc32 = read32(h + 16);
    info.compressedSize = read32(h + 20);
    info.uncompressedSize = read32(h + 24);
    const uint64_t nameBytes = read16(h + 28), extraBytes = read16(h + 30), commentBytes = read16(h + 32);
    const uint16_t disk = read16(h + 34);
    info.localHeaderOffset = read32(h + 42);
    const uint64_t recordBytes = CentralHeaderBytes + nameBytes + extraBytes + commentBytes;
    // Must come before the name and the extra field are read, since their lengths come from the
    // file.
    if (directoryEnd - at < recordBytes) return false;
    std::string rawName(reinterpret_cast<const char*>(h + CentralHeaderBytes), nameBytes);

    // ZIP64 extra field: 64-bit forms of the values that hold their largest 32-bit value.
    bool extraOk = true;
    const uint8_t* x = h + CentralHeaderBytes + nameBytes;
    // Each block is a 16-bit id, a 16-bit length and that many bytes; fewer than 4 bytes left over
    // are ignored.
    for (uint64_t pos = 0; pos + 4 <= extraBytes;) {
      const uint16_t id = read16(x + pos), length = read16(x + pos + 2);
      if (pos + 4 + length > extraBytes) {
        extraOk = false;
        break;
      }
      if (id == 0x0001) {
        const uint8_t* f = x + pos + 4;
        uint64_t left = length;
        auto take = [&](uint64_t& value) {
          if (left < 8) return false;
          value = read64(f);
          f += 8;
          left -= 8;
          return true;
        };
        // The order is fixed and values that fit 32 bits are absent from the block. If only the
        // offset is 0xFFFFFFFF, it sits in the first 8 bytes.
        if (info.uncompressedSize == 0xFFFFFFFF && !take(info.uncompressedSize)) extraOk = false;
        if (info.compressedSize == 0xFFFFFFFF && !take(info.compressedSize)) extraOk = false;
        if (info.localHeaderOffset == 0xFFFFFFFF && !take(info.localHeaderOffset)) extraOk = false;
      }
      pos += 4 + length;
    }
    // Advances before any of the skips below, so a dropped entry still leads on to the next
    // header.
    at += recordBytes;

    // Backslashes are turned first, so that "..\back.png" is judged as "../back.png" by the tests
    // below.
    std::string name = toForwardSlashes(rawName);
    if (!name.empty() && name.back() == '/') continue;  // a folder
    if (!extraOk) {
      skip(name, "its extra field is damaged");
      continue;
    }
    if (nameIsUnsafe(name)) {
      skip(name, "its name is absolute or leaves the pack");
      continue;
    }
    if (!basePath.empty()) {
      if (name.compare(0, basePath.size(), basePath) != 0) continue;
      name.erase(0, basePath.size());
    }
    if (method == 0) {
      info.compression = FileSystemZipInfo::Compression::None;
    } else if (method == 8) {
      info.compression = FileSystemZipInfo::Compression::Deflate;
    } else if (method == 93) {
      info.compression = FileSystemZipInfo::Compression::Zstd;
    } else {
      continue;  // a method this reader does not decode
    }
    if (flags & 1) {
      skip(name, "it is encrypted");
      continue;
    }
    if (disk != 0) {
      skip(name, "it lies on another disk");
      continue;
    }
    // Both limits lie below 0xFFFFFFFF, so sizes left at that value for want of a ZIP64 block are
    // dropped here too.
    if (info.uncompressedSize > MaxEntryBytes || info.compressedSize > 2 * MaxEntryBytes) {
      skip(name, "it is too large");
      continue;
    }
    // load copies uncompressedSize bytes of a stored entry, but only compressedSize is checked
    // against the mapping, so the two must agree.
    if (info.compression == FileSystemZipInfo::Compression::None && info.compressedSize != info.uncompressedSize) {
      skip(name, "its stored and recorded sizes differ");
      continue;
    }
    // An entry claiming 900 MiB needs at least 943718 stored bytes to pass; up to 1 MiB any ratio
    // is accepted.
    if (info.uncompressedSize > MaxUnratedEntryBytes && info.uncompressedSize / MaxExpansionRatio > info.compressedSize) {
      skip(name, "it claims to expand more than a thousandfold");
      continue;
    }
    if (!a.holds(info.localHeaderOffset, LocalHeaderBytes) ||
        read32(a.data + info.localHeaderOffset) != LocalHeaderSignature) {
      skip(name, "its local header is missing");
      continue;
    }
    const uint8_t* local = a.data + info.localHeaderOffset;
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so the data start is computed from these.
    info.dataOffset = info.localHeaderOffset + LocalHeaderBytes + read16(local + 26) + read16(local + 28);
    if (!a.holds(info.dataOffset, info.compressedSize)) {
      skip(name, "its data run past the end of the archive");
      continue;
    }
    addEntry(std::move(name), method, info);
  }
  return true;
}

// A repeated name overwrites the info in place and keeps its first position in the listing, so
// names stays free of duplicates.
void FileSystemZip::addEntry(std::string name, uint16_t method, const FileSystemZipInfo& info) {
  auto found = indexByName.find(name);
  if (found != indexByName.end()) {
    infos[found->second] = info;  // a later entry of the same name wins
    return;
  }
  // Must precede the push: names.size() is the index the new element will get, and name is still
  // intact to be copied as the key.
  indexByName.emplace(name, names.size());
  names.push_back(std::move(name));
  infos.push_back(info);
}

FileSystemIterator FileSystemZip::begin() const {
  return FileSystemIterator(std::make_shared<FileSystemZipIterator>(&names, 0));
}

FileSystemIterator FileSystemZip::end() const { return FileSystemIterator(endIterator); }

bool FileSystemZip::load(const std::string& name, uint8_t* destination, uint64_t destinationSize) const {
  const auto found = indexByName.find(name);
  if (found == indexByName.end()) return false;
  const FileSystemZipInfo& info = infos[found->second];
  if (destinationSize < info.uncompressedSize) return false;
  const uint8_t* source = mappedFile.data() + info.dataOffset;
  // An empty entry may come with a null destination, so the decoders get this byte to point at,
  // with a capacity of 0.
  uint8_t spare = 0;
  uint8_t* out = info.uncompressedSize == 0 ? &spare : destination;
  switch (info.compression) {
    case FileSystemZipInfo::Compression::None:
      if (info.uncompressedSize) std::memcpy(destination, source, size_t(info.uncompressedSize));
      return true;
    case FileSystemZipInfo::Compression::Zstd: {
      const size_t n = ZSTD_decompress(out, size_t(info.uncompressedSize), source, size_t(info.compressedSize));
      return !ZSTD_isError(n) && n == info.uncompressedSize;
    }
    case FileSystemZipInfo::Compression::Deflate: {
      z_stream z{};
      // Negative window bits select raw deflate, since zip entries carry no zlib header or
      // checksum.
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
      z.next_in = const_cast<Bytef*>(source);
      // The 2 GiB limit set while reading the directory makes this narrowing to 32 bits lossless.
      z.avail_in = uInt(info.compressedSize);
      z.next_out = out;
      z.avail_out = uInt(info.uncompressedSize);
      // Input and output are complete, so one call must finish; a stream longer than recorded runs
      // out of room and does not reach Z_STREAM_END.
      const int result = inflate(&z, Z_FINISH);
      const uint64_t produced = z.total_out;
      inflateEnd(&z);
      // A stream that ends early would leave the rest of the file unwritten.
      return result == Z_STREAM_END && produced == info.uncompressedSize;
    }
  }
  return false;
}

// 0 stands for both a missing and an empty entry; exists tells them apart.
uint64_t FileSystemZip::getSize(const std::string& name) const {
  const auto found = indexByName.find(name);
  return found == indexByName.end() ? 0 : infos[found->second].uncompressedSize;
}

bool FileSystemZip::exists(const std::string& name) const { return indexByName.count(name) != 0; }

}  // namespace Tessel
