// Save images: device choice from environment and files, the write-through
// files, the busy countdown, the pak address checks and the two CRCs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc_persistence.h"
#include "pc_persistence_crc.h"
#include "pc_persistence_file.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test; each test runs in its own process, so the
// read-once initialisation sees exactly the environment a test sets up.
struct SaveDir {
  // Root of all a test writes. It doubles as XDG_DATA_HOME, so images at default paths land below
  // it and go away with it.
  fs::path dir;
  SaveDir() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string,
    // not a literal.
    std::string tmpl = (fs::temp_directory_path() / "pc_persist_XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    // A settings file or variables inherited from the shell would change which devices come up, so
    // the file is switched off and the variables are cleared before the first pc_persist call.
    setenv("QAVO_PC_CONFIG", "off", 1);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    unsetenv("QAVO_SAVES");
    unsetenv("QAVO_EEPROM_PATH");
    unsetenv("QAVO_PAK_PATH");
    unsetenv("QAVO_EEP_SIZE");
  }
  ~SaveDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // These two paths are not the defaults, which lie in qavo_pc_port: a test must name them in
  // QAVO_EEPROM_PATH or QAVO_PAK_PATH. The saves folder does not exist until something creates it.
  std::string eep() const { return (dir / "saves" / "eeprom.bin").string(); }
  std::string pak() const { return (dir / "saves" / "controllerpak0.mpk").string(); }
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // the caller goes on. An existing file is replaced.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> read_file(const std::string& path) {
  // A missing file reads as an empty vector, the same as an empty file.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // Byte i is seed + 7i modulo 256: with seed 11, byte 40 is 291 - 256 = 35. Two patterns whose
  // seeds differ modulo 256 differ in every byte, so a mixture of them equals neither.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// The names in a folder, sorted: no temporary file may be left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order; sorting lets callers compare with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

// `text` as a regular expression that matches exactly it.
std::string escaped(const std::string& text) {
  // Needed because EXPECT_EXIT takes a regular expression, while the expected messages hold
  // brackets.
  std::string out;
  for (char ch : text) {
    if (std::strchr("[](){}.*+?^$|\\", ch)) out += '\\';
    out += ch;
  }
  return out;
}

uint16_t pak_address(uint16_t block) {
  // The block number sits above a 5-bit CRC. Block 1 has CRC 0x15, so its address is 0x20 | 0x15 =
  // 0x35.
  return static_cast<uint16_t>(block << 5 | pc_persist_address_crc(block));
}

}  // namespace

