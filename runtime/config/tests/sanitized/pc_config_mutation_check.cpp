// Thousands of damaged copies of a settings file, read through the reader the
// programs use, under the address and undefined-behaviour sanitizers: nothing
// may crash or read outside its buffers, and every value read is in its
// range. Seeded, so a failure repeats.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "pc_config_file.h"

namespace fs = std::filesystem;

namespace {

// Applies one to four random edits in place. Each picks its position from the text as the previous
// edit left it, and the loop stops once the text is empty, since rng() % 0 would be undefined.
void mutate(std::string& text, std::mt19937& rng) {
  // Fragments that matter to a line parser: separators, line ends, comment signs, key beginnings,
  // and numbers too large for their type. -2147483649 is one below the 32-bit minimum, and the
  // twenty nines do not fit in 64 bits.
  static const char* const pieces[] = {"=", "\n", "\r\n", "#", ";", " \t", "key_", "pad_", "rom_path=",
                                       "widescreen=", "-2147483649", "99999999999999999999", "\xff\xfe"};
  const int edits = 1 + int(rng() % 4);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const size_t at = rng() % text.size();
    switch (rng() % 6) {
      // Flips one bit, so a digit can turn into another: '1' (0x31) with bit 3 flipped is '9'
      // (0x39).
      case 0: text[at] = char(text[at] ^ char(1u << (rng() % 8))); break;
      case 1: text[at] = char(rng()); break;
      case 2: text.insert(at, pieces[rng() % std::size(pieces)]); break;
      // Cuts the file short at any byte; a cut at 0 leaves an empty file and ends the edits.
      case 3: text.resize(at); break;
      // Inserts a run of up to 2999 equal characters, which makes overlong keys, values or blank
      // stretches. The counted string keeps NUL bytes too.
      case 4: text.insert(at, std::string(size_t(rng() % 3000), char("x=\n\0"[rng() % 4]))); break;
      case 5: text.erase(at, size_t(rng() % 64)); break;
    }
  }
}

// Searches only inside the field, so a missing terminator is reported instead of being read past.
bool terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

TEST(ConfigMutation, DamagedSettingsFilesNeverCrashAndStayInRange) {
  const fs::path dir = fs::temp_directory_path() / ("pc_config_mutation_" + std::to_string(getpid()));
  fs::create_directories(dir);
  PcConfig base;
  pc_config_set_defaults(&base);
  base.window_width = 1280;
  base.window_height = 720;
  std::snprintf(base.rom_path, sizeof base.rom_path, "/roms/Tollvane (USA).z64");
  std::snprintf(base.eeprom_path, sizeof base.eeprom_path, "/saves/eeprom.bin");
  const std::string original = pc_config_format(&base);
  const std::string path = (dir / "qavo_pc.cfg").string();
  std::mt19937 rng(20261227);
  int read = 0;
  testing::internal::CaptureStderr();  // refused path values say so
  for (int i = 0; i < 3000; ++i) {
    // Every round damages a new copy, so edits never pile up beyond four.
    std::string text = original;
    mutate(text, rng);
    // Binary mode and the explicit length put the damaged bytes on disk unchanged, embedded NULs
    // included.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    PcConfig c;
    // Defaults come first, so a setting whose line was destroyed still has a defined value for the
    // range checks.
    pc_config_set_defaults(&c);
    if (pc_config_load_file(&c, path.c_str()) == 1) ++read;
    ASSERT_TRUE(c.window_width >= 0 && c.window_width <= 16384) << text;
    ASSERT_TRUE(c.widescreen >= 0 && c.widescreen <= 2) << text;
    ASSERT_TRUE(c.ram_mb == 4 || c.ram_mb == 8) << text;
    ASSERT_TRUE(c.audio_volume >= 0 && c.audio_volume <= 150) << text;
    ASSERT_TRUE(c.state_slot >= 0 && c.state_slot <= 9) << text;
    ASSERT_TRUE(c.physics_fps == 30 || c.physics_fps == 60) << text;
    ASSERT_TRUE(c.max_fps >= 30 && c.max_fps <= 120) << text;
    ASSERT_TRUE(terminated(c.rom_path, sizeof c.rom_path) && terminated(c.eeprom_path, sizeof c.eeprom_path) &&
                terminated(c.pak_path, sizeof c.pak_path) && terminated(c.path, sizeof c.path));
    // Whatever was read saves and reads back to the same settings.
    f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string saved = pc_config_format(&c);
    std::fwrite(saved.data(), 1, saved.size(), f);
    std::fclose(f);
    PcConfig back;
    pc_config_set_defaults(&back);
    ASSERT_EQ(pc_config_load_file(&back, path.c_str()), 1);
    // Compares the formatted texts, not the structs, whose padding and bytes after a terminator
    // may differ without meaning anything.
    ASSERT_EQ(pc_config_format(&back), saved) << text;
  }
  testing::internal::GetCapturedStderr();
  fs::remove_all(dir);
  // Damage may cost single settings but never the load itself: even an emptied file has to return
  // 1.
  EXPECT_EQ(read, 3000);
}

}  // namespace
