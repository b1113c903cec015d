// dovrun built against a synthetic game image boots a synthetic cartridge
// through the game's own entry in fiber mode and runs to its field target.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "boot_spawn.h"

namespace fs = std::filesystem;

namespace {

struct DataDir {
  fs::path dir = boot_test::make_temp_dir("bootgame");
  ~DataDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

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
