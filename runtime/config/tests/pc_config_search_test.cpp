// Where the settings file is found, and which source wins for a value. Each
// case runs a copy of this test program in a folder of its own, so that "next
// to the executable" is a folder the case controls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "boot_spawn.h"
#include "pc_config.h"

namespace fs = std::filesystem;
using boot_test::make_temp_dir;
using boot_test::read_text;
using boot_test::run_child;
using boot_test::write_text;

namespace {

// The child side: when started with DOV_CFG_CHILD set, the program loads the
// settings, reports what it found on standard output and ends before any test.
struct ChildReport {
  ChildReport() {
    if (!std::getenv("DOV_CFG_CHILD")) return;
    alarm(10);  // a search that blocks ends the child instead of the test run
    const PcConfig* c = pc_config_get();
    std::printf("loaded=%d disabled=%d path=%s max_fps=%d ram=%d cap=%d phys=%d verbose=%d\n", c->loaded,
                c->disabled, c->path, c->max_fps, c->ram_mb, pc_max_fps_cap(), pc_physics_fps_mode(),
                pc_verbose());
    if (std::getenv("DOV_CFG_CHILD_SAVE")) std::printf("save=%d\n", pc_config_save());
    std::fflush(stdout);
    _exit(0);
  }
} g_child_report;

class PcConfigSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("cfgsearch");
    ASSERT_FALSE(root_.empty());
    exe_dir_ = root_ / "game";
    data_home_ = root_ / "data";
    fs::create_directories(exe_dir_);
    fs::create_directories(data_home_);
    exe_ = exe_dir_ / "cfgchild";
    fs::copy_file("/proc/self/exe", exe_);
    fs::permissions(exe_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  boot_test::ChildResult run(std::map<std::string, std::string> env) {
    env["DOV_CFG_CHILD"] = "1";
    if (!env.count("XDG_DATA_HOME")) env["XDG_DATA_HOME"] = data_home_.string();
    return run_child(exe_.string(), {}, env);
  }
  std::string beside_exe() const { return (exe_dir_ / "qavo_pc.cfg").string(); }
  std::string in_app_data() const { return (data_home_ / "qavo" / "qavo_pc.cfg").string(); }
  void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    write_text(path, text);
  }

  fs::path root_, exe_dir_, data_home_, exe_;
};

const char* const kWarnPrefix = "[pc_config] WARNING: QAVO_PC_CONFIG=";

}  // namespace