TEST(PcPersistCrc, AddressAndDataVectors) {
  // Block 0x400 is the first one past a 32 KiB pak, yet it has a CRC of its own, so the range
  // check and the CRC check can be tested apart.
  struct { uint16_t block; uint8_t crc; } addr[] = {{0, 0}, {1, 0x15}, {2, 0x1F}, {0x400, 0x01}};
  for (auto c : addr) EXPECT_EQ(pc_persist_address_crc(c.block), c.crc) << "block " << c.block;

  uint8_t zeros[32] = {}, ones[32], ramp[32];
  // The comma joins two assignments into one loop body: ones is all 0xFF, ramp counts 0 to 31.
  for (int i = 0; i < 32; ++i) ones[i] = 0xFF, ramp[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(pc_persist_data_crc(zeros), 0x00);
  EXPECT_EQ(pc_persist_data_crc(ones), 0x0A);
  EXPECT_EQ(pc_persist_data_crc(ramp), 0x33);
}

// Which devices come up, at which size, for a given environment and files.
struct ChoiceCase {
  const char* name;
  long eep_file_size;       // -1: no file
  const char* eep_size_env; // nullptr: unset
  const char* saves_env;
  bool eep_path_env;        // point QAVO_EEPROM_PATH at the test file
  bool interactive;
  int want_eep;             // 0 disabled, else the size
  bool want_pak;
};

// googletest finds this by overload and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class PcPersistChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PcPersistChoice, DevicesAndSizes) {
  const ChoiceCase& c = GetParam();
  SaveDir d;
  // Without the variable, the image is expected in the default folder, which SaveDir has steered
  // below its own directory.
  const std::string eep = c.eep_path_env ? d.eep() : (d.dir / "qavo_pc_port" / "eeprom.bin").string();
  std::vector<uint8_t> before;
  // Keeps a copy of the starting bytes in `before` for the comparison at the end.
  if (c.eep_file_size >= 0) write_file(eep, before = pattern(c.eep_file_size, 3));
  if (c.eep_size_env) setenv("QAVO_EEP_SIZE", c.eep_size_env, 1);
  if (c.saves_env) setenv("QAVO_SAVES", c.saves_env, 1);
  if (c.eep_path_env) setenv("QAVO_EEPROM_PATH", eep.c_str(), 1);
  // Has to come before the queries below, since the device choice is made once per process.
  pc_persist_set_interactive_default(c.interactive);

  EXPECT_EQ(pc_persist_eep_size(), static_cast<uint32_t>(c.want_eep));
  EXPECT_EQ(pc_persist_eep_enabled(), c.want_eep != 0);
  EXPECT_EQ(pc_persist_pak_enabled(), c.want_pak ? 1 : 0);
  if (c.want_eep) {
    EXPECT_EQ(std::string(pc_persist_eep_path()), eep);
    // file_size throws when the file is missing, so this also proves that enabling the device
    // created it.
    EXPECT_EQ(fs::file_size(eep), static_cast<uintmax_t>(c.want_eep));  // created when missing
  } else {
    EXPECT_STREQ(pc_persist_eep_path(), "");
  }
  // A refused image is never touched.
  if (c.eep_file_size >= 0) {
    // The check covers accepted images too: choosing a device must not rewrite a file that already
    // fits.
    EXPECT_EQ(read_file(eep), before);
  }
}

