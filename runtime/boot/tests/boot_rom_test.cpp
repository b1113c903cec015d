// Finding the ROM image and reading it whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "boot_rom.h"
#include "boot_spawn.h"
#include "pc_config_file.h"

namespace fs = std::filesystem;
using boot_test::make_temp_dir;
using boot_test::write_text;

namespace {

// Tests the search for a ROM file and the reading of it into memory, on files made in a temporary
// folder. The fixture owns that folder, a default configuration and the one ROM record that its
// read helper fills. A result of 0 does not promise an image: an empty or oversized file returns 0
// with the file open and no data, while a refused or missing file returns -1 with neither. A test
// that reads twice with success therefore closes and clears the file in between.
class BootRomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("rom");
    ASSERT_FALSE(dir_.empty());
    pc_config_set_defaults(&cfg_);
  }
  // The open file and the image belong to the caller after a read. The file needs the null check
  // because fclose does not accept null, whereas free does.
  void TearDown() override {
    if (rom_.file) std::fclose(rom_.file);
    std::free(rom_.data);
    fs::remove_all(dir_);
  }
  // The default parameters are three attempts with 1000 microseconds between them, which keeps
  // failing opens short. Standard error is captured around this one call, so err holds exactly
  // what the read printed.
  int read(const fs::path& p, std::string* err, BootRomReadParams params = {3, 1000}) {
    testing::internal::CaptureStderr();
    int rc = boot_rom_read(p.c_str(), params, &rom_);
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }
  fs::path dir_;
  PcConfig cfg_;
  ::BootRom rom_;
};

}  // namespace

TEST_F(BootRomTest, SearchOrder) {
  const fs::path exe_dir = dir_ / "exe";
  const fs::path cwd = dir_ / "cwd";
  fs::create_directories(exe_dir);
  fs::create_directories(cwd);
  // The last candidate is a bare file name, resolved against the working folder, so the process
  // has to move there for the search to find it.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  const fs::path configured = dir_ / "configured.z64";
  const fs::path beside = exe_dir / kBootRomFileName;
  const fs::path in_cwd = cwd / kBootRomFileName;
  struct Case {
    const char* what;
    bool has_configured, configured_exists, has_beside, has_cwd;
    std::string expect;
  };
  const Case cases[] = {
      {"configured path first", true, true, true, true, configured.string()},
      {"missing configured path: beside the executable", true, false, true, true, beside.string()},
      {"no configured path: beside the executable", false, false, true, true, beside.string()},
      {"then the working folder (relative name)", false, false, false, true, kBootRomFileName},
      {"nothing found", true, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing all three candidates first keeps a file from one row from satisfying the next.
    for (const fs::path& p : {configured, beside, in_cwd}) fs::remove(p);
    cfg_.rom_path[0] = '\0';
    if (c.has_configured) std::snprintf(cfg_.rom_path, sizeof cfg_.rom_path, "%s", configured.c_str());
    if (c.configured_exists) write_text(configured, "rom");
    if (c.has_beside) write_text(beside, "rom");
    if (c.has_cwd) write_text(in_cwd, "rom");
    testing::internal::CaptureStderr();
    std::string hit = boot_rom_search(&cfg_, exe_dir.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hit, c.expect);
    // A hit is announced with the path as returned, relative in the working-folder case; finding
    // nothing prints nothing.
    EXPECT_EQ(err, c.expect.empty() ? "" : "[boot] ROM auto-discovered: " + c.expect + "\n");
  }
  // An unknown executable folder skips that candidate.
  fs::remove(in_cwd);
  // The file does exist beside the executable, so an empty result shows that the unknown folder
  // was skipped.
  write_text(beside, "rom");
  cfg_.rom_path[0] = '\0';
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_rom_search(&cfg_, ""), "");
  testing::internal::GetCapturedStderr();
}

TEST_F(BootRomTest, ReadsTheWholeImageAndKeepsTheFileOpen) {
  // The odd length of 4099 bytes would expose a read rounded to whole words or blocks.
  std::string bytes(4096 + 3, '\0');
  // The value wraps at 256, so byte 37 holds 259 - 256 = 3. Neighbouring bytes differ, which makes
  // lost or shifted data show up. The first four bytes, 0, 7, 14 and 21, match neither of the
  // refused byte orders.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_text(dir_ / "a.z64", bytes);
  std::string err;
  ASSERT_EQ(read(dir_ / "a.z64", &err), 0);
  EXPECT_EQ(err, "");
  ASSERT_NE(rom_.data, nullptr);
  ASSERT_EQ(rom_.size, bytes.size());
  EXPECT_EQ(std::memcmp(rom_.data, bytes.data(), bytes.size()), 0);
  ASSERT_NE(rom_.file, nullptr);
  EXPECT_EQ(std::fseek(rom_.file, 0, SEEK_SET), 0);
}