TEST_F(PcConfigSearch, SearchOrder) {
  const std::string named = (root_ / "named.cfg").string();
  const std::string missing = (root_ / "missing.cfg").string();
  struct Case {
    const char* what;
    bool file_named, file_beside, file_app_data;
    const char* env_config;  // nullptr: unset; "@named" / "@missing": those paths
    std::string expect_path;
    int expect_max_fps;  // each file sets its own max_fps: 40 named, 50 beside, 70 app data
    bool expect_warning;
  };
  const std::vector<Case> cases = {
      {"named file wins over the one beside the executable", true, true, true, "@named", named, 40, false},
      {"missing named file: the executable's file, no warning", false, true, true, "@missing", beside_exe(), 50,
       false},
      {"beside the executable wins over app data", false, true, true, nullptr, beside_exe(), 50, false},
      {"app data folder when nothing else", false, false, true, nullptr, in_app_data(), 70, false},
      {"missing named file with only app data: read, and warned", false, false, true, "@missing", in_app_data(),
       70, true},
      {"nothing anywhere: defaults, save path beside the executable", false, false, false, nullptr, beside_exe(),
       120, false},
      {"empty variable is as unset", false, false, false, "", beside_exe(), 120, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(named);
    fs::remove(beside_exe());
    fs::remove(in_app_data());
    if (c.file_named) put(named, "max_fps=40\n");
    if (c.file_beside) put(beside_exe(), "max_fps=50\n");
    if (c.file_app_data) put(in_app_data(), "max_fps=70\n");
    std::map<std::string, std::string> env;
    if (c.env_config) {
      std::string v = c.env_config;
      env["QAVO_PC_CONFIG"] = v == "@named" ? named : (v == "@missing" ? missing : v);
    }
    auto r = run(env);
    ASSERT_EQ(r.status, 0) << r.err;
    bool any_file = c.file_named || c.file_beside || c.file_app_data;
    EXPECT_NE(r.out.find("loaded=" + std::string(any_file ? "1" : "0") + " disabled=0 path=" + c.expect_path +
                         " max_fps=" + std::to_string(c.expect_max_fps) + " "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find(kWarnPrefix) != std::string::npos, c.expect_warning) << r.err;
    const std::string summary = std::string("[pc_config] ") + (any_file ? "loaded" : "defaults (no file)") +
                                " win=0x0 fs=0 wide=0 ram=8 vol=100 mute=0 saves=0 phys=60 max_fps=" +
                                std::to_string(c.expect_max_fps) + " verbose=0 path=" + c.expect_path + "\n";
    EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
  }
}

// Something that is not a regular file where a settings file is looked for
// (a FIFO would block the first read for ever) is named and passed over.
TEST_F(PcConfigSearch, FifoOrFolderOnTheWayIsPassedOver) {
  const std::string fifo = (root_ / "settings.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string named;       // QAVO_PC_CONFIG, or empty
    bool fifo_beside;        // a FIFO in place of the executable's file
    bool folder_beside;      // a folder in place of the executable's file
    std::string expect_path;
    int expect_max_fps;
    std::string line;        // the line that names what was passed over
  };
  const std::vector<Case> cases = {
      {"named FIFO: the executable's file", fifo, false, false, beside_exe(), 50, fifo},
      {"FIFO beside the executable: the app data file", "", true, false, in_app_data(), 70, beside_exe()},
      {"folder beside the executable: the app data file", "", false, true, in_app_data(), 70, beside_exe()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(beside_exe());
    if (c.fifo_beside) ASSERT_EQ(mkfifo(beside_exe().c_str(), 0600), 0);
    else if (c.folder_beside) fs::create_directory(beside_exe());
    else put(beside_exe(), "max_fps=50\n");
    put(in_app_data(), "max_fps=70\n");
    std::map<std::string, std::string> env;
    if (!c.named.empty()) env["QAVO_PC_CONFIG"] = c.named;
    auto r = run(env);
    ASSERT_EQ(r.status, 0) << r.err << " signal " << r.signal;
    EXPECT_NE(r.out.find("loaded=1 disabled=0 path=" + c.expect_path + " max_fps=" +
                         std::to_string(c.expect_max_fps) + " "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("[pc_config] " + c.line + " is not a regular file; not read\n"), std::string::npos) << r.err;
  }
}

// The file the user named is there but cannot be read: the defaults hold,
// a line says so, and a save goes to that file rather than beside the
// executable, where another file may be waiting.
TEST_F(PcConfigSearch, UnreadableNamedFileIsSaidAndKeptAsTheSavePath) {
  const std::string named = (root_ / "named.cfg").string();
  put(named, "max_fps=40\n");
  ASSERT_EQ(truncate(named.c_str(), 4ll << 30), 0);  // sparse
  put(beside_exe(), "max_fps=50\n");
  auto r = run({{"QAVO_PC_CONFIG", named}, {"DOV_CFG_CHILD_SAVE", "1"}});
  ASSERT_EQ(r.status, 0) << r.err << " signal " << r.signal;
  EXPECT_NE(r.out.find("loaded=0 disabled=0 path=" + named + " max_fps=120 "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("[pc_config] cannot read " + named + " (larger than 1048576 bytes); using defaults\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("save=0"), std::string::npos) << r.out;
  EXPECT_NE(read_text(named).find("max_fps=120\n"), std::string::npos);
  EXPECT_EQ(read_text(beside_exe()), "max_fps=50\n");
}

TEST_F(PcConfigSearch, WarningNamesTheMissingFile) {
  const std::string missing = (root_ / "missing.cfg").string();
  auto r = run({{"QAVO_PC_CONFIG", missing}});
  EXPECT_NE(r.err.find(std::string(kWarnPrefix) + missing + " not found; using defaults\n"), std::string::npos)
      << r.err;
}

TEST_F(PcConfigSearch, AppDataFallsBackToHome) {
  fs::path home = root_ / "home";
  put((home / ".local/share/qavo/qavo_pc.cfg").string(), "ram_mb=4\n");
  auto r = run({{"XDG_DATA_HOME", ""}, {"HOME", home.string()}});
  EXPECT_NE(r.out.find("path=" + (home / ".local/share/qavo/qavo_pc.cfg").string() + " "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" ram=4 "), std::string::npos) << r.out;
}

TEST_F(PcConfigSearch, SaveWithNoFileCreatesItBesideTheExecutable) {
  auto r = run({{"DOV_CFG_CHILD_SAVE", "1"}});
  EXPECT_NE(r.out.find("save=0"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("[pc_config] saved " + beside_exe() + "\n"), std::string::npos) << r.err;
  EXPECT_NE(read_text(beside_exe()).find("max_fps=120\n"), std::string::npos);
}

TEST_F(PcConfigSearch, SwitchedOffByVariable) {
  put(beside_exe(), "max_fps=50\n");
  for (const char* off : {"off", "none", "0"}) {
    SCOPED_TRACE(off);
    auto r = run({{"QAVO_PC_CONFIG", off}, {"DOV_CFG_CHILD_SAVE", "1"}});
    EXPECT_NE(r.out.find("loaded=0 disabled=1 path= max_fps=120 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("save=-1"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("[pc_config]"), std::string::npos) << r.err;  // no summary line
    auto v = run({{"QAVO_PC_CONFIG", off}, {"QAVO_VERBOSE", "1"}});
    EXPECT_NE(v.err.find(std::string("[pc_config] disabled via QAVO_PC_CONFIG=") + off + "\n"), std::string::npos)
        << v.err;
  }
}

// Environment over file over built-in default, for the values that have all three.
TEST_F(PcConfigSearch, Precedence) {
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    std::map<std::string, std::string> env;
    std::string expect;  // a piece of the child's report
  };
  const std::vector<Case> cases = {
      {"cap: variable over file, clamped", "max_fps=60\n", {{"QAVO_MAX_FPS", "200"}}, " cap=120 "},
      {"cap: variable below range", "max_fps=60\n", {{"QAVO_MAX_FPS", "5"}}, " cap=30 "},
      {"cap: empty variable leaves the file", "max_fps=60\n", {{"QAVO_MAX_FPS", ""}}, " cap=60 "},
      {"cap: file over default", "max_fps=90\n", {}, " cap=90 "},
      {"cap: default", "", {}, " cap=120 "},
      {"physics: variable over file", "physics_fps=60\n", {{"QAVO_PHYSICS_FPS", "30"}}, " phys=30 "},
      {"physics: variable above 30 is 60", "physics_fps=30\n", {{"QAVO_PHYSICS_FPS", "45"}}, " phys=60 "},
      {"physics: file over default", "physics_fps=30\n", {}, " phys=30 "},
      {"physics: default", "", {}, " phys=60 "},
      {"verbose: variable over file", "verbose=0\n", {{"QAVO_VERBOSE", "1"}}, " verbose=1"},
      {"verbose: variable must start with 1", "", {{"QAVO_VERBOSE", "yes"}}, " verbose=0"},
      {"verbose: file over default", "verbose=1\n", {}, " verbose=1"},
      {"verbose: default", "", {}, " verbose=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(beside_exe());
    if (!c.file.empty()) put(beside_exe(), c.file);
    auto r = run(c.env);
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
  }
}
