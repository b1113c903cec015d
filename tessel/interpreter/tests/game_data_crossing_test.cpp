// From the game's own writers to what the renderer reads, over the real guest
// memory: the viewport the segment writer stores, a direct vertex group and
// its load command, 2-byte vertex colours, vertex positions that arrive from
// the cartridge big-endian and pass the asset conversion, and textures placed
// by the texel upload and loaded into TMEM by their instance's sub-list. Each value is
// chosen so that a half-word or byte read at the wrong place gives another
// value.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "coldtbl_tex.h"
#include "tessel_tmem_decoder.h"
#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_flatten.h"
#include "dl_frame.h"
#include "dl_segment.h"
#include "dl_triangle.h"
#include "dl_vertex.h"
#include "game_console.h"
#include "heap.h"
#include "pc_asset_endian.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "scene_record.h"
#include "tessel_gbi_kqostra.h"
#include "tessel_interpreter.h"
#include "tessel_kqostra_context.h"
#include "tessel_rdp.h"
#include "tessel_rsp.h"
#include "tessel_state.h"
#include "tessel_walk_settings.h"
#include "tex_fixture.h"
#include "vi_mode.h"
#include "vi_settings.h"

using namespace Tessel;

namespace {

constexpr uint32_t kRdramBytes = 0x800000;
uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }
template <class T>
void put(uint32_t a, T v) {
  std::memcpy(guest_ptr<uint8_t>(a), &v, sizeof v);
}

// The renderer's state and interpreter over guest RDRAM (physical 0 is the
// start of the KSEG0 window), with the game's microcode selected.
struct Renderer {
  explicit Renderer(GBIUCode ucode = GBIUCode::KQOSTRA)
      : state(RDRAMView(guest_ptr<uint8_t>(0x80000000u), kRdramBytes), &miInterrupt, nullptr) {
    resetWalkSettingsForTests();
    resetOstraContextForTests();
    state.setWorkloadSink(&sink);
    interp.setup(&state);
    GBI* gbi = interp.manager.setupGBI(ucode);
    interp.currentGBI = gbi;
    state.setGBI(gbi);
    state.rsp().setGBI(gbi);
  }
  // Runs one DMEM-load command as the walk would.
  void moveMem(uint32_t w0, uint32_t w1) {
    const DisplayList command{w0, w1};
    const DisplayList* cursor = &command;
    GBI_KQOSTRA::moveMem(&state, &cursor);
  }
  OstraContext& ostra() { return ostraContext(); }
  uint32_t miInterrupt = 0;
  SingleWorkloadSink sink;
  State state;
  Interpreter interp;
};

constexpr uint32_t kView = 0x80760000u, kScene = 0x80730000u, kRings = 0x80770000u, kRing0 = 0x80780000u;

// The display-list writer set up for one 320 x 240 view on the real scheduler.
class SegmentWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80300000u);
    put<uint32_t>(kRings, kRing0);
    put<uint32_t>(kRings + 4, kRing0 + 0x4000);
    ViModeArgs a{};
    a.width = 320, a.height = 240;
    a.arena_block = 0x80400000u, a.arena_bytes = 128 * 264;
    a.matrix_rings = kRings;
    a.range_start = 0x80500000u, a.range_size = 0x4000;
    a.mode_flags = 0x200;  // no depth buffer
    a.tex_state_count = 8, a.tex_record_count = 8, a.tex_node_count = 8;
    a.stats_count = 64, a.transform_count = 8, a.tex_hash_bytes = 4096;
    ViModeHooks hooks{};
    coldtbl_fill_vi_hooks(&hooks);
    vi_mode_set_hooks(&hooks);
    coldtbl_init_caller(&a);
    dl_frame_set_hooks(nullptr);
    dl_triangle_install();
    const uint32_t setup = 0x80000000u | (DL_SETUP_LIST & 0xFFFFFFu);
    put<uint32_t>(setup + 8, 0xB8000000u);
    put<uint32_t>(setup + 12, 0);
    // A 320 x 240 view centred at (160, 120) over an empty scene.
    std::memset(guest_ptr<uint8_t>(kView), 0, 132);
    put<int16_t>(kView + VIEW_WIDTH, 320);
    put<int16_t>(kView + VIEW_HEIGHT, 240);
    put<int16_t>(kView + VIEW_CENTRE_X, 160);
    put<int16_t>(kView + VIEW_CENTRE_Y, 120);
    put<float>(kView + VIEW_FOV, 60);
    put<float>(kView + VIEW_NEAR, 1);
    put<float>(kView + VIEW_FAR, 1000);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(guest_ptr<uint8_t>(kView + VIEW_MATRIX), identity, sizeof identity);
    std::memset(guest_ptr<uint8_t>(kScene), 0, 0x100);
    put<uint32_t>(kView + VIEW_SCENE, kScene);
  }
  gametest::Console console;
};

