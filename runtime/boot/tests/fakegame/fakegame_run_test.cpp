// Runs the test build of dovrun under each run form and checks what it
// prints and what it leaves in the data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "boot_spawn.h"

namespace fs = std::filesystem;

namespace {

using RunResult = boot_test::ChildResult;

// A fresh data folder for one test, removed with the object; runs that share a DataDir see each
// other's saves.
struct DataDir {
  fs::path dir = boot_test::make_temp_dir("fakegame");
  ~DataDir() {
    // With an error code a failed removal is ignored; the throwing form would end the test program
    // from inside a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path eeprom() const { return dir / "qavo_pc_port" / "eeprom.bin"; }
};

// Runs the program with the given arguments and extra environment.
RunResult run(const DataDir& data, std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  // emplace leaves an existing key alone, so a value the test passes in `env` wins over these
  // defaults.
  env.emplace("XDG_DATA_HOME", data.dir.string());
  env.emplace("QAVO_PC_CONFIG", "off");
  env.emplace("QAVO_SAVES", "1");
  // Two holds of 60 fields each; with a pad read every 4th field they give 15 + 15 = 30 presses.
  env.emplace("QAVO_PAD_SCRIPT", "0-59=0x1000;120-179=0x8000,40,-40");
  return boot_test::run_child(DOVRUN_FAKEGAME, args, env);
}

// "name=value" fields of the first line that starts with `prefix`.
std::map<std::string, std::string> fields_of(const std::string& text, const std::string& prefix) {
  std::map<std::string, std::string> m;
  const size_t at = text.find(prefix);
  // With no such line the map is empty: a later lookup by [] yields an empty string, which fails a
  // comparison and makes std::stoi throw.
  if (at == std::string::npos) return m;
  // If no newline follows, the length comes out huge and substr cuts it at the end of the text.
  const std::string line = text.substr(at, text.find('\n', at) - at);
  // A value ends at a blank or a bracket, so "threads(created=3 " gives created = 3.
  static const std::regex kv(R"(([a-z_]+)=([^ ()]+))");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), kv); it != std::sregex_iterator(); ++it)
    m[(*it)[1]] = (*it)[2];
  return m;
}

int count_lines(const std::string& text, const std::string& prefix) {
  int n = 0;
  std::istringstream in(text);
  // rfind with position 0 matches only at the start of the line; the comparison adds 0 or 1.
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

// The first four bytes of an 8-byte EEPROM block, in host order; block 1 is bytes 8 to 11. A file
// too short for them gives 0, which no test expects as a saved value.
uint32_t eeprom_word(const fs::path& file, int block) {
  const std::string bytes = boot_test::read_text(file);
  uint32_t v = 0;
  if (bytes.size() >= static_cast<size_t>(8 * block + 4)) std::memcpy(&v, bytes.data() + 8 * block, 4);
  return v;
}

}  // namespace

