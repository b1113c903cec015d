// Reading, formatting and saving the settings file, on records of the test's own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "boot_spawn.h"
#include "pc_config.h"
#include "pc_config_file.h"

namespace fs = std::filesystem;
using boot_test::make_temp_dir;
using boot_test::read_text;
using boot_test::write_text;

namespace {

// Reads an integer field of the record by its file key.
int field(const PcConfig& c, const std::string& key) {
  // Pairs a file key with a pointer to member, so the lookup below reads the field out of any
  // record with c.*member. An integer setting missing from this table ends at the failure below,
  // even if the loader knows it.
  static const std::pair<const char*, int PcConfig::*> ints[] = {
      {"window_width", &PcConfig::window_width}, {"window_height", &PcConfig::window_height},
      {"fullscreen", &PcConfig::fullscreen},     {"widescreen", &PcConfig::widescreen},
      {"ram_mb", &PcConfig::ram_mb},             {"audio_volume", &PcConfig::audio_volume},
      {"audio_mute", &PcConfig::audio_mute},     {"saves_enabled", &PcConfig::saves_enabled},
      {"verbose", &PcConfig::verbose},           {"show_stats", &PcConfig::show_stats},
      {"device_mode", &PcConfig::device_mode},   {"state_slot", &PcConfig::state_slot},
      {"physics_fps", &PcConfig::physics_fps},   {"max_fps", &PcConfig::max_fps},
  };
  for (const auto& [name, member] : ints)
    if (key == name) return c.*member;
  // A binding's key is its prefix plus the shared name, so one index serves both arrays: "key_cu"
  // and "pad_cu" read the same slot of key_bind and pad_bind.
  for (int i = 0; i < PC_CONFIG_BIND_COUNT; ++i) {
    if (key == std::string("key_") + kBindNames[i]) return c.key_bind[i];
    if (key == std::string("pad_") + kBindNames[i]) return c.pad_bind[i];
  }
  // ADD_FAILURE marks the test failed but lets it go on, so a misspelt key in a table is reported
  // by name. No case here expects INT_MIN, so the caller's comparison fails as well.
  ADD_FAILURE() << "no field " << key;
  return INT_MIN;
}

// MissingFileOrFolderChangesNothing compares two of these records byte by byte, so it relies on
// pc_config_set_defaults giving the same bytes on each call.
PcConfig defaults() {
  PcConfig c;
  pc_config_set_defaults(&c);
  return c;
}

// Writes the text to a fixed name in the folder, replacing the file of an earlier call, and loads
// it over fresh defaults. A key the text leaves out therefore keeps its default. The checks are
// EXPECT because ASSERT needs a function that returns void.
PcConfig load_text(const fs::path& dir, const std::string& text) {
  fs::path p = dir / "qavo_pc.cfg";
  write_text(p, text);
  PcConfig c = defaults();
  EXPECT_EQ(pc_config_load_file(&c, p.c_str()), 1);
  EXPECT_EQ(c.loaded, 1);
  // The load also records where it read from, and that is the path a later save writes to.
  EXPECT_STREQ(c.path, p.c_str());
  return c;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order; sorted names can be compared with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test an empty folder of its own, so a test can list it to prove that no stray file
// was left.
class PcConfigFile : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test builds its paths from an empty
  // folder name.
  void SetUp() override { dir_ = make_temp_dir("cfg"); ASSERT_FALSE(dir_.empty()); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

// Values are looked up by name, so the test ties the order of kBindNames to the order of the
// default arrays: moving an entry in just one of them shifts the values seen here.
TEST_F(PcConfigFile, DefaultsAndBindingOrder) {
  PcConfig c = defaults();
  const std::vector<std::pair<std::string, int>> expect = {
      {"window_width", 0}, {"fullscreen", 0}, {"widescreen", 0}, {"ram_mb", 8}, {"audio_volume", 100},
      {"show_stats", 1}, {"state_slot", 0}, {"physics_fps", 60}, {"max_fps", 120},
      {"key_a", 44}, {"key_b", 14}, {"key_z", 225}, {"key_start", 40}, {"key_l", 20}, {"key_r", 8},
      {"key_dup", 82}, {"key_ddown", 81}, {"key_dleft", 80}, {"key_dright", 79},
      {"key_cu", 51}, {"key_cd", 55}, {"key_cl", 54}, {"key_cr", 56},
      {"pad_a", 0}, {"pad_b", 1}, {"pad_z", 3}, {"pad_start", 6}, {"pad_l", 9}, {"pad_r", 10},
      {"pad_dup", 11}, {"pad_ddown", 12}, {"pad_dleft", 13}, {"pad_dright", 14},
      {"pad_cu", 102}, {"pad_cd", 103}, {"pad_cl", 104}, {"pad_cr", 105},
  };
  for (const auto& [key, value] : expect) EXPECT_EQ(field(c, key), value) << key;
  // Fresh defaults belong to no file: the path is empty, and a save of such a record is refused
  // until one is set.
  EXPECT_EQ(c.path[0], '\0');
  EXPECT_EQ(c.loaded, 0);
}

// Each case lists only the fields it is about; a listed field whose key is not accepted from the
// text must still hold its default.
TEST_F(PcConfigFile, TextsToFields) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, int>> expect;
  };
  // Out-of-range numbers go to the nearest bound: max_fps 10 gives 30 and 500 gives 120. Switches
  // turn any non-zero value into 1, so verbose=-2 reads as 1. In the migration cases the presence
  // of a D-pad key decides, not its value: pad_dup=11 is already the default, yet it keeps the old
  // C button numbers 11 to 14.
  const std::vector<Case> cases = {
      {"clamps low and high",
       "widescreen=7\nram_mb=6\nmax_fps=10\naudio_volume=-5\nwindow_width=-3\nfullscreen=5\nstate_slot=12\n",
       {{"widescreen", 2}, {"ram_mb", 4}, {"max_fps", 30}, {"audio_volume", 0}, {"window_width", 0},
        {"fullscreen", 1}, {"state_slot", 9}}},
      {"window sizes clamped to 0..16384", "window_width=99999999999\nwindow_height=16385\n",
       {{"window_width", 16384}, {"window_height", 16384}}},
      {"window sizes up to the limit kept", "window_width=16384\nwindow_height=1080\n",
       {{"window_width", 16384}, {"window_height", 1080}}},
      {"clamps other side",
       "widescreen=-1\nram_mb=8\nmax_fps=500\naudio_volume=151\nstate_slot=-4\nphysics_fps=30\nverbose=-2\n",
       {{"widescreen", 0}, {"ram_mb", 8}, {"max_fps", 120}, {"audio_volume", 150}, {"state_slot", 0},
        {"physics_fps", 30}, {"verbose", 1}}},
      {"physics above 30 is 60", "physics_fps=31\nshow_stats=0\n", {{"physics_fps", 60}, {"show_stats", 0}}},
      {"spaces tabs and CR around key, equals and value",
       "  key_a  =  22  \r\n\tmax_fps\t=\t90\t\r\n", {{"key_a", 22}, {"max_fps", 90}}},
      {"keys are case-sensitive", "key_A=99\nKEY_b=98\nWidescreen=2\n",
       {{"key_a", 44}, {"key_b", 14}, {"widescreen", 0}}},
      {"comments, lines without '=' and an empty key",
       "# widescreen=2\n; ram_mb=4\nwidescreen\n=5\n\n   \n", {{"widescreen", 0}, {"ram_mb", 8}}},
      {"unknown keys", "bogus=1\nkey_bogus=3\npad_=4\nkey_=5\n", {{"key_a", 44}, {"pad_a", 0}}},
      {"repeated key takes the last value", "max_fps=60\nmax_fps=90\n", {{"max_fps", 90}}},
      {"integer text: leading digits, sign, garbage, overflow",
       "window_width=12abc\nwindow_height=abc\naudio_volume=+40\nkey_a=99999999999\nkey_b=-7\n",
       {{"window_width", 12}, {"window_height", 0}, {"audio_volume", 40}, {"key_a", INT_MAX}, {"key_b", -7}}},
      {"bindings taken as is", "pad_a=100\npad_r=-1\nkey_cr=4\n", {{"pad_a", 100}, {"pad_r", -1}, {"key_cr", 4}}},
      {"old file migrates C buttons to the right stick",
       "pad_cu=11\npad_cd=12\npad_cl=13\npad_cr=14\n",
       {{"pad_cu", 102}, {"pad_cd", 103}, {"pad_cl", 104}, {"pad_cr", 105}}},
      {"a D-pad key stops the migration",
       "pad_cu=11\npad_cd=12\npad_cl=13\npad_cr=14\npad_dup=11\n",
       {{"pad_cu", 11}, {"pad_cd", 12}, {"pad_cl", 13}, {"pad_cr", 14}, {"pad_dup", 11}}},
      {"partial old layout is not migrated", "pad_cu=11\npad_cd=12\n",
       {{"pad_cu", 11}, {"pad_cd", 12}, {"pad_cl", 104}, {"pad_cr", 105}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is built anew for each case, so no value carries over from the one before.
    PcConfig cfg = load_text(dir_, c.text);
    for (const auto& [key, value] : c.expect) EXPECT_EQ(field(cfg, key), value) << key;
  }
}

// A path cut to its field would name another file: one that does not fit
// is refused, with a line, and the record says so.
TEST_F(PcConfigFile, PathValuesThatDoNotFitAreRefusedNotCut) {
  // 511 characters plus the ending NUL are the most a path may take; the two strings sit on either
  // side of that limit.
  const std::string fits(511, 'f'), too_long(512, 'p');
  testing::internal::CaptureStderr();
  PcConfig c = load_text(dir_, "rom_path=" + too_long + "\neeprom_path=" + too_long + "\npak_path=" + fits +
                                   "\n");
  // The whole output is compared below, so the path that fits must add no line, and the refusals
  // must come in the order of the file.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(c.rom_path, "");
  EXPECT_STREQ(c.eeprom_path, "");
  EXPECT_EQ(std::string(c.pak_path), fits);
  EXPECT_EQ(c.rom_path_refused, 1);
  EXPECT_EQ(c.eeprom_path_refused, 1);
  EXPECT_EQ(c.pak_path_refused, 0);
  EXPECT_EQ(err,
            "[pc_config] rom_path longer than 511 characters: refused\n"
            "[pc_config] eeprom_path longer than 511 characters: refused\n");
  // A later line of the same key that fits takes its place, as any repeated key does.
  c = load_text(dir_, "eeprom_path=" + too_long + "\neeprom_path= a=b \n");
  // Only the first "=" separates key from value, so the second stays in the path; the blanks
  // around the value are dropped.
  EXPECT_STREQ(c.eeprom_path, "a=b");
  // The first line had set the mark; the accepted one has to clear it again.
  EXPECT_EQ(c.eeprom_path_refused, 0);
}

TEST_F(PcConfigFile, BinaryAndOverLongLinesNeverBecomeSettings) {
  std::string text;
  // The explicit length of 16 (9 for "rom_path=", 7 for the value) keeps the bytes after the NUL
  // in the string; without it the text would stop at "ab". The loader ends the value at that NUL.
  text += std::string("rom_path=ab\0cd\xff\xfe", 16) + "\n";
  text += std::string("\x01\x02\xff\x00\x7f", 5) + "\n";  // binary noise without '='
  // The tail of a line longer than the line limit is not a line of its own.
  text += std::string(1100, 'x') + "widescreen=2\n";
  text += "pak_path=" + std::string(3000, 'q') + "\n";
  text += "max_fps=90";  // last line without a line feed
  PcConfig c = load_text(dir_, text);
  EXPECT_STREQ(c.rom_path, "ab");
  EXPECT_EQ(c.widescreen, 0);
  EXPECT_STREQ(c.pak_path, "");
  // A path on an over-long line is still reported as refused, not silently dropped.
  EXPECT_EQ(c.pak_path_refused, 1);
  EXPECT_EQ(c.max_fps, 90);
}

TEST_F(PcConfigFile, MissingFileOrFolderChangesNothing) {
  PcConfig c = defaults();
  EXPECT_EQ(pc_config_load_file(&c, (dir_ / "absent.cfg").c_str()), 0);
  // The folder itself serves as the path: it exists, but is no regular file.
  EXPECT_EQ(pc_config_load_file(&c, dir_.c_str()), 0);
  PcConfig d = defaults();
  // Compares whole records, so a failed load may not even fill in path or loaded.
  EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0);
}

// A file that is there but cannot be read gives the defaults with a line
// that says why; a missing file is no news and says nothing.
TEST_F(PcConfigFile, UnreadableFilesAreNamedWithTheirReason) {
  const fs::path huge = dir_ / "huge.cfg";
  write_text(huge, "max_fps=40\n");
  // 4ll, because 4 << 30 does not fit in a 32-bit int.
  ASSERT_EQ(truncate(huge.c_str(), 4ll << 30), 0);  // sparse: costs no disk, would stall start-up
  const fs::path largest = dir_ / "largest.cfg";
  write_text(largest, "max_fps=40\n");
  // 1 << 20 is 1048576, exactly the size named in the refusal line, so this file must still load.
  // The NULs after its one setting must neither become a setting nor cause a message.
  ASSERT_EQ(truncate(largest.c_str(), 1 << 20), 0);  // the largest read: padded with NULs
  struct Case {
    const char* what;
    std::string path;
    int loaded;
    std::string line;
  };
  // On Linux /proc/self/mem opens as a regular file of size 0, so it passes checks of type and
  // size; the read at offset 0 then fails, as nothing is mapped at that address.
  const Case cases[] = {
      {"past the size of any settings file", huge.string(), 0,
       "[pc_config] cannot read " + huge.string() + " (larger than 1048576 bytes); using defaults\n"},
      {"a read that fails", "/proc/self/mem", 0,
       "[pc_config] cannot read /proc/self/mem (Input/output error); using defaults\n"},
      {"a folder", dir_.string(), 0, "[pc_config] cannot read " + dir_.string() + " (not a regular file); using defaults\n"},
      {"missing", (dir_ / "absent.cfg").string(), 0, ""},
      {"at the limit", largest.string(), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PcConfig cfg = defaults();
    testing::internal::CaptureStderr();
    EXPECT_EQ(pc_config_load_file(&cfg, c.path.c_str()), c.loaded);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    // 40 comes from the two files written above, 120 is the default; a refused file must not leave
    // part of its settings behind.
    EXPECT_EQ(cfg.max_fps, c.loaded ? 40 : 120);
  }
}

TEST_F(PcConfigFile, FormatIsExact) {
  PcConfig c = defaults();
  c.window_width = 1280;
  c.window_height = 720;
  c.widescreen = 2;
  c.state_slot = 12;     // written clamped
  c.physics_fps = 45;    // written as 60
  c.max_fps = 10;        // written clamped
  std::strcpy(c.rom_path, "/roms/game.z64");
  // Pins the order of the keys and both heading lines. The eeprom and pak paths are empty in this
  // record and get no line at all.
  const std::string expect =
      "# qavo_pc.cfg \xE2\x80\x94 pc_port user config (ws5Pack)\n"
      "# precedence: env > this file > built-in defaults\n"
      "window_width=1280\nwindow_height=720\nfullscreen=0\nwidescreen=2\nram_mb=8\naudio_volume=100\n"
      "audio_mute=0\nsaves_enabled=0\nverbose=0\nshow_stats=1\ndevice_mode=0\nstate_slot=9\n"
      "physics_fps=60\nmax_fps=30\n"
      "rom_path=/roms/game.z64\n"
      "key_a=44\nkey_b=14\nkey_z=225\nkey_start=40\nkey_l=20\nkey_r=8\nkey_dup=82\nkey_ddown=81\n"
      "key_dleft=80\nkey_dright=79\nkey_cu=51\nkey_cd=55\nkey_cl=54\nkey_cr=56\n"
      "pad_a=0\npad_b=1\npad_z=3\npad_start=6\npad_l=9\npad_r=10\npad_dup=11\npad_ddown=12\n"
      "pad_dleft=13\npad_dright=14\npad_cu=102\npad_cd=103\npad_cl=104\npad_cr=105\n";
  EXPECT_EQ(pc_config_format(&c), expect);
  // The size counts bytes: the dash in the heading takes three in UTF-8, so its 46 characters make
  // 48 bytes.
  EXPECT_EQ(std::string("# qavo_pc.cfg \xE2\x80\x94 pc_port user config (ws5Pack)\n").size(), 48u);
}

TEST_F(PcConfigFile, SaveThenReloadGivesTheSameRecord) {
  PcConfig c = defaults();
  c.fullscreen = 1;
  c.widescreen = 1;
  c.ram_mb = 4;
  c.audio_volume = 55;
  c.saves_enabled = 1;
  c.physics_fps = 30;
  c.max_fps = 90;
  std::strcpy(c.eeprom_path, "saves/eeprom.bin");
  std::strcpy(c.pak_path, "saves/pak with spaces.mpk");
  // Each binding gets a number of its own, keys from 100 and pad from 20, so two slots swapped on
  // the way to the file or back would show.
  for (int i = 0; i < PC_CONFIG_BIND_COUNT; ++i) c.key_bind[i] = 100 + i, c.pad_bind[i] = 20 + i;
  fs::path p = dir_ / "qavo_pc.cfg";
  std::strcpy(c.path, p.c_str());
  ASSERT_EQ(pc_config_write_file(&c), 0);
  EXPECT_EQ(read_text(p), pc_config_format(&c));
  // The temporary file of the save must be gone once it has succeeded.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"qavo_pc.cfg"});

  PcConfig back = defaults();
  ASSERT_EQ(pc_config_load_file(&back, p.c_str()), 1);
  // Compares only the bytes in front of path. A setting declared after path would not be covered
  // here.
  EXPECT_EQ(std::memcmp(&back, &c, offsetof(PcConfig, path)), 0);
  // Saving again over the existing file replaces it.
  c.audio_volume = 77;
  ASSERT_EQ(pc_config_write_file(&c), 0);
  EXPECT_NE(read_text(p).find("audio_volume=77\n"), std::string::npos);
}

TEST_F(PcConfigFile, SaveRefusedWhenDisabledOrWithoutPath) {
  PcConfig c = defaults();
  EXPECT_EQ(pc_config_write_file(&c), -1);
  // With a usable path set, only the disabled mark is left to refuse the second save.
  std::strcpy(c.path, (dir_ / "qavo_pc.cfg").c_str());
  c.disabled = 1;
  EXPECT_EQ(pc_config_write_file(&c), -1);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// A save that fails at any step leaves the previous file as it was and no
// temporary file behind.
TEST_F(PcConfigFile, FailedSaveKeepsTheOldFile) {
  // Differs from what the record would write (max_fps=120), so a replaced file cannot pass for the
  // old one.
  const std::string old_text = "max_fps=60\n";
  PcConfig c = defaults();
  fs::path p = dir_ / "qavo_pc.cfg";
  std::strcpy(c.path, p.c_str());
  // Only the start of the temporary name is checked, as the part after ".tmp." is not fixed.
  const std::string tmp_prefix = p.string() + ".tmp.";

  // Writing fails part-way: a file-size limit below the text (which holds
  // even for a user who may write anywhere).
  write_text(p, old_text);
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit return an error
  // instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // 100 bytes hold the two heading lines (48 + 50) and two letters of the first setting, so the
  // write stops inside the text. Only the soft limit is lowered: the hard one stays, which allows
  // raising it again.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  // EXPECT rather than ASSERT, so that a wrong result still reaches the line that restores the
  // limit.
  EXPECT_EQ(pc_config_write_file(&c), -1);
  std::string err = testing::internal::GetCapturedStderr();
  // The limit covers every file this process writes, so it is lifted before the checks and the
  // later steps.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(err.rfind("[pc_config] save write " + tmp_prefix, 0), 0u) << err;
  EXPECT_EQ(read_text(p), old_text);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"qavo_pc.cfg"});

  // The temporary file cannot be created: the folder is not there.
  fs::path lost = dir_ / "gone" / "qavo_pc.cfg";
  std::strcpy(c.path, lost.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(pc_config_write_file(&c), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[pc_config] save open " + lost.string() + ".tmp.", 0), 0u) << err;
  EXPECT_NE(err.find(": No such file or directory\n"), std::string::npos) << err;

  // The replace fails: the target is a folder that is not empty.
  fs::path dir_target = dir_ / "target.cfg";
  fs::create_directories(dir_target / "inside");
  // A file cannot be renamed over a folder. The temporary file does get created here, beside the
  // target, so this step also tests its removal after a failed replace.
  std::strcpy(c.path, dir_target.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(pc_config_write_file(&c), -1);
  err = testing::internal::GetCapturedStderr();
  // The message uses the Windows call names on this platform too; the text is matched as printed.
  EXPECT_EQ(err.rfind("[pc_config] save MoveFileExA " + dir_target.string() + ".tmp.", 0), 0u) << err;
  EXPECT_NE(err.find(": GetLastError="), std::string::npos) << err;
  EXPECT_TRUE(fs::is_directory(dir_target / "inside"));
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"qavo_pc.cfg", "target.cfg"}));
}

// Another program saving the same file at the same time has its own
// temporary file: ours never touches it, and a linked settings file stays a link.
TEST_F(PcConfigFile, SaveLeavesOtherWritersAloneAndWritesThroughALink) {
  fs::create_directory(dir_ / "dotfiles");
  const fs::path real = dir_ / "dotfiles" / "qavo_pc.cfg";
  write_text(real, "max_fps=60\n");
  const fs::path link = dir_ / "qavo_pc.cfg";
  // The relative target is resolved from the link's own folder, not from the working directory.
  fs::create_symlink("dotfiles/qavo_pc.cfg", link);
  // What a second game would have in progress under the old fixed name.
  write_text(real.string() + ".tmp", "half of another save");
  PcConfig c = defaults();
  std::strcpy(c.path, link.c_str());
  testing::internal::CaptureStderr();
  ASSERT_EQ(pc_config_write_file(&c), 0);
  testing::internal::GetCapturedStderr();
  // Renaming over the link's path would turn the link into a plain file and leave the real one
  // old. This check and the next together show that the save follows the link first.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(real), pc_config_format(&c));
  EXPECT_EQ(read_text(real.string() + ".tmp"), "half of another save");
  EXPECT_EQ(names_in(dir_ / "dotfiles"), (std::vector<std::string>{"qavo_pc.cfg", "qavo_pc.cfg.tmp"}));
}

// Both threads save to one path, so each save needs a temporary file of its own: with a shared
// name, one thread's replace would take the file away and the other's would fail.
TEST_F(PcConfigFile, ConcurrentSavesAllSucceed) {
  PcConfig c = defaults();
  fs::path p = dir_ / "qavo_pc.cfg";
  std::strcpy(c.path, p.c_str());
  testing::internal::CaptureStderr();
  // One counter per thread, added up only after the joins, so no locking is needed.
  int failures[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        if (pc_config_write_file(&c) != 0) ++failures[t];
    });
  for (auto& th : threads) th.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures[0] + failures[1], 0);
  // Both threads write the same record, so the result is the same whichever replace comes last.
  EXPECT_EQ(read_text(p), pc_config_format(&c));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"qavo_pc.cfg"});
}
