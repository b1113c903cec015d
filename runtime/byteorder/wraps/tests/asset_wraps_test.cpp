// The picture-tile padding: the upgrade of a grid's texture records and the
// decode of its tiles through the wrapped tile decoder, on pictures from the
// tools' JPEG encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "heap.h"
#include "jpeg_encode.h"
#include "kqjpeg.h"
#include "pc_asset_endian.h"
#include "pc_asset_links.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_asset_sample_banks.h"
#include "pc_hle_thread_registry.h"
#include "snd_data.h"
#include "tex_upload.h"
#include "bundle_fakes.h"

namespace {

constexpr uint32_t kIds = 0x80018000u, kParams = 0x80013000u, kName = 0x80013100u, kFile = 0x80020000u, kRef = 0x80030000u;
std::vector<uint8_t> g_file;

uint32_t load_file(uint32_t, uint32_t* length) {
  std::memcpy(guest_ptr<void>(kFile), g_file.data(), g_file.size());
  *length = uint32_t(g_file.size());
  return kFile;
}

// Tile ids 0..n-1, each with its own record of kind `kind`.
void make_tiles(uint32_t n, uint32_t kind, uint32_t first_record = 0) {
  for (uint32_t i = 0; i < n; ++i) {
    *guest_ptr<uint16_t>(kIds + 2 * i) = uint16_t(i);
    *guest_ptr<uint16_t>(kTexmat + 4 * i) = 1;
    *guest_ptr<uint16_t>(kTexmat + 4 * i + 2) = uint16_t(first_record + i);
    const uint32_t rec = kRecords + TEXREC_BYTES * (first_record + i);
    std::memset(guest_ptr<void>(rec), 0, TEXREC_BYTES);
    pc_hle_guest_store32(rec, kind);
  }
}

uint32_t record(uint32_t i) { return kRecords + TEXREC_BYTES * i; }

class AssetWraps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80700000u);
    kqjpeg_set_resource_loader(load_file);
    std::strcpy(guest_ptr<char>(kName), "picture");
  }
  // A 16 x 8 picture in two 8 x 8 tiles, decoded to RGBA5551 unless asked.
  uint32_t open_picture(uint8_t kind = JPEG_KIND_RGBA5551) {
    std::vector<uint8_t> rgb(16 * 8 * 3);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x)
        for (int c = 0; c < 3; ++c) rgb[size_t(y * 16 + x) * 3 + c] = uint8_t(x * 15 + y * 4 + c * 30);
    dovtools::JpegEncodeOptions o;
    o.width = 16, o.height = 8, o.quality = 95;
    g_file = dovtools::jpeg_encode(o, rgb).file;
    uint8_t* p = guest_ptr<uint8_t>(kParams);
    std::memset(p, 0, JPEG_PARAM_BYTES);
    p[JPEG_PARAM_TILE_W] = 8, p[JPEG_PARAM_TILE_H] = 8, p[JPEG_PARAM_KIND] = kind;
    return jpeg_open(kName, kParams, 0);
  }
};

}  // namespace

// The emitter and picture opener the bundle wrap calls (the builder, in
// its own file, reaches the emitter through the wrap).
extern "C" void record_emit_driver(uint32_t) { ++g_bundle.emitted; }
extern "C" void record_grid_emit_dispatch(uint32_t, uint32_t, uint32_t, uint32_t half) {
  ++g_bundle.dispatched;
  g_bundle.dispatch_half = half;
}
extern "C" uint32_t pc_asset_link_texmat_table(void) { return kTexmat; }
extern "C" uint32_t pc_asset_link_tex_records(void) { return kRecords; }