using GameEmitters = textest::TexCache;

}  // namespace

TEST_F(SegmentWriter, TheSegmentsViewportReachesTheRSPWithItsValues) {
  uint32_t first = 0;
  console.run([&] {
    dc0_retry_wait();
    ring_cursor_zeroer();
    dl_segment_begin(kView);
    dl_frame_seal();
    first = word(DL_FRAME_FIRST_CMD) - 8;
  });
  std::pair<uint32_t, uint32_t> load{0, 0};
  for (const auto& c : dovtools::dl_flatten(first))
    if (c.words[0] == 0x0101300Fu) load = {c.words[0], c.words[1]};
  ASSERT_EQ(load.second, VI_VIEWPORT & 0xFFFFFFu) << "the segment loads its viewport";
  // The list names the viewport's KSEG0 mirror; the renderer bridge copies
  // the record there, byte for byte, before each submit.
  std::memcpy(guest_ptr<uint8_t>(0x80000000u | (VI_VIEWPORT & 0x1FFFFFFFu)), guest_ptr<uint8_t>(VI_VIEWPORT), 16);
  Renderer r;
  r.moveMem(load.first, load.second);
  // Scale: half the view; translation: its centre (both 10.2). The width and
  // height differ, so reading one half-word for the other shows.
  const interop::RSPViewport& vp = r.state.rsp().viewport();
  EXPECT_EQ(vp.scale.x, 160.0f);
  EXPECT_EQ(vp.scale.y, 120.0f);
  EXPECT_EQ(vp.translate.x, 160.0f);
  EXPECT_EQ(vp.translate.y, 120.0f);
}

TEST_F(GameEmitters, ADirectVertexGroupAndItsTwoByteColoursReachTheMicrocode) {
  // Vertex records as the game keeps them: s16 x, y, z and a pad, each in
  // host order at its offset.
  constexpr uint32_t kVertices = 0x806C0000u, kColours = 0x806C1000u;
  const std::array<int16_t, 3> positions[3] = {{0x0123, -0x0456, 0x0789}, {-2, 300, -4000}, {0x7F00, 0x00FF, -1}};
  for (uint32_t i = 0; i < 3; i++) {
    for (uint32_t k = 0; k < 3; k++) put<int16_t>(kVertices + 8 * i + 2 * k, positions[i][k]);
    put<int16_t>(kVertices + 8 * i + 6, 0);
  }
  uint32_t w0 = 0, w1 = 0;
  console.run([&] {
    own_lane();
    const uint32_t first = dl_alloc_chunk_out(dl_cell(dl_capacity_watermark));
    uint32_t cursor = dl_group_open_both_ctx(first);
    uint32_t slot = 0;
    for (uint32_t i = 0; i < 3; i++) cursor = dl_vertex_raw8_append(cursor, &slot, kVertices + 8 * i);
    const uint32_t load = word(VG_LOAD_SLOT);
    vtx_flush();
    w0 = word(load), w1 = word(load + 4);
  });
  ASSERT_EQ(w0 >> 24, 0x01u) << "a DMEM load";
  Renderer r;
  r.moveMem(w0, w1);
  for (uint32_t i = 0; i < 3; i++) {
    ASSERT_TRUE(r.ostra().ostraVerts[i].valid) << i;
    EXPECT_EQ(r.ostra().ostraVerts[i].position.x, positions[i][0]) << i;
    EXPECT_EQ(r.ostra().ostraVerts[i].position.y, positions[i][1]) << i;
    EXPECT_EQ(r.ostra().ostraVerts[i].position.z, positions[i][2]) << i;
  }

  // 2-byte colours (5-6-5) stored as host half-words, loaded in their wide
  // form and widened to 8-bit channels, pre-lit with a full tint.
  const uint16_t colours[2] = {0xF81F, 0x07E0};
  put<uint16_t>(kColours, colours[0]);
  put<uint16_t>(kColours + 2, colours[1]);
  r.ostra().setDmemWord(0x158, 0xFFFFFFFFu);
  r.ostra().setDmemWord(0x15C, 0xFFFFFFFFu);
  const uint32_t wide = 0x01000000u | 1u << 23 | 2u << 20 | 0x200u << 8 | 3u;
  r.moveMem(wide, 0x80000000u | 2u << 24 | (kColours & 0xFFFFFFu));
  const uint8_t* out = r.ostra().dmem + 0xD40;
  const uint8_t want[2][3] = {{0xF8, 0x00, 0xF8}, {0x00, 0xFC, 0x00}};
  for (uint32_t i = 0; i < 2; i++)
    for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(out[4 * i + k], want[i][k] * 255 >> 8) << i << " channel " << k;
}