// A size asked for in the environment must agree with an existing file: 2048 bytes on disk with
// "512" asked gives no device. QAVO_SAVES=1 brings up both devices at default paths, the
// interactive default only the EEPROM, and QAVO_SAVES=0 does not turn off a path named explicitly.
INSTANTIATE_TEST_SUITE_P(
    Table, PcPersistChoice,
    ::testing::Values(
        ChoiceCase{"missing_file_gives_4kbit", -1, nullptr, nullptr, true, false, 512, false},
        ChoiceCase{"file_2048_is_16kbit", 2048, nullptr, nullptr, true, false, 2048, false},
        ChoiceCase{"file_512_is_4kbit", 512, nullptr, nullptr, true, false, 512, false},
        ChoiceCase{"asked_16kbit_missing_file", -1, "2048", nullptr, true, false, 2048, false},
        ChoiceCase{"asked_size_mismatch_disables", 2048, "512", nullptr, true, false, 0, false},
        ChoiceCase{"truncated_file_disables", 100, nullptr, nullptr, true, false, 0, false},
        ChoiceCase{"oversized_file_disables", 4096, nullptr, nullptr, true, false, 0, false},
        ChoiceCase{"empty_file_disables", 0, nullptr, nullptr, true, false, 0, false},
        ChoiceCase{"saves_off_keeps_named_path", -1, nullptr, "0", true, false, 512, false},
        ChoiceCase{"saves_on_uses_defaults", -1, nullptr, "1", false, false, 512, true},
        ChoiceCase{"interactive_default_eeprom_only", -1, nullptr, nullptr, false, true, 512, false},
        ChoiceCase{"nothing_asked_nothing_on", -1, nullptr, nullptr, false, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PcPersistEeprom, OffSwitchDisables) {
  SaveDir d;
  // "none" beats QAVO_SAVES=1, but for this device only: the pak still comes up.
  setenv("QAVO_EEPROM_PATH", "none", 1);
  setenv("QAVO_SAVES", "1", 1);
  EXPECT_EQ(pc_persist_eep_enabled(), 0);
  EXPECT_EQ(pc_persist_pak_enabled(), 1);
}

TEST(PcPersistEeprom, WriteThroughBusyAndReload) {
  SaveDir d;
  std::vector<uint8_t> image = pattern(512, 11);
  write_file(d.eep(), image);
  setenv("QAVO_EEPROM_PATH", d.eep().c_str(), 1);

  uint8_t block[8];
  ASSERT_EQ(pc_persist_eep_read(5, block), 0);
  // Blocks are 8 bytes, so block 5 covers bytes 40 to 47.
  EXPECT_EQ(std::vector<uint8_t>(block, block + 8), std::vector<uint8_t>(image.begin() + 40, image.begin() + 48));
  EXPECT_EQ(pc_persist_eep_read(64, block), -1) << "block 64 lies past a 4 kbit device";
  // A failed EEPROM read fills the buffer with 0xFF, unlike a refused pak read, which leaves it
  // alone.
  EXPECT_EQ(block[0], 0xFF);
  // 261 wraps to block 5. The wrap is at 256 whatever the device size, which is why 64 above is
  // refused rather than taken as 0.
  EXPECT_EQ(pc_persist_eep_read(256 + 5, block), 0) << "block number wraps at 256";

  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // 63 is the last block of a 512-byte image and lands at offset 63 * 8 = 504.
  ASSERT_EQ(pc_persist_eep_write(63, data), 0);
  EXPECT_EQ(pc_persist_eep_write_count(), 1u);
  std::copy(data, data + 8, image.begin() + 504);
  EXPECT_EQ(read_file(d.eep()), image) << "the whole image is written at once";
  EXPECT_EQ(names_in(d.dir / "saves"), std::vector<std::string>{"eeprom.bin"});

  // Busy for the next four status polls: writes and reads are refused.
  EXPECT_EQ(pc_persist_eep_write(0, other), 1);
  EXPECT_EQ(pc_persist_eep_read(63, block), -1);
  // Each poll uses up one step of the countdown, so the fifth poll is the first to answer ready.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pc_persist_eep_busy_poll(), 1) << "poll " << i;
  EXPECT_EQ(pc_persist_eep_busy_poll(), 0);
  // -1 means out of range and 1 means busy. This refusal starts no busy period, or the write on
  // the next line would not return 0.
  EXPECT_EQ(pc_persist_eep_write(64, other), -1);
  EXPECT_EQ(pc_persist_eep_write(0, other), 0);
  // Only the two writes that were taken count, not the busy or out-of-range ones.
  EXPECT_EQ(pc_persist_eep_write_count(), 2u);
  // The write to block 0 made the device busy again, and a read would be refused until that ends.
  pc_persist_reset_busy();
  ASSERT_EQ(pc_persist_eep_read(63, block), 0);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 8), std::vector<uint8_t>(data, data + 8));
}

// A write cut short before the rename leaves a stale temporary file; the
// image that is loaded is the last complete one, and the next write recovers.
TEST(PcPersistEeprom, StaleTemporaryFromCutWriteIsIgnored) {
  SaveDir d;
  std::vector<uint8_t> good = pattern(2048, 1);
  write_file(d.eep(), good);
  // 700 bytes is no valid EEPROM size, so loading this file by mistake would show up in the size
  // check below.
  write_file(d.eep() + ".tmp", pattern(700, 99));
  setenv("QAVO_EEPROM_PATH", d.eep().c_str(), 1);

  ASSERT_EQ(pc_persist_eep_size(), 2048u);
  uint8_t block[8];
  // Block 255 is the last of a 2048-byte image, at offset 2040.
  ASSERT_EQ(pc_persist_eep_read(255, block), 0);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 8), std::vector<uint8_t>(good.end() - 8, good.end()));
  const uint8_t data[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
  ASSERT_EQ(pc_persist_eep_write(0, data), 0);
  std::copy(data, data + 8, good.begin());
  EXPECT_EQ(read_file(d.eep()), good);
  // The stale file survives a successful write, so the write did not use that name for its own
  // temporary file.
  EXPECT_EQ(names_in(d.dir / "saves"), (std::vector<std::string>{"eeprom.bin", "eeprom.bin.tmp"}))
      << "only the stale file of the cut write is left";
}