TEST_F(AssetWraps, UpgradeGivesEachTileRecordAPaddedSliceOnce) {
  make_tiles(108, TEXREC_KIND_TILE);
  ASSERT_EQ(tilepad_upgrade_and_register_grid(kIds, 12, 9, 24, 16, 28, 18), 1u);
  const uint32_t slice = (28 * 18 * 2 + 15) & ~15u;
  for (uint32_t i = 0; i < 108; ++i) {
    EXPECT_TRUE(pc_hle_guest_load32(record(i)) & TEXREC_PADDED_BIT);
    EXPECT_EQ(guest_ptr<uint8_t>(record(i))[TEXREC_PADDED_W], 28);
    EXPECT_EQ(guest_ptr<uint8_t>(record(i))[TEXREC_PADDED_H], 18);
    const uint32_t texels = pc_hle_guest_load32(record(i) + TEXREC_TEXELS);
    EXPECT_EQ(texels % 16, 0u);
    if (i) EXPECT_EQ(texels - pc_hle_guest_load32(record(i - 1) + TEXREC_TEXELS), slice);
  }
  // Already padded and registered: nothing moves.
  const uint32_t first = pc_hle_guest_load32(record(0) + TEXREC_TEXELS);
  EXPECT_EQ(tilepad_upgrade_and_register_grid(kIds, 12, 9, 24, 16, 28, 18), 1u);
  EXPECT_EQ(pc_hle_guest_load32(record(0) + TEXREC_TEXELS), first);
}

TEST_F(AssetWraps, UpgradeRefusesGridsItCannotPad) {
  make_tiles(4, TEXREC_KIND_TILE);
  pc_hle_guest_store32(record(2), 0);  // not a picture tile
  EXPECT_EQ(tilepad_upgrade_and_register_grid(kIds, 2, 2, 8, 8, 12, 10), 0u);
  EXPECT_EQ(pc_hle_guest_load32(record(0)) & TEXREC_PADDED_BIT, 0u);
  EXPECT_EQ(tilepad_upgrade_and_register_grid(kIds, 0, 2, 8, 8, 12, 10), 0u);
  EXPECT_EQ(tilepad_upgrade_and_register_grid(kIds, 12, 10, 8, 8, 12, 10), 0u);  // 120 tiles
}

TEST_F(AssetWraps, PaddedTilesTakeTheirBordersFromDecodedNeighbours) {
  // Reference texels: the two tiles decoded plainly.
  uint32_t c = open_picture();
  ASSERT_NE(c, 0u);
  ASSERT_EQ(__real_jpeg_decode_tile(c, kRef, 1), 1);
  ASSERT_EQ(__real_jpeg_decode_tile(c, kRef + 128, 1), 1);
  jpeg_destroy_context(c);
  // The plain decoder stores host-order texels; the texture region holds them
  // most significant byte first.
  auto ref = [&](uint32_t tile, uint32_t x, uint32_t y) {
    return __builtin_bswap16(*guest_ptr<uint16_t>(kRef + 128 * tile + 2 * (y * 8 + ((y & 1) ? (x ^ 2) : x))));
  };

  make_tiles(2, TEXREC_KIND_TILE, 200);
  ASSERT_EQ(tilepad_upgrade_and_register_grid(kIds, 2, 1, 8, 8, 12, 10), 1u);
  const uint32_t t0 = pc_hle_guest_load32(record(200) + TEXREC_TEXELS),
                 t1 = pc_hle_guest_load32(record(201) + TEXREC_TEXELS);
  // Padded texel (x, y) of a tile; odd rows are stored interleaved.
  auto padded = [&](uint32_t texels, uint32_t x, uint32_t y) {
    return *guest_ptr<uint16_t>(texels + 2 * (y * 12 + ((y & 1) ? (x ^ 2) : x)));
  };
  c = open_picture();
  ASSERT_EQ(jpeg_decode_tile(c, t0, 1), 1);
  // Only tile 0 is decoded: its right border repeats its own last column.
  EXPECT_EQ(padded(t0, 9, 1), ref(0, 7, 0));
  EXPECT_EQ(padded(t0, 0, 0), ref(0, 0, 0));  // the picture's corner, clamped
  EXPECT_EQ(padded(t0, 4, 5), ref(0, 3, 4));
  ASSERT_EQ(jpeg_decode_tile(c, t1, 1), 1);
  // Now tile 0 was rebuilt with its neighbour's first column, and tile 1's
  // left border is tile 0's last column.
  EXPECT_EQ(padded(t0, 9, 3), ref(1, 0, 2));
  EXPECT_EQ(padded(t1, 0, 3), ref(0, 7, 2));
  EXPECT_EQ(padded(t1, 11, 9), ref(1, 7, 7));  // clamped at the picture's edge
  jpeg_destroy_context(c);
}

