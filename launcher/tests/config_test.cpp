/*
 * Checks how the launcher's settings file is located, parsed and saved, using real files in
 * temporary folders. Input that cannot be used falls back to the defaults (empty rom_path,
 * last_mode pc_port, close_on_launch true), so the tests write values that differ from these.
 * Saving is judged by what is left on disk: one whole file, old or new, and no temporary file
 * beside it. Two tests fork a second process to act as a launcher that dies midway or saves at the
 * same moment. Tests that go through config_path set XDG_CONFIG_HOME and HOME first, as these
 * choose the path.
 */
#include "launcher_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/launcher_test_support.h"

namespace {

TEST(LauncherConfig, MissingFileGivesDefaults) {
  TempDir dir;
  LauncherConfig c = load_config_from(dir / "none.cfg");
  EXPECT_EQ(c.rom_path, "");
  EXPECT_EQ(c.last_mode, "pc_port");
  EXPECT_TRUE(c.close_on_launch);
}

TEST(LauncherConfig, ParsesLinesAsTheFileGivesThem) {
  // Keys and values are trimmed, and keys are matched with their case. A line splits at its first
  // '=', so "/x=y.z64" stays whole, and the last of two equal keys wins. Only the exact value 0
  // turns close_on_launch off: "00", "no", "false" and an empty value leave it on.
  struct {
    const char* text;
    const char* rom_path;
    const char* last_mode;
    bool close_on_launch;
  } cases[] = {
      {"close_on_launch=0\n", "", "pc_port", false},
      {"close_on_launch= 0 \n", "", "pc_port", false},
      {"close_on_launch=false\n", "", "pc_port", true},
      {"close_on_launch=no\n", "", "pc_port", true},
      {"close_on_launch=00\n", "", "pc_port", true},
      {"close_on_launch=\n", "", "pc_port", true},
      {"rom_path = /roms/game.z64\n", "/roms/game.z64", "pc_port", true},
      {"rom_path=/roms/a b.z64   \t\n", "/roms/a b.z64", "pc_port", true},
      {"ROM_PATH=/upper.z64\n", "", "pc_port", true},
      {"rom_path=/a.z64\r\nlast_mode=other\r\nclose_on_launch=0\r\n", "/a.z64", "other", false},
      {"rom_path=/first.z64\nrom_path=/second.z64\n", "/second.z64", "pc_port", true},
      {"no equals sign here\nrom_path=/x=y.z64\n", "/x=y.z64", "pc_port", true},
      {"rom_path=/last-line-without-break.z64", "/last-line-without-break.z64", "pc_port", true},
      {"# comment\nunknown=1\n", "", "pc_port", true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_text_file(dir / "launcher.cfg", c.text);
    LauncherConfig got = load_config_from(dir / "launcher.cfg");
    EXPECT_EQ(got.rom_path, c.rom_path) << c.text;
    EXPECT_EQ(got.last_mode, c.last_mode) << c.text;
    EXPECT_EQ(got.close_on_launch, c.close_on_launch) << c.text;
  }
}

TEST(LauncherConfig, SurvivesBinaryBytesAndLongLines) {
  TempDir dir;
  // The length is given because the text starts with a zero byte, where a C string would end at
  // once.
  std::string text("\x00\xff\xfe=\x01\n", 6);
  text += "junk=" + std::string(100 * 1024, 'x') + "\n";
  // A fixed line buffer would cut this value short. The setting on the line after it shows that
  // parsing goes on behind the long lines.
  text += "rom_path=" + std::string(100 * 1024, 'r') + "\n";
  text += std::string("close_on_launch=0\n");
  write_text_file(dir / "launcher.cfg", text);
  LauncherConfig got = load_config_from(dir / "launcher.cfg");
  EXPECT_EQ(got.rom_path, std::string(100 * 1024, 'r'));
  EXPECT_FALSE(got.close_on_launch);
}

// Only a regular file of a settings file's size is read: a FIFO in its
// place would block the launcher before its window opens, a huge file fill
// the memory. Either gives the defaults, as a missing file does.
TEST(LauncherConfig, OnlyASettingsSizedRegularFileIsRead) {
  alarm(20);  // an open that blocks ends the test program instead of hanging it
  TempDir dir;
  const std::string settings = "rom_path=/roms/game.z64\nclose_on_launch=0\n";
  // The settings take 42 bytes, so 1048534 line breaks fill the file to exactly 1 MiB, and one
  // more takes past.cfg over the limit. Blank lines set nothing, so only the size differs.
  write_text_file(dir / "largest.cfg", settings + std::string((1 << 20) - settings.size(), '\n'));
  write_text_file(dir / "past.cfg", settings + std::string((1 << 20) - settings.size() + 1, '\n'));
  ASSERT_EQ(mkfifo((dir / "fifo.cfg").c_str(), 0600), 0);
  struct {
    const char* name;
    bool read;
  } cases[] = {{"largest.cfg", true}, {"past.cfg", false}, {"fifo.cfg", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherConfig got = load_config_from(dir / c.name);
    EXPECT_EQ(got.rom_path, c.read ? "/roms/game.z64" : "");
    // The file says 0 and the default is true, so this field too shows whether the file was read.
    EXPECT_EQ(got.close_on_launch, !c.read);
  }
  // Cancels the alarm, which would otherwise end the program during a later test.
  alarm(0);
}

TEST(LauncherConfig, TrimKeepsOtherWhitespace) {
  // Only space, tab, CR and LF are cut. Vertical tab, form feed and the UTF-8 no-break space stay,
  // since they may belong to a path.
  EXPECT_EQ(trim_whitespace(" \t\r\n a b \r\n"), "a b");
  EXPECT_EQ(trim_whitespace("\va\f"), "\va\f");
  EXPECT_EQ(trim_whitespace("\xC2\xA0x"), "\xC2\xA0x");
  EXPECT_EQ(trim_whitespace("   "), "");
}

TEST(LauncherConfig, PathFollowsXdgConfigThenHomeThenWorkingFolder) {
  // XDG_CONFIG_HOME counts only as an absolute path: empty or relative, it gives way to HOME. An
  // empty HOME counts as unset, which leaves the bare file name in the working folder.
  struct {
    const char* xdg;
    const char* home;
    const char* want;
  } cases[] = {
      {"/xdg", "/home/u", "/xdg/dovlaunch/launcher.cfg"},
      {nullptr, "/home/u", "/home/u/.config/dovlaunch/launcher.cfg"},
      {"", "/home/u", "/home/u/.config/dovlaunch/launcher.cfg"},
      {"relative", "/home/u", "/home/u/.config/dovlaunch/launcher.cfg"},
      {nullptr, nullptr, "launcher.cfg"},
      {"", "", "launcher.cfg"},
  };
  for (const auto& c : cases) {
    set_env("XDG_CONFIG_HOME", c.xdg);
    set_env("HOME", c.home);
    EXPECT_EQ(config_path(), c.want);
  }
}

TEST(LauncherConfig, SavesThreeLinesAndCreatesTheFolder) {
  TempDir dir;
  // The literal is split before the "e" because a hex escape takes every hex digit that follows,
  // and would read \x9Fe as one number.
  std::string folder = dir / "gr\xC3\xBC\xC3\x9F" "e";  // a folder name outside ASCII
  set_env("XDG_CONFIG_HOME", folder.c_str());
  LauncherConfig c;
  c.rom_path = "/roms/\xC3\xA9t\xC3\xA9.z64";
  c.close_on_launch = false;
  ASSERT_TRUE(save_config(c));
  EXPECT_EQ(read_text_file(folder + "/dovlaunch/launcher.cfg"),
            "rom_path=/roms/\xC3\xA9t\xC3\xA9.z64\nlast_mode=pc_port\nclose_on_launch=0\n");
  LauncherConfig back = load_config();
  EXPECT_EQ(back.rom_path, c.rom_path);
  EXPECT_FALSE(back.close_on_launch);
  for (auto& e : std::filesystem::directory_iterator(folder + "/dovlaunch"))
    EXPECT_EQ(e.path().filename(), "launcher.cfg");  // no temporary file left
}

TEST(LauncherConfig, WorkingFolderFileCreatesNoFolder) {
  TempDir dir;
  // With both variables unset the path is a bare file name and has no parent folder to create.
  set_env("XDG_CONFIG_HOME", nullptr);
  set_env("HOME", nullptr);
  std::filesystem::path old = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is put back before the temporary folder
  // is removed.
  std::filesystem::current_path(dir.path());
  LauncherConfig c;
  c.rom_path = "/r.z64";
  EXPECT_TRUE(save_config(c));
  EXPECT_EQ(load_config().rom_path, "/r.z64");
  std::filesystem::current_path(old);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "launcher.cfg");
    ++entries;
  }
  // The count is needed because the loop alone would also pass on an empty folder.
  EXPECT_EQ(entries, 1);
}

// A launcher killed while saving leaves its temporary file and the old
// settings; the next save goes through and takes the leftover away.
TEST(LauncherConfig, ASaveCutShortKeepsTheOldFileAndTheNextCleansUp) {
  TempDir dir;
  std::string path = dir / "launcher.cfg";
  LauncherConfig old;
  old.rom_path = "/old.z64";
  ASSERT_TRUE(save_config_to(path, old));
  std::string before = read_text_file(path);

  // The process dies after writing the new text but before the rename.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The name follows the pattern of a real save's temporary file and carries the child's process
    // ID.
    write_text_file(path + ".tmp." + std::to_string(getpid()) + ".0", "rom_path=/new.z64\n");
    // _exit skips destructors, so the child does not delete the temporary folder that the parent
    // still uses.
    _exit(0);
  }
  int status = 0;
  // Once the child is reaped, the process ID in the leftover's name no longer stands for a running
  // launcher.
  waitpid(pid, &status, 0);
  EXPECT_EQ(read_text_file(path), before);
  EXPECT_EQ(load_config_from(path).rom_path, "/old.z64");