// A write that cannot reach the disk is reported, the file keeps its last
// good contents, and the next write puts the complete image down.
TEST(PcPersistEeprom, FailedWriteIsReportedAndKeepsGoodFile) {
  SaveDir d;
  std::vector<uint8_t> good = pattern(512, 5);
  write_file(d.eep(), good);
  setenv("QAVO_EEPROM_PATH", d.eep().c_str(), 1);
  // This first query loads the image while the file size is still unlimited by the test.
  ASSERT_EQ(pc_persist_eep_enabled(), 1);

  // A file-size limit below the image makes the write fail part way, even
  // for a user who may write anywhere.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit drops, so it can be raised again without privileges. With SIGXFSZ ignored,
  // writing past byte 100 returns an error instead of ending the process.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const uint8_t first[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  testing::internal::CaptureStderr();
  // This result differs from a refusal: the block is already in the memory image and only the file
  // lags behind.
  EXPECT_EQ(pc_persist_eep_write(1, first), PC_PERSIST_EEP_FLUSH_FAILED);
  // The unsaved image is tried again and fails for the same reason.
  EXPECT_EQ(pc_persist_flush_now(), -1);
  // The limit holds for the whole process, so it is lifted before any further file work.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[ws3saves] EEPROM flush FAILED: " + d.eep() + "\n"),
            std::string::npos);
  EXPECT_EQ(read_file(d.eep()), good);
  EXPECT_EQ(names_in(d.dir / "saves"), std::vector<std::string>{"eeprom.bin"});

  pc_persist_reset_busy();
  const uint8_t second[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  ASSERT_EQ(pc_persist_eep_write(2, second), 0);
  // Block 1 reaches the file although its own write failed, because the write of block 2 puts down
  // the whole memory image.
  std::copy(first, first + 8, good.begin() + 8);
  std::copy(second, second + 8, good.begin() + 16);
  EXPECT_EQ(read_file(d.eep()), good);
}

