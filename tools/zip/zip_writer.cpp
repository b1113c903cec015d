/*
 * Serializes entries into a zip archive in one growing byte vector. A first pass compresses each
 * entry and writes its local header and data, keeping the sizes, CRC and offset; a second pass
 * repeats those values in the central directory, and the end records then point back to it.
 * Offsets are always the vector's size just before a record is appended, so the order of the
 * writes is the file layout.
 */
#include "zip_writer.h"

#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <stdexcept>

namespace {

// Zip fields are little-endian, so the low byte goes first; bits above 16 are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  put32(out, uint32_t(v));
  put32(out, uint32_t(v >> 32));
}

std::vector<uint8_t> deflateRaw(const std::vector<uint8_t>& data) {
  z_stream z{};
  // Negative window bits produce a raw deflate stream without the zlib header and checksum, which
  // is the form zip stores.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  // The whole input is finished in one call, which works because the buffer was sized with
  // deflateBound; any result but Z_STREAM_END is an error.
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Thrown only after deflateEnd, so the stream's memory is released on failure too.
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::vector<uint8_t> zstdCompress(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress failed");
  out.resize(n);
  return out;
}

struct Placed {
  uint16_t method;
  uint32_t crc;
  uint64_t compressed, uncompressed, offset;
};

}  // namespace

ZipImage zip_build(const std::vector<ZipEntry>& entries, const ZipOptions& options) {
  ZipImage zip;
  std::vector<uint8_t>& out = zip.bytes;
  std::vector<Placed> placed;
  for (const ZipEntry& e : entries) {
    std::vector<uint8_t> body;
    switch (e.method) {
      case ZipMethod::Stored: body = e.data; break;
      case ZipMethod::Deflate: body = deflateRaw(e.data); break;
      case ZipMethod::Zstd: body = zstdCompress(e.data); break;
    }
    Placed p;
    p.method = e.methodOverride != 0xFFFF ? e.methodOverride : uint16_t(e.method);
    // The CRC covers the uncompressed data and ignores a claimed size or overridden method.
    p.crc = uint32_t(crc32(0, e.data.data(), uInt(e.data.size())));
    p.compressed = body.size();
    p.uncompressed = e.claimedSize != UINT64_MAX ? e.claimedSize : e.data.size();
    p.offset = out.size();
    zip.localHeaderOffsets.push_back(p.offset);

    put32(out, 0x04034B50);
    // The version needed to extract: 45 means 4.5, which brought ZIP64, and 20 means 2.0.
    put16(out, options.zip64 ? 45 : 20);
    put16(out, 0);  // flags
    put16(out, p.method);
    put16(out, 0);  // time
    put16(out, 0x21);  // date: 1980-01-01
    put32(out, p.crc);
    // All ones tells a reader to take the value from the ZIP64 extra field.
    put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(p.compressed));
    put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(p.uncompressed));
    put16(out, uint32_t(e.name.size()));
    // A 4-byte tag and length plus two 8-byte sizes make 20.
    put16(out, options.zip64 ? 20 : 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    if (options.zip64) {
      put16(out, 0x0001);
      put16(out, 16);
      put64(out, p.uncompressed);
      put64(out, p.compressed);
    }
    out.insert(out.end(), body.begin(), body.end());
    placed.push_back(p);
  }

  zip.centralDirectoryOffset = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    const Placed& p = placed[i];
    zip.centralHeaderOffsets.push_back(out.size());
    put32(out, 0x02014B50);
    put16(out, options.zip64 ? 45 : 20);  // made by
    put16(out, options.zip64 ? 45 : 20);  // needed
    put16(out, 0);
    put16(out, p.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, p.crc);
    put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(p.compressed));
    put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(p.uncompressed));
    put16(out, uint32_t(e.name.size()));
    // 28 rather than 20, since the central copy also carries the 8-byte local header offset.
    put16(out, options.zip64 ? 28 : 0);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    // 0x10 is the MS-DOS directory attribute; the empty check comes first because back() needs a
    // character.
    put32(out, !e.name.empty() && e.name.back() == '/' ? 0x10 : 0);
    put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(p.offset));
    out.insert(out.end(), e.name.begin(), e.name.end());
    if (options.zip64) {
      put16(out, 0x0001);
      put16(out, 24);
      put64(out, p.uncompressed);
      put64(out, p.compressed);
      put64(out, p.offset);
    }
  }
  const uint64_t cdSize = out.size() - zip.centralDirectoryOffset;

  if (options.zip64) {
    zip.zip64EndRecordOffset = out.size();
    put32(out, 0x06064B50);
    // The record's size without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, cdSize);
    put64(out, zip.centralDirectoryOffset);
    put32(out, 0x07064B50);  // locator
    put32(out, 0);
    // Readers find the ZIP64 end record through this offset, so the locator must follow directly
    // before the ordinary end record.
    put64(out, zip.zip64EndRecordOffset);
    put32(out, 1);
  }
  zip.endRecordOffset = out.size();
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, options.zip64 ? 0xFFFF : uint32_t(entries.size()));
  put16(out, options.zip64 ? 0xFFFF : uint32_t(entries.size()));
  put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(cdSize));
  put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(zip.centralDirectoryOffset));
  put16(out, uint32_t(options.comment.size()));
  out.insert(out.end(), options.comment.begin(), options.comment.end());
  return zip;
}

bool zip_write_file(const ZipImage& zip, const std::string& path, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  const bool ok = std::fwrite(zip.bytes.data(), 1, zip.bytes.size(), f) == zip.bytes.size();
  // The close is tested first so that it runs even after a short write, and buffered data that
  // fails to flush counts as an error. A partial file stays on disk.
  if (std::fclose(f) != 0 || !ok) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}