  LauncherConfig next;
  next.rom_path = "/next.z64";
  ASSERT_TRUE(save_config_to(path, next));
  EXPECT_EQ(load_config_from(path).rom_path, "/next.z64");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "launcher.cfg");
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Two launchers saving at once never share a temporary file: the file
// always holds the whole settings of one of them.
TEST(LauncherConfig, TwoLaunchersSavingAtOnceLeaveOneWholeFile) {
  TempDir dir;
  const std::string path = dir / "launcher.cfg";
  // The two settings differ in both path and close_on_launch, so a file mixed from both matches
  // neither.
  LauncherConfig a, b;
  a.rom_path = "/" + std::string(3000, 'a') + ".z64";
  b.rom_path = "/" + std::string(3000, 'b') + ".z64";
  b.close_on_launch = false;
  // The file exists before the second process starts, so a load that finds none and gives defaults
  // counts as torn.
  ASSERT_TRUE(save_config_to(path, a));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int i = 0; i < 200; ++i) save_config_to(path, b);
    _exit(0);
  }
  // Failures are counted, not asserted in the loop: a fatal one would return while the child still
  // writes to the folder.
  int torn = 0;
  for (int i = 0; i < 200; ++i) {
    if (!save_config_to(path, a)) ++torn;
    const LauncherConfig seen = load_config_from(path);
    if (!(seen.rom_path == a.rom_path && seen.close_on_launch) && !(seen.rom_path == b.rom_path && !seen.close_on_launch))
      ++torn;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(torn, 0);
}

