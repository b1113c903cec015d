// dovrun built against a synthetic game image boots a synthetic cartridge
// through the game's own entry in fiber mode and runs to its field target.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "boot_run_support.h"

namespace fs = std::filesystem;

namespace {

using boot_test::DataDir;

boot_test::ChildResult run(const DataDir& data, std::vector<std::string> args) {
  std::map<std::string, std::string> env = {
      {"XDG_DATA_HOME", data.dir.string()}, {"QAVO_PC_CONFIG", "off"}, {"PC_ASSET_TRACE", "1"}};
  return boot_test::run_child(DOVRUN_BOOTGAME, args, env);
}

// The priorities of the guest threads created, in order.
std::vector<int> created_priorities(const std::string& err) {
  std::vector<int> out;
  static const std::regex created(R"(\[pc_hle_thread\] os_create_thread \S+ entry=\S+ arg=\S+ pri=(-?\d+))");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), created); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

// The closing line without its wall-clock part.
std::string done_counters(const std::string& out) {
  const size_t at = out.find("[boot] DONE ");
  if (at == std::string::npos) return "";
  const std::string line = out.substr(at, out.find('\n', at) - at);
  return line.substr(0, line.find(" wall="));
}

TEST(BootGame, BootsTheCartridgeThroughTheGamesEntryAndEndsAtTheFieldTarget) {
  DataDir data;
  const auto r = run(data, {"--rom=" BOOTGAME_ROM, "--frames=600", "--verbose"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("no boot entry"), std::string::npos) << r.err;
  // Boot (0), video manager (254), reset handler (127), mode starter (9),
  // then the drive start's PI manager (150), relay (120) and drive (32)
  // tasks, the main engine task (10) and its controller service (118).
  EXPECT_EQ(created_priorities(r.err), (std::vector<int>{0, 254, 127, 9, 150, 120, 32, 10, 118})) << r.err;
  // The volume table came from the cartridge, in host order, into the heap.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(\[pc_asset\] volume table converted: 2 entries at 0x([0-9a-f]{8}))")))
      << r.err;
  EXPECT_GE(std::stoul(m[1], nullptr, 16), 0x80081D50ul);
  // The top-level flow ran up to level play, which this build does not have.
  EXPECT_NE(r.err.find("[flow] no level play in this build"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(" vi_ticks=600 "), std::string::npos) << r.out;
}

// dovrun_bootgame with its output in files of the data folder.
boot_test::TimedResult run_timed(const DataDir& data, std::vector<std::string> args,
                                 std::map<std::string, std::string> env, std::chrono::seconds limit,
                                 const std::function<bool(pid_t, const fs::path&)>& meanwhile = {}) {
  env.emplace("XDG_DATA_HOME", data.dir.string());
  env.emplace("QAVO_PC_CONFIG", "off");
  return boot_test::run_child_timed(DOVRUN_BOOTGAME, args, env, data.dir, limit, meanwhile);
}

// A run without a field target ends on an interrupt or termination request
// as it does on a quit: the run stops, everything shuts down in order, the
// closing line is printed and the status is 0. Twice for SIGTERM, so a stop
// that only sometimes works shows.
TEST(BootGame, AStopRequestEndsAnOpenEndedRunInOrder) {
  for (int sig : {SIGTERM, SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    DataDir data;
    bool sent = false;
    const boot_test::TimedResult r = run_timed(data, {"--rom=" BOOTGAME_ROM, "--seconds=0"}, {}, std::chrono::seconds(60),
                                 [&](pid_t pid, const fs::path& out) {
                                   // Once the game runs (its first status line is out).
                                   if (boot_test::read_text(out).find("[boot] t=1s") == std::string::npos) return false;
                                   sent = kill(pid, sig) == 0;
                                   return true;
                                 });
    ASSERT_TRUE(sent) << r.out << r.err;
    ASSERT_FALSE(r.timed_out) << "still running 60 s after the request\n" << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_TRUE(std::regex_search(r.err, std::regex("\\[boot\\] " + name + " received at vi=\\d+; stopping the run\n")))
        << r.err;
    EXPECT_NE(done_counters(r.out), "") << r.out;
  }
}

// Files the user names or leaves in the data folder may be anything: a FIFO
// is never waited on, a huge file never read, an image in the wrong byte
// order refused, each with a line that names it; none holds the run up.
TEST(BootGame, OutsideFilesThatAreNoGoodNeitherBlockNorRun) {
  DataDir data;
  const fs::path fifo = data.dir / "settings.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(data.dir / "qavo_pc_port");
  const fs::path renderer_settings = data.dir / "qavo_pc_port" / "tessel.json";
  ASSERT_EQ(mkfifo(renderer_settings.c_str(), 0600), 0);
  const fs::path huge_elf = data.dir / "huge.elf";
  fs::copy_file(BOOTGAME_ELF, huge_elf);
  ASSERT_EQ(truncate(huge_elf.c_str(), 4ll << 30), 0);  // sparse
  // The cartridge starting with the word every retail cartridge starts with,
  // as it is and with each pair of bytes swapped (the .v64 order).
  std::string image = boot_test::read_text(BOOTGAME_ROM);
  ASSERT_GT(image.size(), 4096u);
  image.replace(0, 4, "\x80\x37\x12\x40", 4);
  const fs::path z64 = data.dir / "bootgame.z64";
  std::ofstream(z64, std::ios::binary) << image;
  for (size_t i = 0; i + 1 < image.size(); i += 2) std::swap(image[i], image[i + 1]);
  const fs::path v64 = data.dir / "bootgame.v64.z64";
  std::ofstream(v64, std::ios::binary) << image;

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string line;  // on either stream
  };
  const std::vector<Case> cases = {
      {"a FIFO as the settings file", {"--rom=" BOOTGAME_ROM, "--frames=120", "--config=" + fifo.string()},
       {{"QAVO_PC_CONFIG", ""}}, 0, "[pc_config] " + fifo.string() + " is not a regular file; not read\n"},
      {"a FIFO as the renderer's settings file", {"--rom=" BOOTGAME_ROM, "--frames=120"},
       {{"QAVO_TESSEL_API", "d3d12"}}, 0,
       "Configuration " + renderer_settings.string() + " not read: not a regular file.\n"},
      {"a 4 GiB game image", {"--rom=" BOOTGAME_ROM, "--frames=120", "--elf=" + huge_elf.string()}, {}, 1,
       "[pc_loader] open " + huge_elf.string() + ": larger than 268435456 bytes\n"},
      {"the cartridge in .z64 order", {"--rom=" + z64.string(), "--frames=120"}, {}, 0, "[boot] t=2s"},
      {"the cartridge in .v64 order", {"--rom=" + v64.string(), "--frames=120"}, {}, 1,
       "[boot] FATAL: ROM " + v64.string() +
           ": Byte-swapped (.v64 / .n64) ROM detected. Please convert to big-endian .z64.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const boot_test::TimedResult r = run_timed(data, c.args, c.env, std::chrono::seconds(60));
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((r.out + r.err).find(c.line), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("[boot] DONE ") != std::string::npos, c.status == 0) << r.out;
  }
}

TEST(BootGame, TwoRunsCountTheSame) {
  DataDir a, b;
  const auto first = run(a, {"--rom=" BOOTGAME_ROM, "--frames=240"});
  const auto second = run(b, {"--rom=" BOOTGAME_ROM, "--frames=240"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(done_counters(first.out), "");
  EXPECT_EQ(done_counters(first.out), done_counters(second.out));
}

}  // namespace