TEST_F(AssetWraps, ASeventeenthGridTakesTheOldestSlot) {
  // Seventeen grids of two 8 x 8 tiles; the first one's slot goes to the last,
  // so its tiles decode plainly again (rows at the tile's own stride).
  for (uint32_t g = 0; g < 17; ++g) {
    make_tiles(2, TEXREC_KIND_TILE, 300 + 2 * g);
    ASSERT_EQ(tilepad_upgrade_and_register_grid(kIds, 2, 1, 8, 8, 12, 10), 1u) << g;
  }
  uint32_t c = open_picture();
  ASSERT_EQ(__real_jpeg_decode_tile(c, kRef, 1), 1);
  jpeg_destroy_context(c);
  pc_asset_swap_texels(guest_ptr<uint16_t>(kRef), 64);
  const uint32_t first = pc_hle_guest_load32(record(300) + TEXREC_TEXELS);
  const uint32_t second = pc_hle_guest_load32(record(302) + TEXREC_TEXELS);
  c = open_picture();
  ASSERT_EQ(jpeg_decode_tile(c, first, 1), 1);
  EXPECT_EQ(std::memcmp(guest_ptr<void>(first), guest_ptr<void>(kRef), 128), 0);  // not rebuilt
  jpeg_destroy_context(c);
  c = open_picture();
  ASSERT_EQ(jpeg_decode_tile(c, second, 1), 1);
  EXPECT_NE(std::memcmp(guest_ptr<void>(second), guest_ptr<void>(kRef), 128), 0);  // still registered: padded
  jpeg_destroy_context(c);
}

TEST_F(AssetWraps, QualifyingBundlesAreBuiltQuietlyPaddedThenDrawn) {
  g_bundle = {};
  pc_hle_set_current_thread(0x80050000u);  // the building thread
  // 4 x 3 tiles of 24 x 16: built without drawing, padded, then drawn once.
  ASSERT_EQ(scene_bundle_build(0, 0, 96, 48, 24, 16, 1, 0), kBundle);
  EXPECT_EQ(g_bundle.builds, 1u);
  EXPECT_EQ(g_bundle.last_emit, 0u);
  EXPECT_EQ(g_bundle.emitted, 18u);  // the builder's own emission was held back
  EXPECT_EQ(g_bundle.dispatched, 1u);
  EXPECT_EQ(g_bundle.dispatch_half, 1u);
  const uint16_t* front = guest_ptr<uint16_t>(kBundle + BUNDLE_FRONT_QUADS + BUNDLE_QUAD_COORDS);
  const uint16_t want_front[8] = {16, 16, 16, 16 * 32 + 16, 24 * 32 + 16, 16 * 32 + 16, 24 * 32 + 16, 16};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(front[k], want_front[k]) << k;
  const uint16_t* back = guest_ptr<uint16_t>(kBundle + BUNDLE_BACK_QUADS + BUNDLE_QUAD_COORDS);
  EXPECT_EQ(back[3], 8 * 32 + 16);  // half size
  EXPECT_EQ(guest_ptr<uint8_t>(kRecords + TEXREC_BYTES * 0)[TEXREC_PADDED_W], 28);
  EXPECT_EQ(guest_ptr<uint8_t>(kRecords + TEXREC_BYTES * 108)[TEXREC_PADDED_W], 16);

  // A tile width of 20 does not qualify: the builder runs as asked.
  g_bundle = {};
  ASSERT_EQ(scene_bundle_build(0, 0, 80, 48, 20, 16, 1, 0), kBundle);
  EXPECT_EQ(g_bundle.last_emit, 1u);
  EXPECT_EQ(g_bundle.emitted, 18u);
  EXPECT_EQ(g_bundle.dispatched, 0u);
  EXPECT_EQ(guest_ptr<uint16_t>(kBundle + BUNDLE_FRONT_QUADS + BUNDLE_QUAD_COORDS)[3], 0x1000);
}

