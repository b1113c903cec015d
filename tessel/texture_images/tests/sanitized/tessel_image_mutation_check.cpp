// Damaged DDS files and low-mip caches, read under the address and
// undefined-behaviour sanitizers: a reader may refuse a file, never read past
// it, and a layout it accepts stays inside the file. Seeded.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tessel_dds_reader.h"
#include "tessel_low_mip_cache.h"
#include "tessel_png_reader.h"

using namespace Tessel;

namespace {

// Writes little-endian, the byte order of both DDS and cache fields. The caller must make sure
// that four bytes exist at the offset.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Applies one to three random edits: a flipped bit, a replaced byte, an overwritten 32-bit word or
// a truncation. A truncation may leave nothing, and the loop then stops, since the next position
// would be taken modulo zero.
void mutate(std::vector<uint8_t>& bytes, std::mt19937& rng) {
  static const uint32_t interesting[] = {0, 1, 2, 3, 4, 15, 16, 0xFF, 0xFFFF, 16384, 16385, 0x7FFFFFFF, 0xFFFFFFFF};
  const int edits = 1 + int(rng() % 3);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const size_t at = rng() % bytes.size();
    switch (rng() % 4) {
      case 0: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
      case 1: bytes[at] = uint8_t(rng()); break;
      case 2: {
        // Header fields sit on multiples of four, so position 14 becomes 12 and the whole height
        // field is replaced, not parts of two fields. A partial word at the end of a truncated
        // file is left alone.
        const size_t word = at & ~size_t(3);
        if (word + 4 <= bytes.size()) put32(bytes, word, interesting[rng() % std::size(interesting)]);
        break;
      }
      case 3: bytes.resize(at); break;
    }
  }
}

// Each file is copied to a heap block of exactly its size, so a read past
// its end is seen by the address sanitizer.
template <typename Read>
void readExactly(const std::vector<uint8_t>& bytes, Read read) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  read(copy.get(), uint64_t(bytes.size()));
}

TEST(ImageMutation, DamagedDdsFilesNeverReadPastTheirEnd) {
  // An 8x8 image with four mips of 4-byte texels: 148 header bytes and 340 data bytes, 488 in all.
  // The fill of 0x5A also stays in the header fields not set below.
  std::vector<uint8_t> valid(148 + 4 * (64 + 16 + 4 + 1), 0x5A);
  std::memcpy(valid.data(), "DDS ", 4);
  put32(valid, 4, 124);
  put32(valid, 8, 0x21007);
  put32(valid, 12, 8);
  put32(valid, 16, 8);
  put32(valid, 28, 4);
  put32(valid, 76, 32);
  put32(valid, 80, 4);
  std::memcpy(&valid[84], "DX10", 4);
  put32(valid, 128, 28);
  put32(valid, 132, 3);
  // The fixed seed makes each run produce the same damaged files, so a failure can be repeated.
  std::mt19937 rng(17);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> bytes = valid;
    mutate(bytes, rng);
    readExactly(bytes, [&](const uint8_t* data, uint64_t size) {
      DDSHeader header;
      DDSUploadLayout layout;
      // A refusal is a valid outcome; only files passed by both steps have a layout to check.
      if (!decodeDDSHeader(data, size, header) || !computeDDSUploadLayout(header, size, layout)) return;
      ++accepted;
      // Volatile keeps the compiler from dropping the reads, which are there only for the
      // sanitizer to watch.
      volatile uint8_t sum = 0;
      for (const DDSMipLayout& mip : layout.mips) {
        // File rows are packed without padding, so the extent uses rowBytes and not rowPitch,
        // which belongs to the upload buffer. A failed assertion leaves only this lambda, and the
        // loop goes on with the next file.
        ASSERT_LE(mip.source + uint64_t(mip.rowBytes) * mip.rows, size);
        for (uint32_t r = 0; r < mip.rows; ++r) sum = uint8_t(sum + data[mip.source + uint64_t(r) * mip.rowBytes]);
      }
    });
  }
  // Without a minimum, a reader that refused everything would pass the test.
  EXPECT_GT(accepted, 1000);
}

