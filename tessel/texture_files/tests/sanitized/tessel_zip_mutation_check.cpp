// Thousands of damaged copies of one valid pack, opened, listed and loaded
// under the address and undefined-behaviour sanitizers: nothing may crash or
// read outside the mapping. Seeded, so a failure repeats.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "tessel_filesystem_zip.h"
#include "zip_writer.h"

using namespace Tessel;
namespace fs = std::filesystem;

namespace {

// A cycle of 11 values that rises by one every 50 bytes: repetitive enough to compress, yet fixed
// by its size and seed.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t((i * 7 + seed) % 11 + i / 50);
  return out;
}

// Makes one to four random edits in place. The emptiness test in the loop matters because a
// truncation at 0 leaves nothing to take a remainder by.
void mutate(std::vector<uint8_t>& bytes, std::mt19937& rng) {
  static const uint32_t interesting[] = {0, 1, 0x7F, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x80000000};
  const int edits = 1 + int(rng() % 4);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const size_t at = rng() % bytes.size();
    switch (rng() % 5) {
      case 0: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
      case 1: bytes[at] = uint8_t(rng()); break;
      // Overwrites up to four bytes, little-endian like the zip fields, with values at the edges
      // of 8, 16 and 32 bits.
      case 2: {
        const uint32_t v = interesting[rng() % std::size(interesting)];
        for (size_t k = 0; k < 4 && at + k < bytes.size(); ++k) bytes[at + k] = uint8_t(v >> (8 * k));
        break;
      }
      case 3: bytes.resize(at); break;
      case 4: {
        // Gives a value within about 32 of the bytes left after this spot, to probe off-by-a-few
        // lengths: with 100 left it is 68 to 131. Near the end of the file it can wrap to almost
        // 2^32.
        const uint32_t v = uint32_t(bytes.size() - at + (rng() % 64)) - 32;
        for (size_t k = 0; k < 4 && at + k < bytes.size(); ++k) bytes[at + k] = uint8_t(v >> (8 * k));
        break;
      }
    }
  }
}

TEST(ZipMutation, DamagedPacksNeverCrash) {
  const fs::path dir = fs::temp_directory_path() / ("tessel_zip_mutation_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::vector<ZipEntry> entries = {
      {"tessel.json", {'{', '}'}, ZipMethod::Stored},
      {"tex/0123456789abcdef.png", pattern(900, 1), ZipMethod::Deflate},
      {"tex/fedcba9876543210.dds", pattern(1200, 2), ZipMethod::Zstd},
      {"sub/", {}, ZipMethod::Stored},
  };
  ZipOptions plain, zip64;
  zip64.zip64 = true;
  const std::vector<uint8_t> originals[] = {zip_build(entries, plain).bytes, zip_build(entries, zip64).bytes};
  std::mt19937 rng(20261226);
  const std::string path = (dir / "mutant.tpz").string();
  // Each mutant prints its skip lines; keep standard error quiet meanwhile.
  std::fflush(stderr);
  FILE* quiet = std::freopen("/dev/null", "w", stderr);
  ASSERT_NE(quiet, nullptr);
  int opened = 0, loaded = 0;
  for (int i = 0; i < 4000; ++i) {
    // Even rounds damage the plain archive and odd rounds the ZIP64 one. As 7 is odd, the base
    // path below meets both kinds.
    std::vector<uint8_t> bytes = originals[i & 1];
    mutate(bytes, rng);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto fileSystem = FileSystemZip::create(path, (i % 7 == 0) ? "tex" : "");
    // A refused archive is a correct outcome; only the opened ones are listed and loaded.
    if (!fileSystem) continue;
    ++opened;
    for (FileSystemIterator it = fileSystem->begin(); !(it == fileSystem->end()); ++it) {
      std::vector<uint8_t> data;
      if (fileSystem->load(*it, data)) ++loaded;
      // The real files hold at most 1200 bytes, so a damaged size field must not yield more than 1
      // MiB.
      ASSERT_LE(data.size(), FileSystemZip::MaxUnratedEntryBytes);
    }
  }
  fs::remove_all(dir);
  // Most single damages leave the archive readable, so the load paths ran.
  EXPECT_GT(opened, 1000);
  // Counts files, not packs: an archive whose entries all survive adds three, or two under "tex".
  EXPECT_GT(loaded, 1000);
}

}  // namespace
