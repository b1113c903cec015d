// Display-list emission of a synthetic scene, one whole frame per iteration
// (frame start, one view segment with 64 mesh nodes of 32 triangles each over
// four materials, consume and seal), in frames and commands per second;
// against a reference in the same run: the same number of commands written
// as plain 8-byte words through the chunk writer. The frame is checked before
// and after the run (every triangle, mesh stream, matrix and material of the
// scene); a frame that lacks any of them ends the program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_flatten.h"
#include "dl_frame.h"
#include "dl_segment.h"
#include "dl_triangle.h"
#include "dl_vertex.h"
#include "game_console.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread_registry.h"
#include "scene_record.h"
#include "vi_mode.h"

namespace {

template <class T>
void put(uint32_t a, T v) {
  std::memcpy(guest_ptr<uint8_t>(a), &v, sizeof v);
}

constexpr uint32_t kView = 0x80760000u, kScene = 0x80600000u, kVertices = 0x80780000u, kRings = 0x80770000u;
constexpr uint32_t kNodes = 64, kTriangles = 32;
uint32_t g_commands = 0;

void setup() {
  heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80300000u);
  put<uint32_t>(kRings, 0x80520000u);
  put<uint32_t>(kRings + 4, 0x80560000u);
  ViModeArgs a{};
  a.width = 320, a.height = 240;
  a.arena_block = 0x80400000u, a.arena_bytes = 4096 * 264;
  a.matrix_rings = kRings;
  a.range_start = 0x80300000u, a.range_size = 0x10000;
  a.mode_flags = 0x200;
  a.tex_state_count = 16, a.tex_record_count = 16, a.tex_node_count = 16;
  a.stats_count = 256, a.transform_count = 128, a.tex_hash_bytes = 4096;
  static ViModeHooks hooks{};
  coldtbl_fill_vi_hooks(&hooks);
  vi_mode_set_hooks(&hooks);
  coldtbl_init_caller(&a);
  dl_frame_set_hooks(nullptr);
  dl_triangle_install();
  const uint32_t setup_list = 0x80000000u | (DL_SETUP_LIST & 0xFFFFFFu);
  put<uint32_t>(setup_list + 8, 0xB8000000u);
  std::memset(guest_ptr<uint8_t>(kView), 0, 132);
  put<int16_t>(kView + VIEW_WIDTH, 320), put<int16_t>(kView + VIEW_HEIGHT, 240);
  put<int16_t>(kView + VIEW_CENTRE_X, 160), put<int16_t>(kView + VIEW_CENTRE_Y, 120);
  put<float>(kView + VIEW_FOV, 60), put<float>(kView + VIEW_NEAR, 1), put<float>(kView + VIEW_FAR, 1000);
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::memcpy(guest_ptr<uint8_t>(kView + VIEW_MATRIX), identity, sizeof identity);
  for (uint32_t v = 0; v < 256; ++v) put<int16_t>(kVertices + 8 * v, int16_t(v));
  // The game's render-state ids: the normal state for every combiner.
  for (uint32_t i = 0; i < 64; ++i) put<uint8_t>(0x40046688u + i, 1);
  std::vector<uint32_t> materials;
  for (uint32_t m = 0; m < 4; ++m) {
    const uint32_t texels = 0x80790000u + 0x1000 * m, desc = 0x80798000u + 64 * m, name = desc + 60;
    std::memset(guest_ptr<uint8_t>(desc), 0, 64);
    put<uint32_t>(desc + TEX_DESC_SOURCES, texels);
    put<uint32_t>(desc + TEX_DESC_NAME, name);
    put<char>(name, char('a' + m)), put<char>(name + 1, 0);
    put<uint16_t>(desc + TEX_DESC_WIDTH, 16), put<uint16_t>(desc + TEX_DESC_HEIGHT, 16);
    put<uint16_t>(desc + TEX_DESC_LEVELS, 1);
    put<uint32_t>(desc + TEX_DESC_FLAGS, 2);
    materials.push_back(tex_desc_relay(0, desc));
  }
  std::memset(guest_ptr<uint8_t>(kScene), 0, 0x80000);
  for (uint32_t n = 0; n < kNodes; ++n) {
    const uint32_t node = kScene + 0x2000 * n, part = node + 12, mesh = node + 0x100, group = node + 0x200;
    const uint32_t prims = node + 0x300;
    if (n + 1 < kNodes) put<uint32_t>(node, node + 0x2000);
    put<uint32_t>(node + 8, part);
    put<uint32_t>(part, mesh);
    float local[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, float(n), 0, 10};
    std::memcpy(guest_ptr<uint8_t>(part + 4), local, sizeof local);
    put<uint32_t>(mesh + RN_FLAGS, MESH_F_NO_NORMALS);
    put<uint32_t>(mesh + RN_PAYLOAD, group);
    put<uint32_t>(mesh + RN_KIND_WORD, kVertices);
    put<uint16_t>(mesh + RN_ROW, 0xFFFF);
    put<uint32_t>(group + 8, prims);
    put<uint32_t>(group + 12, kTriangles);
    for (uint32_t t = 0; t < kTriangles; ++t) {
      const uint32_t p = prims + 52 * t;
      put<uint32_t>(p, PRIM_F_TEXTURED);
      put<uint32_t>(p + 4, 10u | 5u << 6 | 7u << 12 | 3u << 18 | 13u << 24);
      put<uint16_t>(p + 8, uint16_t(materials[t % 4]));
      for (uint32_t i = 0; i < 3; ++i) put<uint16_t>(p + 12 + 2 * i, uint16_t(t + i));
    }
  }
  put<uint32_t>(kView + VIEW_SCENE, kScene);
}