// A save path too long to keep is refused the same way from the settings
// file as from the variable: the device is off, and neither a cut path nor
// the default file is written in its place.
TEST(PcPersistPaths, OverLongPathsAreRefusedFromFileAndVariable) {
  struct Case {
    const char* what;
    bool from_file;
    // Length of the whole path, folder included. 600 exceeds both limits, 511 for the settings
    // file and 559 for the variable.
    size_t length;
    std::string line;
  };
  const Case cases[] = {
      {"settings file", true, 600, "[ws3saves] eeprom_path path longer than 511 characters: device DISABLED\n"},
      {"variable", false, 600, "[ws3saves] QAVO_EEPROM_PATH path longer than 559 characters: device DISABLED\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each device choice is made once per process: run the case in a child.
    EXPECT_EXIT(
        {
          SaveDir d;
          std::string path = (d.dir / "long").string() + "/";
          path += std::string(c.length - path.size(), 'p');
          if (c.from_file) {
            const std::string cfg = (d.dir / "qavo_pc.cfg").string();
            // saves_enabled=1, like QAVO_SAVES=1 in the other branch, allows default paths;
            // without it, the absence of the default file would prove nothing.
            std::ofstream(cfg) << "saves_enabled=1\neeprom_path=" << path << "\n";
            setenv("QAVO_PC_CONFIG", cfg.c_str(), 1);
          } else {
            setenv("QAVO_SAVES", "1", 1);
            setenv("QAVO_EEPROM_PATH", path.c_str(), 1);
          }
          const int enabled = pc_persist_eep_enabled();
          const bool written = fs::exists(d.dir / "long") || fs::exists(d.dir / "qavo_pc_port" / "eeprom.bin");
          std::fprintf(stderr, "enabled=%d written=%d\n", enabled, written ? 1 : 0);
          std::exit(0);
        },
        testing::ExitedWithCode(0), escaped(c.line) + ".*enabled=0 written=0");
  }
}

// Save files that are symbolic links (to keep saves elsewhere) stay links:
// each write changes the file they name.
TEST(PcPersistFiles, LinkedSaveFilesAreWrittenThroughTheLink) {
  SaveDir d;
  const fs::path real = d.dir / "elsewhere";
  write_file((real / "eeprom.bin").string(), pattern(512, 3));
  write_file((real / "pak.mpk").string(), pattern(32768, 4));
  fs::create_directories(d.dir / "saves");
  fs::create_symlink(real / "eeprom.bin", d.eep());
  // A relative target is resolved from the folder holding the link, here saves, not from the
  // working directory.
  fs::create_symlink("../elsewhere/pak.mpk", d.pak());  // a relative link
  setenv("QAVO_SAVES", "1", 1);
  setenv("QAVO_EEPROM_PATH", d.eep().c_str(), 1);
  setenv("QAVO_PAK_PATH", d.pak().c_str(), 1);

  const uint8_t block[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  ASSERT_EQ(pc_persist_eep_write(0, block), 0);
  const std::vector<uint8_t> pak_block = pattern(32, 90);
  // The pak calls return 1 for success, where the EEPROM calls return 0. Block 2 lies at offset 2
  // * 32 = 64.
  ASSERT_EQ(pc_persist_pak_write(pak_address(2), pak_block.data()), 1);

  // Renaming a temporary file onto the link path would replace the link with a plain file.
  EXPECT_TRUE(fs::is_symlink(d.eep()));
  EXPECT_TRUE(fs::is_symlink(d.pak()));
  std::vector<uint8_t> eep = read_file((real / "eeprom.bin").string());
  ASSERT_EQ(eep.size(), 512u);
  EXPECT_EQ(std::vector<uint8_t>(eep.begin(), eep.begin() + 8), std::vector<uint8_t>(block, block + 8));
  std::vector<uint8_t> pak = read_file((real / "pak.mpk").string());
  ASSERT_EQ(pak.size(), 32768u);
  EXPECT_EQ(std::vector<uint8_t>(pak.begin() + 64, pak.begin() + 96), pak_block);
  EXPECT_EQ(names_in(real), (std::vector<std::string>{"eeprom.bin", "pak.mpk"}));
}

// Two games on one data folder: their writes of one save file never meet in
// one temporary file, so the file is always one whole image.
TEST(PcPersistFiles, TwoWritersAtOnceNeverLeaveAPartialImage) {
  SaveDir d;
  const std::string path = d.eep();
  const std::vector<uint8_t> a = pattern(2048, 1), b = pattern(2048, 2);
  // The file must exist before the reader starts, since a missing file reads as empty and would
  // count as bad.
  ASSERT_EQ(pc_persist_atomic_flush(path.c_str(), a.data(), a.size()), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  auto writer = [&](const std::vector<uint8_t>& image) {
    for (int i = 0; i < 300; ++i)
      if (pc_persist_atomic_flush(path.c_str(), image.data(), image.size()) != 0) ++bad;
  };
  std::thread reader([&] {
    while (!stop) {
      const std::vector<uint8_t> seen = read_file(path);
      // The reader accepts one complete image or the other; a short or mixed one matches neither.
      if (seen != a && seen != b) ++bad;
    }
  });
  std::thread w1(writer, std::cref(a)), w2(writer, std::cref(b));
  w1.join();
  w2.join();
  // Set only after both writers have finished, so the reader overlaps all of their writes.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(names_in(d.dir / "saves"), std::vector<std::string>{"eeprom.bin"});
}

TEST(PcPersistEeprom, UnwritableDataFolderStaysUsableInMemory) {
  SaveDir d;
  // A plain file where the parent folder should be makes creation fail even for a user with full
  // rights.
  write_file((d.dir / "blocker").string(), {0});
  const std::string eep = (d.dir / "blocker" / "eeprom.bin").string();  // parent is a file
  setenv("QAVO_EEPROM_PATH", eep.c_str(), 1);
  ASSERT_EQ(pc_persist_eep_enabled(), 1);
  const uint8_t data[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(pc_persist_eep_write(3, data), PC_PERSIST_EEP_FLUSH_FAILED);
  pc_persist_reset_busy();
  uint8_t back[8];
  // The write reported a failed flush, yet the block reads back from memory.
  ASSERT_EQ(pc_persist_eep_read(3, back), 0);
  EXPECT_EQ(back[0], 7);
}

TEST(PcPersistPak, AddressChecksAndWriteThrough) {
  SaveDir d;
  setenv("QAVO_PAK_PATH", d.pak().c_str(), 1);
  setenv("QAVO_EEPROM_PATH", "off", 1);
  ASSERT_EQ(pc_persist_pak_enabled(), 1);
  // The missing pak file is created at full size, 1024 blocks of 32 bytes.
  EXPECT_EQ(fs::file_size(d.pak()), 32768u);

  std::vector<uint8_t> data = pattern(32, 40);
  ASSERT_EQ(pc_persist_pak_write(pak_address(1023), data.data()), 1);
  uint8_t back[32] = {};
  ASSERT_EQ(pc_persist_pak_read(pak_address(1023), back), 1);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 32), data);
  std::vector<uint8_t> file = read_file(d.pak());
  // Block 1023 is the last one, so it fills the final 32 bytes of the file.
  EXPECT_EQ(std::vector<uint8_t>(file.end() - 32, file.end()), data);

  uint8_t untouched[32];
  std::fill(untouched, untouched + 32, 0x5A);
  // Flipping bit 0 spoils the CRC and leaves the block number at 1023, so only the CRC check can
  // refuse it.
  const uint16_t bad_crc = static_cast<uint16_t>(pak_address(1023) ^ 1);
  EXPECT_EQ(pc_persist_pak_read(bad_crc, untouched), 0);
  EXPECT_EQ(untouched[0], 0x5A) << "a refused read copies nothing";
  EXPECT_EQ(pc_persist_pak_write(bad_crc, data.data()), 0);
  // The CRC is right here, so the refusal comes from the block number, which does not wrap to 0.
  EXPECT_EQ(pc_persist_pak_read(pak_address(1024), untouched), 0) << "block 1024 lies past the pak";
}

TEST(PcPersistPak, WrongSizedImageDisablesAndIsKept) {
  SaveDir d;
  std::vector<uint8_t> stub = pattern(1000, 2);
  write_file(d.pak(), stub);
  setenv("QAVO_PAK_PATH", d.pak().c_str(), 1);
  EXPECT_EQ(pc_persist_pak_enabled(), 0);
  uint8_t block[32];
  // The address is valid, so the 0 comes from the disabled device.
  EXPECT_EQ(pc_persist_pak_read(pak_address(0), block), 0);
  EXPECT_EQ(read_file(d.pak()), stub);
}

TEST(PcPersistPaths, DefaultFolderOrder) {
  struct { const char* xdg; const char* lad; const char* profile; const char* home; const char* want; } cases[] = {
      {"/x", "/l", "/p", "/h", "/x/qavo_pc_port"},
      {"", "/l", "/p", "/h", "/l/qavo_pc_port"},
      {nullptr, nullptr, "/p", "/h", "/p/.local/share/qavo_pc_port"},
      {nullptr, nullptr, nullptr, "/h", "/h/.local/share/qavo_pc_port"},
      {nullptr, nullptr, nullptr, nullptr, "./.local/share/qavo_pc_port"},
  };
  // A null entry unsets the variable, while "" sets it to empty. The second case shows that an
  // empty XDG_DATA_HOME is passed over like an unset one.
  auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
  for (const auto& c : cases) {
    // All four variables are put in place for every case, so nothing carries over from the case
    // before.
    put("XDG_DATA_HOME", c.xdg);
    put("LOCALAPPDATA", c.lad);
    put("USERPROFILE", c.profile);
    put("HOME", c.home);
    char buf[600];
    pc_persist_default_data_dir(buf, sizeof buf);
    EXPECT_STREQ(buf, c.want);
  }
}
