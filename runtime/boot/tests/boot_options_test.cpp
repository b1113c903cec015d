// The two option passes of dovrun as pure functions from argv to options.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boot_options.h"

namespace {

// Checks how command-line arguments become options, in two passes that are called without starting
// the program. The helpers pass1 and pass2 each build an argv through argv_of and hand it to one
// pass; the first yields the verbose flag and the config path, the second the options of the run.
// Table tests parse one row at a time and look at the returned struct. The last test also applies
// a first-pass result to the process environment, which outlives the call, so it clears its two
// variables first. argv_of returns pointers into the caller's strings, which must outlive them.
std::vector<const char*> argv_of(const std::vector<std::string>& args) {
  // Slot 0 stands for the program name, so an empty list still gives an argc of 1. No null pointer
  // closes the array, so a parser has to stop at argc.
  std::vector<const char*> v = {"dovrun"};
  for (const auto& a : args) v.push_back(a.c_str());
  return v;
}

BootOptions pass2(const std::vector<std::string>& args) {
  auto v = argv_of(args);
  return boot_parse_pass2(static_cast<int>(v.size()), v.data());
}

BootPass1 pass1(const std::vector<std::string>& args) {
  auto v = argv_of(args);
  return boot_parse_pass1(static_cast<int>(v.size()), v.data());
}

}  // namespace

// Pins what an empty command line means. Zero frames leaves the length to seconds: the process
// test expects 30 seconds to become a target of 1800 fields. A widescreen of -1 means that no
// aspect was asked for, which must stay distinct from 0, the value that 4:3 gives.
TEST(BootOptions, Defaults) {
  BootOptions o = pass2({});
  EXPECT_FALSE(o.elf_given);
  EXPECT_FALSE(o.rom_given);
  EXPECT_EQ(o.seconds, 30);
  EXPECT_EQ(o.frames, 0u);
  EXPECT_EQ(o.ram_mb, 0);
  EXPECT_EQ(o.widescreen, -1);
  EXPECT_FALSE(o.physics_fps_given);
  EXPECT_FALSE(o.max_fps_given);
  EXPECT_EQ(o.save_vi, 0u);
  EXPECT_EQ(o.load_vi, 0u);
}