uint32_t frame() {
  ring_cursor_zeroer();
  dl_segment_begin(kView);
  dl_frame_seal();
  const uint32_t first = pc_hle_guest_load32(DL_FRAME_FIRST_CMD) - 8;
  *guest_ptr<uint8_t>(DL_FRAME_PARITY) ^= 1;
  return first;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "[bench] FAILED: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

// The frame holds the whole scene: every triangle of every mesh, one mesh
// stream and one world matrix per node (each its own ring slot), each of the
// four materials tagged once per node, and the closing full sync.
void check_frame(uint32_t first) {
  const std::vector<dovtools::FlatCommand> flat = dovtools::dl_flatten(first);
  std::map<std::string, uint32_t> kinds, textures;
  std::set<uint32_t> matrix_slots;
  for (const dovtools::FlatCommand& c : flat) {
    const std::string name = c.text.substr(0, c.text.find(' '));
    kinds[name]++;
    if (name[0] == '!') fail("flattening: " + c.text);
    const size_t tex = c.text.find("tex=0x");
    if (name == "pipesync" && tex != std::string::npos) textures[c.text.substr(tex)]++;
    // A world matrix: 64 bytes loaded from the matrix ring.
    if (name == "load" && c.words.size() >= 2 && (c.words[0] & 0xFFFFFFu) == 0x05C03Fu &&
        c.words[1] - 0x80520000u < 0x80000u)
      matrix_slots.insert(c.words[1]);
  }
  const auto expect = [&](const char* what, uint32_t got, uint32_t want) {
    if (got != want) fail(std::string(what) + ": " + std::to_string(got) + ", not " + std::to_string(want));
  };
  expect("triangles", kinds["tri"], kNodes * kTriangles);
  expect("mesh streams", kinds["stream"], kNodes);
  expect("world matrices in distinct ring slots", uint32_t(matrix_slots.size()), kNodes);
  expect("materials tagged", uint32_t(textures.size()), 4);
  for (const auto& [tag, count] : textures) expect(tag.c_str(), count, kNodes);
  if (flat.empty() || flat.back().text.rfind("fullsync", 0) != 0) fail("the frame does not end in a full sync");
}

void BM_SceneFrame(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(frame());
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["commands/s"] =
      benchmark::Counter(double(g_commands) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SceneFrame)->Unit(benchmark::kMicrosecond);

void BM_ReferencePlainWords(benchmark::State& state) {
  for (auto _ : state) {
    ring_cursor_zeroer();
    const uint32_t cc = dl_cell(dl_write_cursor_ptr), wm = dl_cell(dl_capacity_watermark);
    dl_alloc_chunk_out(wm);
    for (uint32_t i = 0; i < g_commands; ++i) dl_cmd_put(cc, wm, dl_cmd_noop());
    dl_cmd_put(cc, wm, dl_cmd_end());
    *guest_ptr<uint8_t>(DL_FRAME_PARITY) ^= 1;
  }
  state.counters["commands/s"] =
      benchmark::Counter(double(g_commands) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReferencePlainWords)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gametest::Console console;
  console.run(
      [] {
        setup();
        const uint32_t first = frame();
        check_frame(first);
        g_commands = uint32_t(dovtools::dl_flatten(first).size());
        std::fprintf(stderr, "[bench] %u commands per frame\n", g_commands);
        benchmark::RunSpecifiedBenchmarks();
        // The frames measured were the frame checked above.
        const uint32_t last = frame();
        check_frame(last);
        if (dovtools::dl_flatten(last).size() != g_commands) fail("the last frame's command count differs from the first's");
      },
      10, 1000000000ull);
  benchmark::Shutdown();
  return 0;
}
