// dovrun as a real process: exit statuses and exact lines of start-up failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "boot_spawn.h"
#include "pc_switches.h"
#include "dov_sha256.h"
#include "elf32_describe.h"
#include "elf32_reader.h"
#include "elf32_writer.h"

namespace fs = std::filesystem;
using boot_test::make_temp_dir;
using boot_test::run_child;
using boot_test::write_text;

namespace {

const std::string kDovrun = DOV_BUILD_DIR "/runtime/dovrun";
// dovrun with the built-in tables of the tools' synthetic game image.
const std::string kDovrunTables = DOV_BUILD_DIR "/runtime/dovrun_tables";
const std::string kE2eDir = DOV_BUILD_DIR "/tools/e2e/";
const std::string kMirrorLine =
    "[pc_guestmem] mirror installed: KUSEG [0x40000000,0x48000000) + KSEG0/KSEG1 [0x80000000,0xC0000000) backed by "
    "512 MiB mapping\n";
const std::string kUsage =
    "usage: dovrun [--rom=ROM] [--elf=ELF] [--ram=4|8] [--physics-fps=N] [--max-fps=N] [--widescreen] "
    "[--aspect=MODE] [--seconds=N] [--frames=F] [--realtime] [--legacy-wall] [--interactive] [--shot=PREFIX] "
    "[--save-state-at=F:PATH] [--load-state-at=F:PATH] [--verbose] [--config=PATH] [--help]\n";
const std::string kNoTables =
    "[boot] FATAL: no --elf= and this build has no embedded ELF (PC_PORT_EMBED_ELF at configure)\n";

class BootProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("proc");
    ASSERT_FALSE(dir_.empty());
    // A settings file of the test's own, so nothing beside the build's
    // executable or in the user's folders is read.
    cfg_ = (dir_ / "qavo_pc.cfg").string();
    write_text(cfg_, "# test\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  boot_test::ChildResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                             const std::string& program = kDovrun) {
    env.emplace("QAVO_PC_CONFIG", cfg_);
    env.emplace("XDG_DATA_HOME", (dir_ / "data").string());
    return run_child(program, args, env, dir_.string());
  }
  std::string summary() const {
    return "[pc_config] loaded win=0x0 fs=0 wide=0 ram=8 vol=100 mute=0 saves=0 phys=60 max_fps=120 verbose=0 "
           "path=" + cfg_ + "\n";
  }
  // A game image of one code word: enough for start-up to load it and go on.
  std::string write_game_elf() {
    Elf32Image image;
    std::string error;
    EXPECT_TRUE(elf32_parse_description(
        "entry 0x40000400\ncode .main.text 0x40000400 u32:0x03e00008 u32:0\n"
        "symbol game_fn 0x40000400 8 func global\n",
        &image, &error))
        << error;
    const std::string path = (dir_ / "game.elf").string();
    EXPECT_TRUE(elf32_write_file(image, path, &error)) << error;
    return path;
  }
  fs::path dir_;
  std::string cfg_;
};

bool build_has_tables() {
  // The default build has no built-in tables; such a build refuses to start
  // without --elf= before it looks at any ROM.
  auto r = run_child(kDovrun, {}, {{"QAVO_PC_CONFIG", "off"}});
  return r.status != 2;
}

}  // namespace

TEST_F(BootProcess, NoTablesAndNoElfIsAUsageError) {
  if (build_has_tables()) GTEST_SKIP() << "this build carries built-in tables";
  auto r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, summary() + kUsage + kNoTables);
  // Options do not change it, and a ROM is not even looked for.
  r = run({"--rom=" + (dir_ / "none.z64").string(), "--frames=5", "--verbose"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(kUsage + kNoTables), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cannot open ROM"), std::string::npos) << r.err;
}

namespace {

// The options of the usage line, in the order it names them.
std::vector<std::string> usage_options(const std::string& usage) {
  std::vector<std::string> out;
  const std::regex option(R"(\[(--[a-z-]+=?))");
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

}  // namespace

TEST_F(BootProcess, HelpPrintsEveryOptionAndEndsNormally) {
  // Every option that the second pass reads, and the two of the first.
  const std::vector<std::string> options = {
      "--rom=", "--elf=", "--ram=", "--physics-fps=", "--max-fps=", "--widescreen", "--aspect=", "--seconds=",
      "--frames=", "--realtime", "--legacy-wall", "--interactive", "--shot=", "--save-state-at=",
      "--load-state-at=", "--verbose", "--config=", "--help"};
  EXPECT_EQ(usage_options(kUsage), options);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--frames=5", "--help", "--rom=none.z64"}, {"-h"}}) {
    SCOPED_TRACE(args[0]);
    // Even a build without tables and without a ROM answers the help, before
    // the settings are read.
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind(kUsage, 0), 0u) << r.out;
    for (const std::string& o : options)
      EXPECT_NE(r.out.find("\n  " + o), std::string::npos) << "help has no line for " << o << "\n" << r.out;
  }
}