TEST(ImageMutation, DamagedLowMipCachesNeverReadPastTheirEnd) {
  std::vector<uint8_t> valid;
  auto add32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) valid.push_back(uint8_t(v >> (8 * k)));
  };
  for (int record = 0; record < 2; ++record) {
    valid.insert(valid.end(), {'L', 'O', 'M', 'C'});
    // In order: version 3, 8 x 8, format 28, 2 mips, 5 path bytes, the sizes 256 and 64, then the
    // pitches 32 and 16. Each size is exactly pitch times rows, 32 * 8 and 16 * 4, so a smaller
    // size or a larger pitch makes the record invalid.
    for (uint32_t v : {3u, 8u, 8u, 28u, 2u, 5u, 256u, 64u, 32u, 16u}) add32(v);
    valid.insert(valid.end(), {'a', '\\', 'b', '.', 'p'});
    for (uint32_t size : {256u, 64u}) {
      // Padding counts from the start of the file. The first record puts its mips at 512 and 1024
      // and ends at 1088; the second puts them at 1536 and 2048 and ends at 2112.
      valid.resize((valid.size() + 511) / 512 * 512, 0);
      valid.resize(valid.size() + size, 0x33);
    }
  }
  std::vector<LowMipCacheRecord> records;
  // The undamaged file must be accepted first, or the mutations would start from a bad one.
  ASSERT_TRUE(readLowMipCache(valid.data(), valid.size(), records));
  std::mt19937 rng(29);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> bytes = valid;
    mutate(bytes, rng);
    readExactly(bytes, [&](const uint8_t* data, uint64_t size) {
      if (!readLowMipCache(data, size, records)) return;
      ++accepted;
      volatile uint8_t sum = 0;
      for (const LowMipCacheRecord& record : records) {
        for (const LowMipCacheMip& mip : record.mips) {
          ASSERT_LE(mip.offset + mip.size, size);
          // Touches the last byte the mip claims. A size of zero has no last byte, and the index
          // would fall before the mip.
          if (mip.size) sum = uint8_t(sum + data[mip.offset + mip.size - 1]);
        }
      }
    });
  }
  EXPECT_GT(accepted, 1000);
}

// A 16 x 8 RGBA PNG, stored (uncompressed deflate blocks), with CRCs of zero:
// the reader does not check them.
std::vector<uint8_t> smallPng() {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  };
  be32(13);
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  be32(16);
  be32(8);
  b.insert(b.end(), {8, 6, 0, 0, 0});
  be32(0);
  std::vector<uint8_t> raw;
  for (int row = 0; row < 8; ++row) {
    // Each row starts with a filter byte, 0 for unfiltered, so the raw data is 8 * 65 = 520 bytes.
    raw.push_back(0);
    for (int i = 0; i < 64; ++i) raw.push_back(uint8_t(row * 64 + i));
  }
  // Two zlib header bytes, the mark of a final stored block, then the length and its complement,
  // both low byte first: 520 gives 08 02 and F7 FD.
  std::vector<uint8_t> z = {0x78, 0x01, 0x01, uint8_t(raw.size()), uint8_t(raw.size() >> 8), uint8_t(~raw.size()),
                            uint8_t(~raw.size() >> 8)};
  z.insert(z.end(), raw.begin(), raw.end());
  // The Adler-32 checksum that closes a zlib stream, taken over the raw bytes and appended high
  // byte first.
  uint32_t a = 1, c = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    c = (c + a) % 65521;
  }
  for (uint32_t v : {c >> 8, c, a >> 8, a}) z.push_back(uint8_t(v));
  // A chunk's length counts its data alone, not its type or CRC: here 7 + 520 + 4 = 531.
  be32(uint32_t(z.size()));
  b.insert(b.end(), {'I', 'D', 'A', 'T'});
  b.insert(b.end(), z.begin(), z.end());
  be32(0);
  be32(0);
  b.insert(b.end(), {'I', 'E', 'N', 'D'});
  be32(0);
  return b;
}

TEST(ImageMutation, DamagedPngFilesAreRefusedOrDecoded) {
  const std::vector<uint8_t> valid = smallPng();
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(decodePNG(valid.data(), valid.size(), rgba, w, h));
  ASSERT_EQ(w, 16u);
  std::mt19937 rng(41);
  int decoded = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bytes = valid;
    mutate(bytes, rng);
    readExactly(bytes, [&](const uint8_t* data, uint64_t size) {
      if (!decodePNG(data, size, rgba, w, h)) return;
      ++decoded;
      // The three outputs are reused between files, so this also catches a size left over from an
      // earlier decode.
      ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
    });
  }
  EXPECT_GT(decoded, 300);
}

}  // namespace