TEST(CartridgeData, PositionsFromTheCartridgeReachTheMicrocodeThroughTheAssetConversion) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  // A level's vertex file as it lies on the cartridge: big-endian s16 x, y, z.
  constexpr uint32_t kFile = 0x80640000u, kIndexes = 0x80641000u;
  const std::array<int16_t, 3> positions[3] = {{0x0123, -0x0456, 0x0789}, {-2, 300, -4000}, {0x7F00, 0x00FF, -1}};
  uint8_t* file = guest_ptr<uint8_t>(kFile);
  for (uint32_t i = 0; i < 3; i++)
    for (uint32_t k = 0; k < 3; k++) {
      file[6 * i + 2 * k] = uint8_t(uint16_t(positions[i][k]) >> 8);
      file[6 * i + 2 * k + 1] = uint8_t(positions[i][k]);
    }
  ASSERT_EQ(pc_asset_convert_named("level/l01/vert", file, 18), PC_ASSET_CONVERTED);
  // The list names records 2, 0, 1 (host half-words, as the game writes them).
  const uint16_t order[3] = {2, 0, 1};
  std::memcpy(guest_ptr<uint8_t>(kIndexes), order, sizeof order);
  Renderer r;
  r.ostra().setDmemWord(0x154, kFile & 0xFFFFFFu);
  const uint32_t indexed = 0x01000000u | 1u << 22 | 1u << 20 | 0x170u << 8 | 5u;
  r.moveMem(indexed, 3u << 24 | (kIndexes & 0xFFFFFFu));
  for (uint32_t i = 0; i < 3; i++) {
    const auto& want = positions[order[i]];
    ASSERT_TRUE(r.ostra().ostraVerts[i].valid) << i;
    EXPECT_EQ(r.ostra().ostraVerts[i].position.x, want[0]) << i;
    EXPECT_EQ(r.ostra().ostraVerts[i].position.y, want[1]) << i;
    EXPECT_EQ(r.ostra().ostraVerts[i].position.z, want[2]) << i;
  }
}