// The README's reference names each option of the usage line and each switch.
TEST(BootReference, ReadmeDescribesEveryOptionAndSwitch) {
  const std::string readme = boot_test::read_text(DOV_SOURCE_DIR "/README.md");
  ASSERT_FALSE(readme.empty());
  const size_t reference = readme.find("\n## Reference");
  ASSERT_NE(reference, std::string::npos) << "the README has no reference section";
  for (const std::string& o : usage_options(kUsage))
    EXPECT_NE(readme.find("`" + o, reference), std::string::npos) << "the README's reference does not name " << o;
  // ... and every environment switch the program reads.
  for (int i = 0; i < int(PcSwitch::COUNT); ++i) {
    const std::string name = pc_switch_info(PcSwitch(i)).name;
    EXPECT_NE(readme.find("`" + name + "`", reference), std::string::npos)
        << "the README's reference does not name " << name;
  }
}

TEST_F(BootProcess, SettingsFileOffPrintsNoSummary) {
  if (build_has_tables()) GTEST_SKIP() << "this build carries built-in tables";
  auto r = run({}, {{"QAVO_PC_CONFIG", "off"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kUsage + kNoTables);
}

TEST_F(BootProcess, ConfigOptionNamesTheSettingsFile) {
  if (build_has_tables()) GTEST_SKIP() << "this build carries built-in tables";
  const std::string other = (dir_ / "other.cfg").string();
  write_text(other, "widescreen=2\nram_mb=4\n");
  auto r = run({"--config=" + other});
  EXPECT_NE(r.err.find("[pc_config] loaded win=0x0 fs=0 wide=2 ram=4 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" path=" + other + "\n"), std::string::npos) << r.err;
  // A value over 1008 characters is not exported: the environment's file stays.
  r = run({"--config=" + std::string(1009, 'c')});
  EXPECT_NE(r.err.find(summary()), std::string::npos) << r.err;
}

TEST_F(BootProcess, RomThatNeverOpensFailsAfterAllAttempts) {
  const std::string missing = (dir_ / "missing.z64").string();
  auto t0 = std::chrono::steady_clock::now();
  auto r = run({"--elf=" + (dir_ / "game.elf").string(), "--rom=" + missing});
  auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, summary() + "[boot] FATAL: cannot open ROM " + missing + ": No such file or directory\n");
  // 100 attempts with 10 ms between them.
  EXPECT_GE(spent, std::chrono::milliseconds(900));
}

TEST_F(BootProcess, NoRomWithBuiltInTablesIsFatal) {
  auto r = run({}, {}, kDovrunTables);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Guest memory is installed before the image is looked at.
  EXPECT_EQ(r.err, summary() + kMirrorLine + "[boot] FATAL: retail .z64 ROM required (pass --rom=<path.z64>)\n");
}

// The ROM-backed load of the synthetic game image that the tools write at
// build time, with the tables generated from the same image.
TEST_F(BootProcess, RomBackedStartToShutdown) {
  std::vector<uint8_t> elf;
  std::string error;
  ASSERT_TRUE(read_whole_file(kE2eDir + "game.elf", &elf, &error)) << error;
  const std::string digest16 = dov_sha256_hex(elf.data(), elf.size()).substr(0, 16);
  std::vector<uint8_t> rom;
  ASSERT_TRUE(read_whole_file(kE2eDir + "game.z64", &rom, &error)) << error;
  // Cut inside .main.data (ROM 0x2000, 0x28 bytes): the loader refuses the image.
  const std::string short_rom = (dir_ / "short.z64").string();
  write_text(short_rom, std::string(rom.begin(), rom.begin() + 0x2010));

  struct Case {
    const char* what;
    std::string rom;
    int status;
    std::string err;  // a piece of standard error
    std::string out;  // a piece of standard output
  };
  const Case cases[] = {
      {"whole image", kE2eDir + "game.z64", 0,
       "[boot] ROM-backed section load (metadata-only; --elf= overrides) sha256=" + digest16 + " sections=5\n",
       "[boot] loader: sections=5 data_bytes=48 strings_repaired=0 fnptr_fixups=0 unresolved=4 descriptors=0 "
       "entry=0x00000000\n"},
      {"image shorter than its sections", short_rom, 1,
       "[pc_loader] FATAL: section .main.data ROM range [0x2000..0x2028) exceeds ROM size 0x2010\n"
       "[boot] ROM-backed section load (metadata-only; --elf= overrides) sha256=" + digest16 + " sections=-1\n",
       "[boot] guestmem mirror OK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run({"--rom=" + c.rom, "--frames=1", "--verbose"}, {}, kDovrunTables);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[boot] DONE ") != std::string::npos, c.status == 0) << r.out;
  }
}

// From start-up to the closing line without guest threads: the lines each
// option and setting produces on the way.
TEST_F(BootProcess, StartToShutdownWithAGameImage) {
  const std::string elf = "--elf=" + write_game_elf();
  const std::string empty_rom = (dir_ / "empty.z64").string();
  write_text(empty_rom, "");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string config;
    std::vector<std::string> expect_err;  // pieces of standard error, in order
    std::vector<std::string> absent;      // texts that must not appear
  };
  const std::string tick_on = "[tick] discrete-event virtual clock ON (DEFAULT; ticks/field=";
  const std::vector<Case> cases = {
      {"default target is 30 seconds of fields", {}, {}, "", {tick_on, " target_vi=1800 pace=fast-as-possible exec=fibers)\n"}, {}},
      {"frames win over seconds", {"--frames=7", "--seconds=2"}, {}, "", {" target_vi=7 "}, {}},
      {"seconds give fields", {"--seconds=2"}, {}, "", {" target_vi=120 "}, {}},
      {"zero seconds: no target", {"--seconds=0"}, {}, "", {" target_vi=0 "}, {}},
      {"negative seconds: no target", {"--seconds=-3"}, {}, "", {" target_vi=0 "}, {}},
      {"realtime option", {"--realtime"}, {}, "", {" pace=realtime-60Hz "}, {}},
      {"realtime variable", {}, {{"QAVO_REALTIME", "1"}}, "", {" pace=realtime-60Hz "}, {}},
      {"legacy wall clock (seconds 0 ends at once)", {"--legacy-wall", "--seconds=0"}, {}, "", {"[tick] legacy wall-clock poller mode (QAVO_VIRTUAL_INJECT=0)\n"}, {tick_on}},
      {"boot cells default", {"--verbose"}, {}, "",
       {"[boot] seeded boot_type_flag_w @0x80000318 = 0x00800000 (IPL3 RAM-size cell; EntryPoint skipped on host)\n",
        "[boot] seeded osTvType @0x80000300 = 1 (IPL3 TV-type cell; 0=PAL 1=NTSC 2=MPAL)\n"}, {}},
      {"--ram=4", {"--verbose", "--ram=4"}, {}, "", {"@0x80000318 = 0x00400000 "}, {}},
      {"--ram=6 ignored, settings decide", {"--verbose", "--ram=6"}, {}, "ram_mb=4\n", {"@0x80000318 = 0x00400000 "}, {}},
      {"memory size variable stored unchecked", {"--verbose", "--ram=4"}, {{"PC_BOOT_MEMSIZE", "0x600000"}}, "",
       {"@0x80000318 = 0x00600000 "}, {}},
      {"TV type variable", {"--verbose"}, {{"PC_BOOT_TVTYPE", "2"}}, "", {"@0x80000300 = 2 "}, {}},
      {"configured window size is applied to the game window", {}, {}, "window_width=800\nwindow_height=600\n",
       {"[pc_gfx] set_window_size(800x600) ok=1 err=\n"}, {"not applied"}},
      {"16:9 without a window size asks for 1280x720", {"--aspect=16:9"}, {}, "",
       {"[pc_gfx] set_window_size(1280x720) ok=1 err=\n"}, {"not applied"}},
      {"4:3 leaves the window alone", {"--aspect=4:3"}, {}, "widescreen=2\n", {}, {"config window size"}},
      {"empty ROM reported, run goes on", {"--rom=" + empty_rom}, {}, "", {"[boot] ROM " + empty_rom + " is empty\n"}, {}},
      {"settings' ROM path is discovered", {}, {}, "rom_path=" + empty_rom + "\n",
       {"[boot] ROM auto-discovered: " + empty_rom + "\n", "[boot] ROM " + empty_rom + " is empty\n"}, {}},
      {"worker line", {}, {}, "", {"[door] worker DISABLED (inline)\n"}, {}},
  };
  const std::regex done(
      R"(\[boot\] DONE threads\(created=\d+ started=\d+\) pi_dma=\d+ sp_tasks=\d+ gfx_submits=\d+ vi_ticks=\d+ )"
      R"(tick=\d+ forced=\d+ stagnant=\d+ passes=\d+ wall=\d+\.\d\ds \(\d+\.\dx realtime\)\n)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(cfg_, c.config);
    std::vector<std::string> args = {elf};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = 0;
    for (const std::string& piece : c.expect_err) {
      size_t found = r.err.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing: " << piece << "\nin:\n" << r.err;
      if (found != std::string::npos) at = found + piece.size();
    }
    for (const std::string& text : c.absent) EXPECT_EQ(r.err.find(text), std::string::npos) << r.err;
    // Standard output carries the closing line (and, when verbose, two lines of start-up).
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, done)) << r.out;
    EXPECT_EQ(r.out.size(), r.out.rfind("[boot] DONE") + m.length()) << "closing line is last: " << r.out;
  }
}