TEST(BootOptions, SecondPassTable) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Each row brings its own check, so it asserts just the fields it is about.
    std::function<void(const BootOptions&)> check;
  };
  const std::vector<Case> cases = {
      {"paths taken as given", {"--elf=a b.elf", "--rom=/x/Tollvane (USA).z64", "--shot=out/shot"},
       [](const BootOptions& o) {
         // The space stays inside the path: one argv entry is one value, with no further
         // splitting.
         EXPECT_EQ(o.elf, "a b.elf");
         EXPECT_EQ(o.rom, "/x/Tollvane (USA).z64");
         EXPECT_TRUE(o.shot_given);
         EXPECT_EQ(o.shot_prefix, "out/shot");
       }},
      {"--ram= only 4 or 8", {"--ram=4"}, [](const BootOptions& o) { EXPECT_EQ(o.ram_mb, 4); }},
      {"--ram=6 ignored", {"--ram=6"}, [](const BootOptions& o) { EXPECT_EQ(o.ram_mb, 0); }},
      {"--ram=6 after 8 keeps 8", {"--ram=8", "--ram=6"}, [](const BootOptions& o) { EXPECT_EQ(o.ram_mb, 8); }},
      {"--ram= leading digits", {"--ram=8MiB"}, [](const BootOptions& o) { EXPECT_EQ(o.ram_mb, 8); }},
      {"last one wins", {"--seconds=5", "--seconds=7", "--rom=a", "--rom=b", "--max-fps=60", "--max-fps=90"},
       [](const BootOptions& o) {
         EXPECT_EQ(o.seconds, 7);
         EXPECT_EQ(o.rom, "b");
         EXPECT_EQ(o.max_fps, 90);
       }},
      {"--frames= and --seconds= are both kept", {"--frames=90", "--seconds=2"},
       [](const BootOptions& o) {
         // Parsing does not choose between the two. That happens later in start-up, where the
         // process test expects frames to win over seconds.
         EXPECT_EQ(o.frames, 90u);
         EXPECT_EQ(o.seconds, 2);
       }},
      {"negative and garbage seconds", {"--seconds=-4"}, [](const BootOptions& o) { EXPECT_EQ(o.seconds, -4); }},
      {"seconds without digits is 0", {"--seconds=abc"}, [](const BootOptions& o) { EXPECT_EQ(o.seconds, 0); }},
      {"frames beyond 32 bits", {"--frames=5000000000"},
       [](const BootOptions& o) { EXPECT_EQ(o.frames, 5000000000ull); }},
      {"--physics-fps and --max-fps values", {"--physics-fps=30", "--max-fps=200"},
       [](const BootOptions& o) {
         // The given flag records that the option was present, so that a caller need not infer it
         // from the number.
         EXPECT_TRUE(o.physics_fps_given);
         EXPECT_EQ(o.physics_fps, 30);
         EXPECT_TRUE(o.max_fps_given);
         EXPECT_EQ(o.max_fps, 200);
       }},
      {"--aspect=4:3", {"--widescreen", "--aspect=4:3"}, [](const BootOptions& o) { EXPECT_EQ(o.widescreen, 0); }},
      {"--aspect=original", {"--aspect=original"}, [](const BootOptions& o) { EXPECT_EQ(o.widescreen, 0); }},
      {"--aspect=expand", {"--aspect=expand"}, [](const BootOptions& o) { EXPECT_EQ(o.widescreen, 1); }},
      {"--aspect=wide", {"--aspect=wide"}, [](const BootOptions& o) { EXPECT_EQ(o.widescreen, 1); }},
      {"--aspect=16:9", {"--aspect=16:9"}, [](const BootOptions& o) { EXPECT_EQ(o.widescreen, 2); }},
      {"unknown aspect keeps the earlier one", {"--aspect=16:9", "--aspect=21:9", "--aspect=WIDE"},
       [](const BootOptions& o) { EXPECT_EQ(o.widescreen, 2); }},
      {"--widescreen after an aspect", {"--aspect=16:9", "--widescreen"},
       [](const BootOptions& o) { EXPECT_EQ(o.widescreen, 1); }},
      {"switches", {"--realtime", "--legacy-wall", "--interactive", "--verbose", "--config=x"},
       [](const BootOptions& o) {
         // The row also passes --verbose and --config=x, which the first pass reads from the same
         // argv; here they must not disturb the switches around them.
         EXPECT_TRUE(o.realtime);
         EXPECT_TRUE(o.legacy_wall);
         EXPECT_TRUE(o.interactive);
       }},
      {"whole-argument switches need the whole argument", {"--realtimeX", "--widescreen=1", "--interactive2"},
       [](const BootOptions& o) {
         // A prefix comparison would accept --realtimeX as --realtime. Because --widescreen takes
         // no value, --widescreen=1 is an unknown argument too and the aspect stays at -1.
         EXPECT_FALSE(o.realtime);
         EXPECT_EQ(o.widescreen, -1);
         EXPECT_FALSE(o.interactive);
       }},
      {"unknown arguments ignored", {"rom.z64", "-v", "--rom", "--frames"},
       [](const BootOptions& o) {
         // Without the equals sign, --rom and --frames match no option, and a bare file name is
         // not taken as the ROM.
         EXPECT_FALSE(o.rom_given);
         EXPECT_EQ(o.frames, 0u);
       }},
      {"save state: field, colon, path with a colon", {"--save-state-at=120:C:/saves/a.state"},
       [](const BootOptions& o) {
         // The split is at the first colon: 120 before it, and the rest is the path, drive letter
         // included. Splitting at the last colon would leave just /saves/a.state.
         EXPECT_EQ(o.save_vi, 120u);
         EXPECT_EQ(o.save_path, "C:/saves/a.state");
       }},
      {"load state", {"--load-state-at=7:s.bin"},
       [](const BootOptions& o) {
         EXPECT_EQ(o.load_vi, 7u);
         EXPECT_EQ(o.load_path, "s.bin");
         EXPECT_EQ(o.save_vi, 0u);
       }},
      {"malformed state rests ignored",
       {"--save-state-at=120", "--save-state-at=:a.state", "--save-state-at=120:", "--load-state-at=",
        "--load-state-at=5"},
       [](const BootOptions& o) {
         // Both halves are required. 120 has no colon, :a.state has no field number and 120: has
         // no path; none of them may leave one half stored.
         EXPECT_EQ(o.save_vi, 0u);
         EXPECT_EQ(o.save_path, "");
         EXPECT_EQ(o.load_vi, 0u);
         EXPECT_EQ(o.load_path, "");
       }},
      {"a malformed state rest keeps the earlier good one", {"--save-state-at=60:a", "--save-state-at=90:"},
       [](const BootOptions& o) {
         // The rest has to be checked before anything is stored. Otherwise 90: would replace the
         // field number alone and pair field 90 with the path a.
         EXPECT_EQ(o.save_vi, 60u);
         EXPECT_EQ(o.save_path, "a");
       }},
      {"state path cut to 1023 characters", {"--save-state-at=1:" + std::string(1500, 'p')},
       [](const BootOptions& o) { EXPECT_EQ(o.save_path, std::string(1023, 'p')); }},
  };
  for (const Case& c : cases) {
    // The checks run inside lambdas shared by one loop, so the trace is what names the failing
    // row.
    SCOPED_TRACE(c.what);
    c.check(pass2(c.args));
  }
}

