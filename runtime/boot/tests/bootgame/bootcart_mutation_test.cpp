// The synthetic cartridges with mutated file systems: the volume table,
// volume headers, directory nodes and stored file bytes of the booting
// game's cartridge, and the sound files (project, pool, sample directory,
// bank, song) of the cartridge whose boot plays a song. The cartridge is
// outside input: every run must end by itself, with status 0 or with a
// refusal line, never by a signal and never by the deadline. The mutants are
// seeded, so a failing one repeats (BOOTCART_SEED runs one alone).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "boot_spawn.h"
#include "cart_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDeadlineSeconds = 60;

// The last line the program printed.
std::string last_line(const std::string& text) {
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A ROM offset span the mutants may change.
struct Span {
  uint32_t from, bytes;
};

// The cartridge's file system laid out again over the built image (the same
// bytes land at the same places), for where its parts lie.
std::vector<Span> file_system_spans(const std::string& rom_path, const std::string& manifest_path, bool sound_only) {
  std::vector<CartVolume> volumes;
  std::string error;
  std::ifstream in(manifest_path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(cart_parse_manifest(text.str(), &volumes, &error)) << error;
  RomImage rom{read_file(rom_path)};
  CartLayout layout;
  EXPECT_TRUE(cart_place_volumes(&rom, volumes, &layout, &error)) << error;
  EXPECT_EQ(rom.bytes, read_file(rom_path)) << "the layout differs from the built cartridge";
  std::vector<Span> spans;
  if (!sound_only) {
    spans.push_back({CART_VOLUME_TABLE_ROM, CART_DATA_BASE_ROM - CART_VOLUME_TABLE_ROM});
    for (uint32_t v = 0; v < CART_VOLUME_COUNT; ++v) {
      if (!layout.volume_rom[v]) continue;
      spans.push_back({layout.volume_rom[v], 32});
      spans.push_back({layout.directory_rom[v], layout.node_count[v] * CART_NODE_BYTES});
    }
  }
  for (const CartPlaced& f : layout.files)
    if (!sound_only || f.path.rfind("sound/", 0) == 0) spans.push_back({f.data_rom, f.stored});
  return spans;
}

// One to eight changes inside the spans: a flipped bit, a random byte, or a
// big-endian word set to a value that breaks counts, offsets and sizes.
std::vector<uint8_t> mutant(const std::vector<uint8_t>& rom, const std::vector<Span>& spans, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out = rom;
  const uint32_t words[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFu, 0x10000u, 0x00FFFFFFu, 0xFFFFFFF0u};
  const uint32_t changes = 1 + rng() % 8;
  for (uint32_t c = 0; c < changes; ++c) {
    const Span& s = spans[rng() % spans.size()];
    if (s.bytes == 0) continue;
    const uint32_t at = s.from + rng() % s.bytes;
    switch (rng() % 3) {
      case 0: out[at] ^= uint8_t(1u << (rng() % 8)); break;
      case 1: out[at] = uint8_t(rng()); break;
      case 2: {
        const uint32_t v = words[rng() % (sizeof words / sizeof words[0])];
        const uint32_t w = at & ~3u;
        if (w + 4 > s.from + s.bytes || w < s.from) break;
        for (int i = 0; i < 4; ++i) out[w + i] = uint8_t(v >> (24 - 8 * i));
        break;
      }
    }
  }
  return out;
}

uint32_t mutant_count() {
  const char* n = std::getenv("BOOTCART_MUTANTS");
  return n && *n ? uint32_t(std::strtoul(n, nullptr, 10)) : 60u;
}

struct Cartridge {
  const char* name;
  const char* program;
  const char* rom;
  const char* manifest;
  bool sound_only;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

void PrintTo(const Cartridge& c, std::ostream* os) { *os << c.name; }

class BootCartMutation : public ::testing::TestWithParam<Cartridge> {};

TEST_P(BootCartMutation, EveryRunEndsWithStatusZeroOrARefusal) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    const char* required = std::getenv("DOV_REQUIRE_DISPLAY");
    if (required && std::string(required) == "1") FAIL() << "no X display, and DOV_REQUIRE_DISPLAY=1 says there must be one";
    GTEST_SKIP() << "the game window needs an X display";
  }
  const Cartridge& c = GetParam();
  const std::vector<uint8_t> rom = read_file(c.rom);
  ASSERT_FALSE(rom.empty()) << c.rom;
  const std::vector<Span> spans = file_system_spans(c.rom, c.manifest, c.sound_only);
  ASSERT_FALSE(spans.empty());
  const fs::path dir = boot_test::make_temp_dir("bootcart");
  const char* only = std::getenv("BOOTCART_SEED");
  const uint32_t first = only ? uint32_t(std::atoi(only)) : 1, last = only ? first : mutant_count();
  uint32_t failures = 0;
  for (uint32_t seed = first; seed <= last; ++seed) {
    const fs::path image = dir / "mutant.z64", data = dir / "data";
    fs::remove_all(data);
    fs::create_directories(data);
    const std::vector<uint8_t> bytes = mutant(rom, spans, seed);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::map<std::string, std::string> env = c.env;
    env["XDG_DATA_HOME"] = data.string();
    env["HOME"] = data.string();
    std::vector<std::string> args = c.args;
    args.push_back("--rom=" + image.string());
    const boot_test::TimedResult e =
        boot_test::run_child_timed(c.program, args, env, dir, std::chrono::seconds(kDeadlineSeconds));
    const std::string line = last_line(e.err);
    const bool refused = e.status > 0 && !line.empty() && line[0] == '[';
    if (e.timed_out || e.signal || e.status < 0 || (e.status != 0 && !refused)) {
      if (failures++ < 5)
        ADD_FAILURE() << c.name << " mutant " << seed << ": "
                      << (e.timed_out ? "still running at the deadline"
                                      : e.signal ? "ended by signal " + std::to_string(e.signal)
                                                 : "status " + std::to_string(e.status) + " without a refusal line")
                      << "\n... " << e.err.substr(e.err.size() > 3000 ? e.err.size() - 3000 : 0);
    }
  }
  EXPECT_EQ(failures, 0u) << "of " << (last - first + 1) << " mutants";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

const std::map<std::string, std::string> kEnv = {
    {"QAVO_PC_CONFIG", "off"}, {"SDL_VIDEO_DRIVER", "x11"}, {"SDL_AUDIO_DRIVER", "dummy"}};

INSTANTIATE_TEST_SUITE_P(
    Cartridges, BootCartMutation,
    ::testing::Values(Cartridge{"FileSystem", DOVRUN_BOOTGAME, BOOTGAME_ROM, BOOTGAME_CART, false, {"--frames=120"}, kEnv},
                      Cartridge{"SoundFiles", DOVRUN_BOOTSONG, BOOTSONG_ROM, BOOTSONG_CART, true, {"--frames=120"},
                                [] {
                                  auto env = kEnv;
                                  env["QAVO_FORCE_GBI"] = "OSTRA";
                                  return env;
                                }()}),
    [](const ::testing::TestParamInfo<Cartridge>& info) { return std::string(info.param.name); });

}  // namespace