TEST(FakeGameRun, FiberModeRunsToTheTargetAndSaves) {
  DataDir data;
  const RunResult r = run(data, {"--frames=300"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One status line for every 60 fields: 300 / 60 = 5. The DONE line makes it six "[boot]" lines
  // in all.
  EXPECT_EQ(count_lines(r.out, "[boot] t="), 5) << r.out;
  EXPECT_EQ(count_lines(r.out, "[boot] DONE "), 1);
  EXPECT_EQ(count_lines(r.out, "[boot]"), 6) << "standard output carries only the status and DONE lines";
  auto done = fields_of(r.out, "[boot] DONE ");
  EXPECT_EQ(done["vi_ticks"], "300");
  EXPECT_EQ(done["pi_dma"], "32") << "eight reads at fields 60, 120, 180 and 240";
  auto game = fields_of(r.err, "[fakegame]");
  EXPECT_GE(std::stoi(game["fields"]), 299);
  EXPECT_EQ(game["cart_chunks"], "32");
  EXPECT_EQ(game["cart_bad"], "0");
  EXPECT_NEAR(std::stoi(game["timer_hits"]), 20, 1) << "a quarter-second timer over five seconds";
  EXPECT_NEAR(std::stoi(game["pad_reads"]), 75, 1) << "every 4th field";
  EXPECT_NEAR(std::stoi(game["presses"]), 30, 2) << "two scripted holds of 60 fields";
  EXPECT_EQ(game["boots"], "1");
  ASSERT_TRUE(fs::exists(data.eeprom()));
  EXPECT_EQ(fs::file_size(data.eeprom()), 512u);
  EXPECT_EQ(eeprom_word(data.eeprom(), 0), 1u);
  EXPECT_EQ(eeprom_word(data.eeprom(), 1), 240u) << "the last save, at field 240";
  EXPECT_EQ(game["saves"], "3") << "the boot count, then fields 120 and 240";
  EXPECT_FALSE(fs::exists(data.eeprom().string() + ".tmp"));

  // The next run finds the saved image.
  const RunResult again = run(data, {"--frames=60"});
  EXPECT_EQ(fields_of(again.err, "[fakegame]")["boots"], "2");
  EXPECT_EQ(eeprom_word(data.eeprom(), 0), 2u);
}

TEST(FakeGameRun, FiberModeIsDeterministic) {
  std::map<std::string, std::string> done[2], game[2];
  for (int i = 0; i < 2; ++i) {
    DataDir data;
    const RunResult r = run(data, {"--frames=240"});
    ASSERT_EQ(r.status, 0) << r.err;
    done[i] = fields_of(r.out, "[boot] DONE ");
    game[i] = fields_of(r.err, "[fakegame]");
    // The real time taken differs from run to run; every other field has to match.
    done[i].erase("wall");
  }
  // Two runs that both lack the DONE line would compare equal, so an empty result is ruled out
  // first.
  EXPECT_FALSE(done[0].empty());
  EXPECT_EQ(done[0], done[1]);
  EXPECT_EQ(game[0], game[1]);
}

TEST(FakeGameRun, ThreadModeDriverLoopStopsAtTheTarget) {
  DataDir data;
  const RunResult r = run(data, {"--frames=120"}, {{"QAVO_FIBERS", "0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("exec=pthreads"), std::string::npos) << r.err;
  EXPECT_EQ(count_lines(r.out, "[boot] t="), 2) << r.out;
  auto done = fields_of(r.out, "[boot] DONE ");
  EXPECT_EQ(done["vi_ticks"], "120");
  auto game = fields_of(r.err, "[fakegame]");
  EXPECT_EQ(game["cart_bad"], "0");
  // One batch of eight reads is enough here: host threads are not in step with the fields, so the
  // batch asked for near the target may not finish.
  EXPECT_GE(std::stoi(game["cart_chunks"]), 8);
  EXPECT_TRUE(fs::exists(data.eeprom()));
}

TEST(FakeGameRun, LegacyWallClockRunsForItsSeconds) {
  DataDir data;
  const RunResult r = run(data, {"--legacy-wall", "--seconds=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[tick] legacy wall-clock poller mode"), std::string::npos);
  EXPECT_EQ(count_lines(r.out, "[boot] t=1s threads("), 1) << r.out;
  EXPECT_EQ(count_lines(r.out, "[boot] t=2s threads("), 1);
  auto done = fields_of(r.out, "[boot] DONE ");
  // A loose floor that allows for a slow host: at 60 fields a second, two seconds would give 120.
  EXPECT_GE(std::stoi(done["vi_ticks"]), 30) << "fields come from counted passes";
  auto game = fields_of(r.err, "[fakegame]");
  EXPECT_EQ(game["cart_bad"], "0");
  EXPECT_TRUE(fs::exists(data.eeprom()));
}

// Games killed while saving leave their temporary files in the data folder;
// the next game's save takes away those whose writer is gone, and only those.
TEST(FakeGameRun, SavesRemoveTheTemporariesOfKilledGames) {
  DataDir data;
  // The run has not made the folder yet, and the planted files need it.
  fs::create_directories(data.eeprom().parent_path());
  // Makes a process number that belongs to nobody: the child ends at once and is reaped.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  // _exit skips the exit handlers and does not flush the stdio buffers the child copied from the
  // test program.
  if (gone == 0) _exit(0);
  // Until it is waited for, an ended child still holds its process number and would look like a
  // living writer.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string base = data.eeprom().string() + ".tmp.";
  for (int n = 0; n < 12; ++n) boot_test::write_text(base + std::to_string(gone) + "." + std::to_string(n), "torn");
  // The test's own process number, which is sure to be alive during the run.
  const std::string alive = base + std::to_string(getpid()) + ".0";  // a writer still at work
  boot_test::write_text(alive, "busy");
  const RunResult r = run(data, {"--frames=300"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data.eeprom().parent_path())) names.push_back(e.path().string());
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // The full contents expected: the busy temporary, the EEPROM image and the pak file the run
  // makes itself. Any other leftover fails the test, including one from this run's own saves.
  std::vector<std::string> want = {alive, data.eeprom().string(),
                                   (data.eeprom().parent_path() / "controllerpak0.mpk").string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

// A thread-mode run without a field target ends on a termination request as
// it does on a quit: the driver loop stops, the closing line, status 0.
TEST(FakeGameRun, ThreadModeRunEndsInOrderOnATerminationRequest) {
  DataDir data;
  bool sent = false;
  const auto r = boot_test::run_child_timed(
      DOVRUN_FAKEGAME, {"--seconds=0"},
      {{"XDG_DATA_HOME", data.dir.string()}, {"QAVO_PC_CONFIG", "off"}, {"QAVO_FIBERS", "0"}}, data.dir,
      std::chrono::seconds(60), [&](pid_t pid, const fs::path& out) {
        // The first status line shows that the driver loop is already running, so the signal lands
        // in the run and not in the start-up.
        if (boot_test::read_text(out).find("[boot] t=1s") == std::string::npos) return false;
        // Kept apart from the child's result, so that a signal that could not be sent is reported
        // as such.
        sent = kill(pid, SIGTERM) == 0;
        return true;
      });
  ASSERT_TRUE(sent) << r.out << r.err;
  ASSERT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("exec=pthreads"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\[boot\] SIGTERM received at vi=\d+; stopping the run\n)"))) << r.err;
  EXPECT_EQ(count_lines(r.out, "[boot] DONE "), 1) << r.out;
}
