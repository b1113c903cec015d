/*
 * Runs the ROM check on files made for the purpose: ones with a chosen size and first bytes, a
 * synthetic image whose digest this build expects, and paths that lead to no readable file.
 * check_rom returns a status with the message for the user, and for a hashed image its size and
 * MD5. The last test calls rom_hash_file directly with a size that need not match the stream, to
 * reach outcomes that depend on a file changing, failing or being cancelled while it is read.
 */
#include "launcher_rom_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "launcher_expected_md5.h"
#include "support/launcher_test_support.h"

namespace {

// The big-endian header starts 80 37 12 40. Swapping the bytes of each pair gives the first order
// here, reversing all four gives the second.
const std::vector<uint8_t> kV64Magic = {0x37, 0x80, 0x40, 0x12};
const std::vector<uint8_t> kN64Magic = {0x40, 0x12, 0x37, 0x80};

TEST(LauncherRomCheck, TableOfSyntheticFiles) {
  TempDir dir;
  // The size in the message is rounded down to whole MiB: 12582911 is one byte short of 12 MiB and
  // shows as 11, and 4096 shows as 0. So 33554433 reads "32 MiB" yet is non-standard, being one
  // byte over. The 4 GiB row is 2^32 bytes, which a 32-bit size would turn into 0 and report as
  // too small.
  struct {
    const char* name;
    uint64_t size;
    std::vector<uint8_t> head;
    RomStatus status;
    const char* message;  // exact, or a prefix when it ends in '*'
  } cases[] = {
      {"small.z64", 4095, kZ64Magic, RomStatus::Error, "File is too small to be an N64 ROM."},
      {"empty.z64", 0, {}, RomStatus::Error, "File is too small to be an N64 ROM."},
      {"min.z64", 4096, kZ64Magic, RomStatus::Warning, "Non-standard size (0 MiB .z64, MD5: *"},
      {"eleven.z64", 12582911, kZ64Magic, RomStatus::Warning, "Non-standard size (11 MiB .z64, MD5: *"},
      {"big.z64", 33554433, kZ64Magic, RomStatus::Warning, "Non-standard size (32 MiB .z64, MD5: *"},
      {"other.z64", 33554432, kZ64Magic, RomStatus::Warning, "32 MiB .z64 ROM (unrecognized MD5: *"},
      {"swapped.z64", 33554432, kV64Magic, RomStatus::ByteSwapped,
       "Byte-swapped (.v64 / .n64) ROM detected. Please convert to big-endian .z64."},
      {"little.bin", 8192, kN64Magic, RomStatus::ByteSwapped,
       "Byte-swapped (.v64 / .n64) ROM detected. Please convert to big-endian .z64."},
      {"zeros.z64", 33554432, {0, 0, 0, 0}, RomStatus::Error, "Not a valid big-endian N64 (.z64) ROM header."},
      // The largest image the game reads, and anything past it, which the
      // game refuses: Play must not be offered for that.
      {"largest.z64", 64ull << 20, kZ64Magic, RomStatus::Warning, "Non-standard size (64 MiB .z64, MD5: *"},
      {"past_largest.z64", (64ull << 20) + 1, kZ64Magic, RomStatus::Error, "File is too large to be an N64 ROM."},
      {"huge.z64", 4ull << 30, kZ64Magic, RomStatus::Error, "File is too large to be an N64 ROM."},
  };
  for (const auto& c : cases) {
    std::string path = dir / c.name;
    write_sparse_file(path, c.size, c.head);
    RomCheck got = check_rom(path);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.path, path);
    std::string want = c.message;
    if (want.back() == '*')
      EXPECT_EQ(got.message.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << c.name;
    else
      EXPECT_EQ(got.message, want) << c.name;
    // A warning is given only after hashing, so size and digest must be filled in, and the message
    // must show the digest's first 12 digits.
    if (c.status == RomStatus::Warning) {
      EXPECT_EQ(got.size, c.size);
      EXPECT_EQ(got.md5.size(), 32u);
      EXPECT_NE(got.message.find(got.md5.substr(0, 12) + "...)."), std::string::npos) << got.message;
    }
  }
}

// The digest of the magic and 4092 zero bytes, as Python's hashlib gives it.
TEST(LauncherRomCheck, DigestOfAKnownSparseFile) {
  TempDir dir;
  write_sparse_file(dir / "a.z64", 4096, kZ64Magic);
  EXPECT_EQ(check_rom(dir / "a.z64").md5, "eaa4097154101cf622f1fed91f944736");
}

TEST(LauncherRomCheck, TheSyntheticImageWithTheBuildDigestIsVerified) {
  ASSERT_EQ(std::string(launcher_expected_md5()).size(), 32u);
  // The expected digest in this build is that of the synthetic image, so the Verified result can
  // be tested without a real ROM.
  RomCheck got = check_rom(LAUNCHER_SYNTHETIC_ROM);
  EXPECT_EQ(got.status, RomStatus::Verified);
  EXPECT_EQ(got.message, "Verified compatible USA N64 ROM (32 MiB .z64, MD5 matches).");
  EXPECT_EQ(got.md5, launcher_expected_md5());
  EXPECT_EQ(got.size, kRomImageSize);
}

TEST(LauncherRomCheck, ThingsThatAreNotRegularFiles) {
  TempDir dir;
  make_dirs(dir / "folder.z64");
  // Nothing ever writes to this FIFO, so a plain open for reading would block the test here.
  ASSERT_EQ(mkfifo((dir / "fifo.z64").c_str(), 0600), 0);
  std::string with_nul = dir / "x.z64";
  // The file x.z64 is real and has a good header, so a path cut at the zero byte would be accepted
  // as an image instead of giving the error.
  write_sparse_file(with_nul, 8192, kZ64Magic);
  with_nul += std::string(1, '\0') + "tail";  // names x.z64 to the OS if passed as C text
  for (const std::string& path : {dir / "missing.z64", dir / "folder.z64", dir / "fifo.z64", with_nul}) {
    RomCheck got = check_rom(path);
    EXPECT_EQ(got.status, RomStatus::Error) << path;
    EXPECT_EQ(got.message, "File does not exist.") << path;
  }
}

TEST(LauncherRomCheck, EmptyPathGivesThePrompt) {
  // No path chosen yet is not an error: it has its own status and a prompt that shows the first 8
  // digits of the expected digest.
  RomCheck got = check_rom("");
  EXPECT_EQ(got.status, RomStatus::None);
  EXPECT_EQ(got.message, rom_prompt());
  EXPECT_NE(got.message.find(std::string(launcher_expected_md5()).substr(0, 8) + "..."), std::string::npos);
}

TEST(LauncherRomCheck, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "file modes do not stop root";
  TempDir dir;
  write_sparse_file(dir / "locked.z64", 8192, kZ64Magic);
  // Without read permission the file can still be found and its size queried, so the failure comes
  // at the open and has its own message.
  chmod((dir / "locked.z64").c_str(), 0);
  EXPECT_EQ(check_rom(dir / "locked.z64").message, "Unable to open file for reading.");
}

// A read that fails, or a file that ends early or late, must not pass as a
// checked image: the digest would describe other bytes than the file's.
TEST(LauncherRomCheck, HashingFailuresAreErrors) {
  TempDir dir;
  std::string path = dir / "r.z64";
  write_sparse_file(path, 600000, kZ64Magic);
  std::string md5;

  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(rom_hash_file(f, 600000, &md5, nullptr), RomHashResult::Ok);
  std::fclose(f);

  f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(rom_hash_file(f, 700000, &md5, nullptr), RomHashResult::Changed);  // shrank after the size query
  std::fclose(f);
  f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(rom_hash_file(f, 500000, &md5, nullptr), RomHashResult::Changed);  // grew
  std::fclose(f);

  // Append mode keeps the file's 600000 bytes, and the read sets the stream's error flag. That
  // must give ReadError and not be taken for a file that ended early.
  f = std::fopen(path.c_str(), "ab");  // reading a write-only stream fails
  EXPECT_EQ(rom_hash_file(f, 600000, &md5, nullptr), RomHashResult::ReadError);
  std::fclose(f);

  int calls = 0;
  f = std::fopen(path.c_str(), "rb");
  // The callback refuses to cancel at first and agrees on its second call, so the hashing must ask
  // more than once within 600000 bytes.
  EXPECT_EQ(rom_hash_file(f, 600000, &md5, [&] { return ++calls == 2; }), RomHashResult::Cancelled);
  std::fclose(f);
}

}  // namespace