TEST_F(AssetWraps, DecodedTilesLandInTheRdpByteOrder) {
  // 16-bit tiles, in either layout, come out most significant byte first;
  // intensity tiles are bytes already and stay as decoded.
  const struct {
    uint8_t kind;
    int32_t layout;
    uint32_t bytes;
    bool swapped;
  } cases[] = {{JPEG_KIND_RGBA5551, 1, 128, true}, {JPEG_KIND_RGBA5551, 0, 128, true}, {JPEG_KIND_I8, 1, 64, false}};
  for (const auto& k : cases) {
    uint32_t c = open_picture(k.kind);
    ASSERT_EQ(__real_jpeg_decode_tile(c, kRef, k.layout), 1);
    jpeg_destroy_context(c);
    constexpr uint32_t kOut = kRef + 0x1000;
    c = open_picture(k.kind);
    ASSERT_EQ(jpeg_decode_tile(c, kOut, k.layout), 1);
    jpeg_destroy_context(c);
    const uint8_t* plain = guest_ptr<uint8_t>(kRef);
    const uint8_t* out = guest_ptr<uint8_t>(kOut);
    bool distinct = false;
    for (uint32_t i = 0; i < k.bytes; ++i) {
      EXPECT_EQ(out[i], plain[k.swapped ? i ^ 1 : i]) << int(k.kind) << " byte " << i;
      distinct |= k.swapped && (i & 1) == 0 && plain[i] != plain[i + 1];
    }
    if (k.swapped) EXPECT_TRUE(distinct) << "a picture whose texels hide a swap";
  }
}

// A decoded 16-bit tile registered as a texel source: the texel upload reads
// each texel back as the decoder computed it.
TEST_F(AssetWraps, ADecodedTileUploadsAsTheDecoderComputedIt) {
  uint32_t c = open_picture();
  ASSERT_EQ(__real_jpeg_decode_tile(c, kRef, 0), 1);
  jpeg_destroy_context(c);
  constexpr uint32_t kTile = kRef + 0x1000, kSources = kRef + 0x2000, kRegion = kRef + 0x3000;
  c = open_picture();
  ASSERT_EQ(jpeg_decode_tile(c, kTile, 0), 1);
  jpeg_destroy_context(c);
  pc_hle_guest_store32(kSources, kTile);
  // RGBA16 with its alpha in bit 15: stored as (colour << 1 | alpha), high
  // byte first, odd rows with their 32-bit halves exchanged.
  const uint32_t end = texture_upload_mip_levels_swizzled(kRegion, 2 | (1u << 31), 8, 8, 1, kSources, 0);
  ASSERT_EQ(end, kRegion + 128);
  const uint16_t* decoded = guest_ptr<uint16_t>(kRef);
  const uint8_t* stored = guest_ptr<uint8_t>(kRegion);
  uint32_t right = 0, distinct = 0;
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const uint16_t v = decoded[y * 8 + x];
      const uint16_t want = uint16_t((v & 0x7FFF) << 1 | v >> 15);
      const uint32_t at = (y * 16 + 2 * x) ^ (y & 1 ? 4 : 0);
      const uint16_t got = uint16_t(stored[at] << 8 | stored[at + 1]);
      EXPECT_EQ(got, want) << "texel " << x << "," << y;
      right += got == want;
      distinct += (v >> 8) != (v & 0xFF);
    }
  EXPECT_EQ(right, 64u);
  EXPECT_GT(distinct, 32u) << "a picture whose texels hide a swap";
}