TEST(LauncherConfig, RefusesLineBreaksAndKeepsTheFile) {
  TempDir dir;
  std::string path = dir / "launcher.cfg";
  LauncherConfig old;
  old.rom_path = "/old.z64";
  ASSERT_TRUE(save_config_to(path, old));
  // Written as it stands, the first path would add a settings line of its own and turn
  // close_on_launch off at the next load. The line break at the end of the third would be trimmed
  // away, giving back another path than was saved.
  for (const char* bad : {"/a\nclose_on_launch=0", "/a\rb", "/a\r\n"}) {
    LauncherConfig c;
    c.rom_path = bad;
    EXPECT_FALSE(save_config_to(path, c));
    LauncherConfig back = load_config_from(path);
    EXPECT_EQ(back.rom_path, "/old.z64");
    EXPECT_TRUE(back.close_on_launch);
  }
}

// Where the file must go, a folder with something in it stands: the save
// fails, the folder stays and no temporary file is left beside it.
TEST(LauncherConfig, AFailedSaveLeavesWhatWasThere) {
  TempDir dir;
  const std::string blocked = dir / "launcher.cfg";
  // Something inside the folder means that even a plain remove could not clear the place for the
  // new file.
  make_dirs(blocked + "/inside");
  LauncherConfig c;
  c.rom_path = "/new.z64";
  EXPECT_FALSE(save_config_to(blocked, c));
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "launcher.cfg");
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
