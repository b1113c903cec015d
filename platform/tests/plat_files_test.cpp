#include "plat_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path dir;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "plat_files_XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string text_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PlatFiles, OnlyRegularFilesOpenAndNothingWaits) {
  TempDir t;
  put(t.dir / "file", "contents");
  ASSERT_EQ(mkfifo((t.dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(t.dir / "folder");
  fs::create_symlink(t.dir / "file", t.dir / "link");
  fs::create_symlink(t.dir / "fifo", t.dir / "fifo_link");
  struct Case {
    const char* name;
    PlatOpen want;
  } cases[] = {{"file", PlatOpen::kOk},        {"link", PlatOpen::kOk},        {"fifo", PlatOpen::kNotRegular},
               {"fifo_link", PlatOpen::kNotRegular}, {"folder", PlatOpen::kNotRegular}, {"missing", PlatOpen::kCannotOpen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* f = nullptr;
    errno = 0;
    // A FIFO without a writer would block a plain open for ever.
    EXPECT_EQ(plat_open_regular((t.dir / c.name).c_str(), 64, &f), c.want);
    if (c.want == PlatOpen::kCannotOpen) {
      EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(f != nullptr, c.want == PlatOpen::kOk);
    if (f) {
      char buf[16] = {};
      EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 8u);
      EXPECT_STREQ(buf, "contents");
      std::fclose(f);
    }
  }
  std::FILE* f = nullptr;
  EXPECT_EQ(plat_open_regular("/dev/null", 64, &f), PlatOpen::kNotRegular);
}

// A file past the limit of its kind is refused before a byte is read, and
// says how large it is; one at the limit is read whole.
TEST(PlatFiles, SizeLimitIsCheckedBeforeReading) {
  TempDir t;
  put(t.dir / "eight", "12345678");
  const fs::path huge = t.dir / "huge";
  put(huge, "");
  ASSERT_EQ(truncate(huge.c_str(), 4ll << 30), 0);  // sparse: costs no disk
  struct Case {
    const char* what;
    fs::path path;
    uint64_t limit;
    PlatOpen want;
    uint64_t size;
  } cases[] = {
      {"at the limit", t.dir / "eight", 8, PlatOpen::kOk, 8},
      {"one byte past it", t.dir / "eight", 7, PlatOpen::kTooLarge, 8},
      {"4 GiB against a settings file's limit", huge, kPlatSettingsMaxBytes, PlatOpen::kTooLarge, 4ull << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::FILE* f = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(plat_open_regular(c.path.c_str(), c.limit, &f, &size), c.want);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(f != nullptr, c.want == PlatOpen::kOk);
    if (f) std::fclose(f);
    std::string text = "stale";
    EXPECT_EQ(plat_read_regular(c.path.c_str(), c.limit, &text), c.want);
    EXPECT_EQ(text, c.want == PlatOpen::kOk ? "12345678" : "");
  }
  EXPECT_EQ(plat_open_failure_text(PlatOpen::kTooLarge, kPlatSettingsMaxBytes, 0), "larger than 1048576 bytes");
  EXPECT_EQ(plat_open_failure_text(PlatOpen::kNotRegular, 1, 0), "not a regular file");
  EXPECT_EQ(plat_open_failure_text(PlatOpen::kCannotOpen, 1, ENOENT), "No such file or directory");

  // A FIFO is refused by the whole-file read as well, without waiting.
  ASSERT_EQ(mkfifo((t.dir / "fifo").c_str(), 0600), 0);
  std::string text;
  EXPECT_EQ(plat_read_regular((t.dir / "fifo").c_str(), 64, &text), PlatOpen::kNotRegular);
}

TEST(PlatFiles, LinksResolveToTheFileTheyFinallyName) {
  TempDir t;
  fs::create_directory(t.dir / "real");
  put(t.dir / "real" / "save.bin", "x");
  fs::create_symlink("real/save.bin", t.dir / "relative");        // relative to the link's folder
  fs::create_symlink(t.dir / "relative", t.dir / "absolute");     // a chain of two
  fs::create_symlink("real/none.bin", t.dir / "dangling");        // names a file not there yet
  fs::create_symlink("loop_b", t.dir / "loop_a");
  fs::create_symlink("loop_a", t.dir / "loop_b");
  const std::string d = t.dir.string() + "/";
  EXPECT_EQ(plat_resolve_links(d + "real/save.bin"), d + "real/save.bin");
  EXPECT_EQ(plat_resolve_links(d + "relative"), d + "real/save.bin");
  EXPECT_EQ(plat_resolve_links(d + "absolute"), d + "real/save.bin");
  EXPECT_EQ(plat_resolve_links(d + "dangling"), d + "real/none.bin");
  EXPECT_EQ(plat_resolve_links(d + "missing"), d + "missing");
  const std::string loop = plat_resolve_links(d + "loop_a");
  EXPECT_TRUE(loop == d + "loop_a" || loop == d + "loop_b") << loop;
}

TEST(PlatFiles, ReplaceWritesThroughALinkBesideItsTarget) {
  TempDir t;
  fs::create_directory(t.dir / "real");
  fs::create_directory(t.dir / "data");
  put(t.dir / "real" / "eeprom.bin", "old");
  fs::create_symlink("../real/eeprom.bin", t.dir / "data" / "eeprom.bin");
  const PlatReplaceResult r = plat_replace_file_contents((t.dir / "data" / "eeprom.bin").string(), "new!", 4);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(fs::equivalent(fs::path(r.temp_path).parent_path(), t.dir / "real")) << r.temp_path;
  EXPECT_TRUE(fs::is_symlink(t.dir / "data" / "eeprom.bin"));
  EXPECT_EQ(text_of(t.dir / "real" / "eeprom.bin"), "new!");
  EXPECT_EQ(names_in(t.dir / "real"), std::vector<std::string>{"eeprom.bin"});
  EXPECT_EQ(names_in(t.dir / "data"), std::vector<std::string>{"eeprom.bin"});

  // A plain file is replaced in place; a file that is not there is created.
  put(t.dir / "plain", "old");
  EXPECT_TRUE(plat_replace_file_contents((t.dir / "plain").string(), "", 0).ok());
  EXPECT_EQ(text_of(t.dir / "plain"), "");
  EXPECT_TRUE(plat_replace_file_contents((t.dir / "fresh").string(), "abc", 3).ok());
  EXPECT_EQ(text_of(t.dir / "fresh"), "abc");
}

TEST(PlatFiles, FailedReplaceLeavesNoTemporaryAndSaysWhichStep) {
  TempDir t;
  fs::create_directories(t.dir / "busy" / "inside");  // a non-empty folder cannot be renamed over
  PlatReplaceResult r = plat_replace_file_contents((t.dir / "busy").string(), "x", 1);
  EXPECT_EQ(r.stage, PlatReplaceStage::kReplace);
  EXPECT_NE(r.error, 0);
  EXPECT_FALSE(fs::exists(r.temp_path));
  r = plat_replace_file_contents((t.dir / "no_folder" / "file").string(), "x", 1);
  EXPECT_EQ(r.stage, PlatReplaceStage::kOpen);
  EXPECT_EQ(r.error, ENOENT);
}

// Writers killed between creating their temporary file and renaming it
// leave it behind; the next write into that folder removes those of writers
// that are gone, and nothing else.
TEST(PlatFiles, TemporariesOfWritersThatAreGoneAreRemoved) {
  TempDir t;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // reaped: its id names no process now
  const std::string gone = std::to_string(child), alive = std::to_string(getpid());
  const std::vector<std::string> stale = {
      "eeprom.bin.tmp." + gone + ".0",
      "eeprom.bin.tmp." + gone + ".17",
      "qavo_pc.cfg.tmp." + gone + ".3",  // another file's, in the same folder
  };
  const std::vector<std::string> kept = {
      "eeprom.bin",
      "eeprom.bin.tmp." + alive + ".99",  // a writer still at work
      "notes.tmp.txt",                    // not a temporary of ours
      "eeprom.bin.tmp." + gone + ".x",
      "eeprom.bin.tmp." + gone,
      ".tmp." + gone + ".1",
  };
  for (const std::string& name : stale) put(t.dir / name, "torn");
  for (const std::string& name : kept) put(t.dir / name, "keep");
  fs::create_directory(t.dir / ("folder.tmp." + gone + ".2"));  // only files go
  ASSERT_TRUE(plat_replace_file_contents((t.dir / "eeprom.bin").string(), "new", 3).ok());
  std::vector<std::string> want = kept;
  want.push_back("folder.tmp." + gone + ".2");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(t.dir), want);
  EXPECT_EQ(text_of(t.dir / "eeprom.bin"), "new");
}

// Two games on one data folder write the same save file at once: a reader
// only ever sees one whole image or the other.
TEST(PlatFiles, ConcurrentReplacesNeverShowAPartialFile) {
  TempDir t;
  const std::string path = (t.dir / "eeprom.bin").string();
  const std::string a(2048, 'a'), b(2048, 'b');
  ASSERT_TRUE(plat_replace_file_contents(path, a.data(), a.size()).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& image) {
    for (int i = 0; i < 300; ++i)
      if (!plat_replace_file_contents(path, image.data(), image.size()).ok()) ++failures;
  };
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string seen = text_of(path);
      if (seen != a && seen != b) ++failures;
    }
  });
  std::thread w1(writer, a), w2(writer, b);
  w1.join();
  w2.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(names_in(t.dir), std::vector<std::string>{"eeprom.bin"});
}

}  // namespace