// A sample bank as it arrives from the cartridge, under a directory of a
// 16-bit PCM sample and an ADPCM one: registering the directory brings the
// PCM samples to host order, each once, and leaves the ADPCM bytes and any
// bank that did not arrive that way alone.
class SampleBanks : public ::testing::Test {
 protected:
  static constexpr uint32_t kBank = 0x80040000u, kDir = 0x80048000u;
  static constexpr uint32_t kPcmOffset = 0x20, kPcmSamples = 8, kAdpcmOffset = 0x80;
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    pc_asset_sample_banks_clear();
    pc_hle_guest_store32(DATA_SDIR_NUM, 0);
  }
  void TearDown() override { pc_asset_sample_banks_clear(); }
  static int16_t sample(uint32_t i) { return int16_t(0x1234 + 0x2F1 * int32_t(i)) * (i & 1 ? -1 : 1); }
  // The bank's bytes as the cartridge holds them (PCM most significant byte
  // first), and the directory in host order, as its own rule leaves it.
  void place(uint32_t pcm_samples = kPcmSamples) {
    uint8_t* bank = guest_ptr<uint8_t>(kBank);
    std::memset(bank, 0, 0x100);
    for (uint32_t i = 0; i < pcm_samples; ++i) {
      bank[kPcmOffset + 2 * i] = uint8_t(uint16_t(sample(i)) >> 8);
      bank[kPcmOffset + 2 * i + 1] = uint8_t(sample(i));
    }
    for (uint32_t i = 0; i < 16; ++i) bank[kAdpcmOffset + i] = uint8_t(0xA0 + i);
    std::memset(guest_ptr<void>(kDir), 0, 3 * PC_SAMPLE_DIR_ENTRY_BYTES);
    entry(0, 4, kPcmOffset, 0u << 24 | kPcmSamples);
    entry(1, 5, kAdpcmOffset, 3u << 24 | 32);
    *guest_ptr<uint16_t>(kDir + 2 * PC_SAMPLE_DIR_ENTRY_BYTES) = PC_SAMPLE_DIR_END_ID;
  }
  static void entry(uint32_t i, uint16_t id, uint32_t offset, uint32_t format_length) {
    const uint32_t e = kDir + i * PC_SAMPLE_DIR_ENTRY_BYTES;
    *guest_ptr<uint16_t>(e) = id;
    pc_hle_guest_store32(e + 4, offset);
    pc_hle_guest_store32(e + 16, format_length);
  }
  // How many PCM samples read right in host order.
  static uint32_t right(uint32_t count = kPcmSamples) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) n += guest_ptr<int16_t>(kBank + kPcmOffset)[i] == sample(i);
    return n;
  }
  static bool adpcm_untouched() {
    for (uint32_t i = 0; i < 16; ++i)
      if (guest_ptr<uint8_t>(kBank + kAdpcmOffset)[i] != 0xA0 + i) return false;
    return true;
  }
};

TEST_F(SampleBanks, PcmOfAnArrivedBankIsConvertedOnceAtRegistration) {
  place();
  pc_asset_sample_bank_arrived(kBank, 0x100);
  EXPECT_EQ(right(), 0u) << "the samples still as the cartridge holds them";
  ASSERT_EQ(dataInsertSDir(kDir, kBank), 1u);
  EXPECT_EQ(right(), kPcmSamples);
  EXPECT_TRUE(adpcm_untouched());
  // Registered again, directly or after the directory was removed: no
  // second swap.
  ASSERT_EQ(dataInsertSDir(kDir, kBank), 1u);
  ASSERT_EQ(dataRemoveSDir(kDir), 1u);
  ASSERT_EQ(dataInsertSDir(kDir, kBank), 1u);
  EXPECT_EQ(right(), kPcmSamples);
  // The bank loaded again over the same place arrives in the cartridge's
  // order again, and is converted again.
  ASSERT_EQ(dataRemoveSDir(kDir), 1u);
  place();
  pc_asset_sample_bank_arrived(kBank, 0x100);
  ASSERT_EQ(dataInsertSDir(kDir, kBank), 1u);
  EXPECT_EQ(right(), kPcmSamples);
}