TEST(BootOptions, FirstPassTable) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool verbose;
    bool config_given;
    std::string config;
  };
  // The limit for a config path is 1008 characters. One more and the value is dropped whole,
  // unlike a state path, which is cut to 1023. A dropped value also leaves an earlier --config= in
  // force, while an empty value counts as given.
  const std::vector<Case> cases = {
      {"nothing", {"--rom=x", "--frames=3"}, false, false, ""},
      {"verbose whole argument only", {"--verbose=1", "--verbosex"}, false, false, ""},
      {"verbose", {"--verbose"}, true, false, ""},
      {"config", {"--config=my.cfg"}, false, true, "my.cfg"},
      {"config last one wins", {"--config=a.cfg", "--verbose", "--config=b.cfg"}, true, true, "b.cfg"},
      {"config of 1008 characters taken", {"--config=" + std::string(1008, 'c')}, false, true,
       std::string(1008, 'c')},
      {"config of 1009 characters not taken", {"--config=" + std::string(1009, 'c')}, false, false, ""},
      {"a too long one keeps the earlier", {"--config=a.cfg", "--config=" + std::string(1009, 'c')}, false, true,
       "a.cfg"},
      {"empty config value is taken", {"--config="}, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootPass1 p = pass1(c.args);
    EXPECT_EQ(p.verbose, c.verbose);
    EXPECT_EQ(p.config_given, c.config_given);
    EXPECT_EQ(p.config, c.config);
  }
}

TEST(BootOptions, FirstPassExportsConfigPath) {
  // Values inherited from the shell that started the tests would break the null check below.
  unsetenv("QAVO_PC_CONFIG");
  unsetenv("QAVO_VERBOSE");
  // The 1009-character path was not taken by the first pass, so applying the result must leave the
  // variable unset instead of exporting an empty or shortened path.
  boot_apply_pass1(pass1({"--config=" + std::string(1009, 'c')}));
  EXPECT_EQ(getenv("QAVO_PC_CONFIG"), nullptr);
  boot_apply_pass1(pass1({"--config=settings/x.cfg", "--verbose"}));
  ASSERT_NE(getenv("QAVO_PC_CONFIG"), nullptr);
  EXPECT_STREQ(getenv("QAVO_PC_CONFIG"), "settings/x.cfg");
  ASSERT_NE(getenv("QAVO_VERBOSE"), nullptr);
  EXPECT_STREQ(getenv("QAVO_VERBOSE"), "1");
}