// Outside input that once blocked start-up for ever or killed it with a
// signal: each case now ends with a line that names what was wrong.
TEST_F(BootProcess, HostileInputsEndWithALineAndAStatus) {
  const std::string fifo = (dir_ / "input.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string elf = write_game_elf();
  // This build has no layout for the game's data: a data section is never covered.
  Elf32Image with_data;
  std::string error;
  ASSERT_TRUE(elf32_parse_description("entry 0x40000400\ncode .main.text 0x40000400 u32:0x03e00008 u32:0\n"
                                      "data .main.data 0x40001000 u32:1 u32:2\n",
                                      &with_data, &error))
      << error;
  const std::string data_elf = (dir_ / "data.elf").string();
  ASSERT_TRUE(elf32_write_file(with_data, data_elf, &error)) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(read_whole_file(elf, &bytes, &error)) << error;
  bytes[48] = bytes[49] = 0;  // e_shnum
  const std::string sectionless = (dir_ / "sectionless.elf").string();
  write_text(sectionless, std::string(bytes.begin(), bytes.end()));

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"FIFO as the ROM", {"--elf=" + elf, "--rom=" + fifo}, {}, 1,
       "[boot] FATAL: cannot open ROM " + fifo + ": not a regular file\n"},
      {"FIFO as the ELF", {"--elf=" + fifo}, {}, 1, "[pc_loader] open " + fifo + ": not a regular file\n"},
      {"FIFO as the settings file", {"--elf=" + elf, "--frames=1"}, {{"QAVO_PC_CONFIG", fifo}}, 0,
       "[pc_config] " + fifo + " is not a regular file; not read\n"},
      {"FIFO through --config=", {"--elf=" + elf, "--frames=1", "--config=" + fifo}, {}, 0,
       "[pc_config] " + fifo + " is not a regular file; not read\n"},
      {"data the typed layout does not cover", {"--elf=" + data_elf}, {}, 1,
       "[pc_loader] FATAL: typed layout covered 0 / 8 B of section @0x40001000\n"},
      {"ELF without sections", {"--elf=" + sectionless}, {}, 1,
       "[pc_loader] " + sectionless + ": malformed ELF: no section headers\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A start-up that blocks is ended by the time limit (status 124).
    std::vector<std::string> args = {"20", kDovrun};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::string> env = c.env;
    env.emplace("QAVO_PC_CONFIG", cfg_);
    env.emplace("XDG_DATA_HOME", (dir_ / "data").string());
    auto r = run_child("/usr/bin/timeout", args, env, dir_.string());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

TEST_F(BootProcess, VerboseStartupLinesGoToStandardOutput) {
  auto r = run({"--elf=" + write_game_elf(), "--frames=1", "--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The renderer names its device on standard output too.
  r.out = std::regex_replace(r.out, std::regex("(Device Name|Device Vendor|Driver Version): [^\n]*\n"), "");
  EXPECT_EQ(r.out.rfind(
                "[boot] guestmem mirror OK\n"
                "[boot] loader: sections=1 data_bytes=0 strings_repaired=0 fnptr_fixups=0 unresolved=1 descriptors=0 "
                "entry=0x40000400\n"
                "[boot] DONE ",
                0),
            0u)
      << r.out;
  EXPECT_NE(r.err.find("[boot] entering boot_config_zero_and_aux_pump_spawn (on <2 GiB stack)\n"), std::string::npos);
  EXPECT_NE(r.err.find("[boot] boot_config returned (threads created="), std::string::npos);
}