TEST_F(SampleBanks, OnlyWhatArrivedFromTheCartridgeIsConverted) {
  struct Case {
    const char* what;
    bool arrived;
    uint32_t bank_bytes;  // of the arrived bank
    uint32_t converted;   // samples that read right afterwards
  } cases[] = {
      {"a bank placed in host order is left alone", false, 0x100, 0},
      {"a sample past the bank's end is converted up to it", true, kPcmOffset + 2 * 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc_asset_sample_banks_clear();
    pc_hle_guest_store32(DATA_SDIR_NUM, 0);
    place();
    if (c.arrived) pc_asset_sample_bank_arrived(kBank, c.bank_bytes);
    if (!c.arrived)  // the bank as a test or a tool writes it in host order
      for (uint32_t i = 0; i < kPcmSamples; ++i) guest_ptr<int16_t>(kBank + kPcmOffset)[i] = sample(i);
    ASSERT_EQ(dataInsertSDir(kDir, kBank), 1u);
    EXPECT_EQ(right(), c.arrived ? c.converted : kPcmSamples);
    if (c.arrived) EXPECT_NE(guest_ptr<int16_t>(kBank + kPcmOffset)[5], sample(5)) << "past the bank: untouched";
    EXPECT_TRUE(adpcm_untouched());
  }
  // A directory the sound system refuses (its table is full of others)
  // converts nothing.
  pc_asset_sample_banks_clear();
  place();
  pc_asset_sample_bank_arrived(kBank, 0x100);
  std::memset(guest_ptr<void>(DATA_SDIRS), 0, DATA_SDIR_CAPACITY * DSD_BYTES);
  pc_hle_guest_store32(DATA_SDIR_NUM, DATA_SDIR_CAPACITY);
  EXPECT_EQ(dataInsertSDir(kDir, kBank), 0u);
  EXPECT_EQ(right(), 0u);
}

// Directories of random entries (offsets past the bank and past 4 GiB, odd
// ones, lengths up to the field's limit, every format byte) over an arrived
// bank: registering them never writes outside the bank, and whatever the
// sound system refuses stays untouched.
TEST_F(SampleBanks, RandomDirectoriesNeverWriteOutsideTheBank) {
  constexpr uint32_t kGuard = 0x100, kBankBytes = 0x100, kEntries = 24;
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    pc_asset_sample_banks_clear();
    std::memset(guest_ptr<void>(DATA_SDIRS), 0, DATA_SDIR_CAPACITY * DSD_BYTES);
    pc_hle_guest_store32(DATA_SDIR_NUM, 0);
    // Guards whose neighbouring bytes differ, so a swap there shows.
    uint8_t* around = guest_ptr<uint8_t>(kBank - kGuard);
    for (uint32_t i = 0; i < 2 * kGuard + kBankBytes; ++i) around[i] = uint8_t(i * 7 + 1);
    const std::vector<uint8_t> before(around, around + 2 * kGuard + kBankBytes);
    pc_asset_sample_bank_arrived(kBank, kBankBytes);
    std::memset(guest_ptr<void>(kDir), 0, (kEntries + 1) * PC_SAMPLE_DIR_ENTRY_BYTES);
    for (uint32_t i = 0; i < kEntries; ++i) {
      const uint32_t pick = random() % 4;
      const uint32_t offset = pick == 0 ? random() : pick == 1 ? random() % (kBankBytes + 64) : 2 * (random() % 128);
      const uint32_t format = random() % 3 == 0 ? random() % 256 : 0;
      const uint32_t samples = random() % 2 ? random() % (kBankBytes + kGuard) : random() & 0xFFFFFFu;
      entry(i, uint16_t(i), offset, format << 24 | samples);
    }
    *guest_ptr<uint16_t>(kDir + kEntries * PC_SAMPLE_DIR_ENTRY_BYTES) = PC_SAMPLE_DIR_END_ID;
    ASSERT_EQ(dataInsertSDir(kDir, kBank), 1u);
    for (uint32_t i = 0; i < kGuard; ++i) {
      ASSERT_EQ(around[i], before[i]) << "round " << round << ": before the bank, byte " << i;
      ASSERT_EQ(around[kGuard + kBankBytes + i], before[kGuard + kBankBytes + i])
          << "round " << round << ": after the bank, byte " << i;
    }
  }
}