// The body cannot be had: the run goes on without an image in memory, and
// the line says why, so the later "ROM required" failure is not a mystery.
TEST_F(BootRomTest, UnreadableBodiesAreReportedAndLeaveNoImage) {
  std::string err;
  const fs::path empty = dir_ / "empty.z64";
  write_text(empty, "");
  ASSERT_EQ(read(empty, &err), 0);
  EXPECT_EQ(err, "[boot] ROM " + empty.string() + " is empty\n");
  EXPECT_EQ(rom_.data, nullptr);
  EXPECT_NE(rom_.file, nullptr);
  std::fclose(rom_.file);
  // Cleared so that neither the next read nor TearDown meets a handle that is already closed.
  rom_.file = nullptr;

  const fs::path big = dir_ / "big.z64";
  write_text(big, "");
  // 64 << 20 is 67108864, so this is one byte over the limit, the 67108865 that the message
  // reports.
  ASSERT_EQ(truncate(big.c_str(), (64ll << 20) + 1), 0);  // sparse: costs no disk
  ASSERT_EQ(read(big, &err), 0);
  EXPECT_EQ(err, "[boot] ROM " + big.string() + " too large (67108865 bytes)\n");
  EXPECT_EQ(rom_.data, nullptr);
  std::fclose(rom_.file);
  rom_.file = nullptr;

}

// A FIFO named as the ROM would block the first read for ever, a folder
// yields no image: neither is read, and the fatal line names the path.
TEST_F(BootRomTest, AnythingButARegularFileIsRefused) {
  alarm(20);  // a blocking open ends the test program instead of hanging it
  const fs::path fifo = dir_ / "fifo.z64";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_ / "folder.z64";
  fs::create_directory(folder);
  // /dev/zero covers the opposite danger to the FIFO: it opens at once but never reaches an end.
  for (const fs::path& p : {fifo, folder, fs::path("/dev/zero")}) {
    SCOPED_TRACE(p.string());
    std::string err;
    EXPECT_EQ(read(p, &err), -1);
    EXPECT_EQ(err, "[boot] FATAL: cannot open ROM " + p.string() + ": not a regular file\n");
    EXPECT_EQ(rom_.file, nullptr);
    EXPECT_EQ(rom_.data, nullptr);
  }
  // Cancels the pending alarm, which would otherwise end the program during a later test.
  alarm(0);
}

// An image in the byte-swapped or little-endian order would run with every
// cartridge word scrambled: it is refused in the launcher's words, and
// nothing of it is kept. The extension plays no part.
TEST_F(BootRomTest, ByteSwappedImagesAreRefused) {
  struct Case {
    const char* what;
    std::string head;
  };
  // Both heads hold the same four bytes. The first has the bytes of each 16-bit half swapped, the
  // second has the whole word reversed.
  const Case cases[] = {
      {".v64 order", std::string("\x37\x80\x40\x12", 4)},
      {".n64 order", std::string("\x40\x12\x37\x80", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both rows use the .z64 extension, so only the content can give the order away.
    const fs::path p = dir_ / "game.z64";
    write_text(p, c.head + std::string(4096, '\x11'));
    std::string err;
    EXPECT_EQ(read(p, &err), -1);
    EXPECT_EQ(err, "[boot] FATAL: ROM " + p.string() +
                       ": Byte-swapped (.v64 / .n64) ROM detected. Please convert to big-endian .z64.\n");
    EXPECT_EQ(rom_.file, nullptr);
    EXPECT_EQ(rom_.data, nullptr);
  }
}

// Exactly 64 MiB is still accepted; together with the one-byte-larger file above this pins the
// limit from both sides.
TEST_F(BootRomTest, LargestAcceptedImageIsRead) {
  const fs::path max = dir_ / "max.z64";
  write_text(max, "");
  ASSERT_EQ(truncate(max.c_str(), 64ll << 20), 0);
  std::string err;
  ASSERT_EQ(read(max, &err), 0);
  EXPECT_EQ(err, "");
  ASSERT_NE(rom_.data, nullptr);
  EXPECT_EQ(rom_.size, 64ull << 20);
}

TEST_F(BootRomTest, OpenIsRetriedThenFatal) {
  const fs::path missing = dir_ / "missing.z64";
  std::string err;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read(missing, &err, {5, 2000}), -1);
  auto spent = std::chrono::steady_clock::now() - t0;
  // The bound counts a pause after every failed attempt, the last included; four pauses would come
  // to just 8 ms.
  EXPECT_GE(spent, std::chrono::milliseconds(10));  // five sleeps of 2 ms
  EXPECT_EQ(err, "[boot] FATAL: cannot open ROM " + missing.string() + ": No such file or directory\n");
  EXPECT_EQ(rom_.file, nullptr);
}

TEST_F(BootRomTest, FileThatAppearsWhileRetryingIsRead) {
  const fs::path late = dir_ / "late.z64";
  std::thread maker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Written under another name and then renamed, so the reader sees either no file or the full
    // one. Writing in place could let it open a file that is still empty, which is reported and
    // returns 0 without data.
    write_text(dir_ / "late.tmp", "late rom");
    fs::rename(dir_ / "late.tmp", late);
  });
  std::string err;
  // 100 attempts 10 ms apart give about a second, far more than the 30 ms before the file appears.
  int rc = read(late, &err, {100, 10000});
  // Joined before the ASSERT, because a fatal failure returns from the test and destroying a
  // joinable thread ends the program.
  maker.join();
  ASSERT_EQ(rc, 0) << err;
  ASSERT_NE(rom_.data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rom_.data), rom_.size), "late rom");
}