TEST_F(GameEmitters, UploadedTexturesReachTMEMAndDecodeToTheirSourceColours) {
  // 8 x 4 textures of three kinds whose texels differ within every word and
  // from row to row; sources as they arrive from the cartridge (16-bit
  // texels most significant byte first, 8-bit ones as bytes, palettes as R,
  // G, B).
  constexpr uint32_t kW = 8, kH = 4;
  auto value = [](uint32_t x, uint32_t y) { return (x * 5 + y * 3) % 8; };
  const uint16_t colours[8] = {0x7C00, 0x03E0, 0x001F, 0x7FE0, 0x4210, 0x1CE7, 0x6318, 0x0C63};  // x:5:5:5
  enum Kind : uint32_t { CI8 = 1, RGBA16 = 2, I8 = 5 };
  const struct {
    const char* name;
    Kind kind;
    uint32_t tlut;
  } cases[] = {{"rgba16", RGBA16, 0}, {"ci8", CI8, 0x8000}, {"i8", I8, 0}};
  std::vector<std::pair<uint32_t, uint32_t>> lists[3];
  uint8_t palette[256 * 3] = {};
  for (uint32_t k = 0; k < 8; k++) {
    palette[3 * (20 + k)] = uint8_t(0x10 + 0x1C * k);
    palette[3 * (20 + k) + 1] = uint8_t(0xF8 - 0x18 * k);
    palette[3 * (20 + k) + 2] = uint8_t(0x40 + 0x50 * (k % 3));
  }
  console.run([&] {
    own_lane();
    for (uint32_t i = 0; i < 3; i++) {
      std::vector<uint8_t> texels;
      for (uint32_t y = 0; y < kH; y++)
        for (uint32_t x = 0; x < kW; x++) {
          const uint32_t v = value(x, y);
          if (cases[i].kind == RGBA16) {
            texels.push_back(uint8_t(colours[v] >> 8));
            texels.push_back(uint8_t(colours[v]));
          } else {
            texels.push_back(uint8_t(cases[i].kind == CI8 ? 20 + v : 0x18 + 0x1E * v));
          }
        }
      const uint32_t pal = cases[i].kind == CI8 ? source(std::vector<uint8_t>(palette, palette + sizeof palette)) : 0;
      const int32_t r = texmat_record_of(tex_desc_relay(0, desc(cases[i].name, cases[i].kind, kW, kH, {source(texels)}, pal)));
      ASSERT_GE(r, 0);
      const uint32_t n = coldtbl_instance_get(uint32_t(r), 0, 0, 0);
      ASSERT_NE(n, 0u);
      lists[i] = textest::flat_pairs(word(n + TEX_INST_SUBLIST));
    }
  });
  for (uint32_t i = 0; i < 3; i++) {
    SCOPED_TRACE(cases[i].name);
    // The sub-list's RDP commands (its render modes and combiner are the
    // microcode's business), walked by the renderer; the loads it records
    // are replayed into TMEM as full sync does.
    Renderer r(GBIUCode::RDP);
    constexpr uint32_t kList = 0x806D0000u;
    uint32_t at = kList;
    for (const auto& [w0, w1] : lists[i])
      if (w0 >> 24 >= 0xE4) put<uint32_t>(at, w0), put<uint32_t>(at + 4, w1), at += 8;
    const auto* first = guest_ptr<const DisplayList>(kList);
    r.interp.processDisplayLists(kList & 0xFFFFFFu, first, first + (at - kList) / 8);
    for (const LoadOperation& op : r.sink.workload.drawData.loadOperations) {
      if (op.type == LoadOperation::Type::Tile) r.state.rdp().loadTileOperation(op.tile, op.texture, false);
      else if (op.type == LoadOperation::Type::Block) r.state.rdp().loadBlockOperation(op.tile, op.texture, false);
      else r.state.rdp().loadTLUTOperation(op.tile, op.texture, false);
    }
    const LoadTile& t = r.state.rdp().tiles[0];
    TMEMDecoder::Tile tile;
    tile.fmt = t.fmt, tile.siz = t.siz, tile.line = t.line, tile.tmem = t.tmem, tile.palette = t.palette;
    std::vector<uint32_t> out;
    TMEMDecoder::decodeToRGBA32(r.state.rdp().TMEM, tile, kW, kH, cases[i].tlut, out);
    ASSERT_EQ(out.size(), size_t(kW * kH));
    for (uint32_t y = 0; y < kH; y++)
      for (uint32_t x = 0; x < kW; x++) {
        const uint32_t v = value(x, y), got = out[y * kW + x];
        uint32_t want[3];
        if (cases[i].kind == RGBA16) {
          for (uint32_t c = 0; c < 3; c++) want[c] = (colours[v] >> (10 - 5 * c)) & 31;
        } else if (cases[i].kind == CI8) {
          for (uint32_t c = 0; c < 3; c++) want[c] = palette[3 * (20 + v) + c] >> 3;
        } else {
          for (uint32_t c = 0; c < 3; c++) want[c] = (0x18 + 0x1E * v) >> 3;
        }
        for (uint32_t c = 0; c < 3; c++)
          EXPECT_EQ((got >> (8 * c + 3)) & 31, want[c]) << "texel " << x << "," << y << " channel " << c << " "
                                                       << std::hex << got;
      }
  }
}
