#include "plat_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    EXPECT_EQ(plat_open_regular((t.dir / c.name).c_str(), &f), c.want);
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
  EXPECT_EQ(plat_open_regular("/dev/null", &f), PlatOpen::kNotRegular);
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
