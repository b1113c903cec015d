// The block and stream caches in front of cartridge samples and the DMA
// list they fill, and the studios' delay lines, over test hooks for memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw_caches.h"
#include "hw_guest.h"
#include "hw_hooks.h"
#include "hw_studio_fx.h"
#include "pc_guestmem.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"

namespace {

using namespace hwmem;
uint32_t g_heap = 0;
std::vector<uint32_t> g_freed;

}  // namespace

extern "C" __attribute__((used, noinline)) uint32_t hwtest_alloc(uint32_t size, uint32_t) {
  const uint32_t a = (g_heap + 127) & ~127u;
  g_heap = a + size;
  std::memset(guest_ptr<void>(a), 0xCD, size);  // fresh memory is not clean
  return a;
}
extern "C" __attribute__((used, noinline)) void hwtest_free(uint32_t address) { g_freed.push_back(address); }

namespace {

constexpr uint32_t kHooks = 0x80230000u;
constexpr uint32_t kKey = 0xB0400000u;  // a cartridge sample

struct Dma {
  uint32_t length, source, dest;
  bool operator==(const Dma& o) const { return length == o.length && source == o.source && dest == o.dest; }
};
std::vector<Dma> queued() {
  std::vector<Dma> out;
  for (uint32_t i = 0; i < u16(HW_DMA_COUNT); ++i) {
    const uint32_t e = u32(HW_DMA_LIST) + 12 * i;
    out.push_back({u32(e), u32(e + 4), u32(e + 8)});
  }
  return out;
}

class HwCaches : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    pc_fnptr_join(0x40001000u, "hwtest_alloc", host);
    pc_fnptr_join(0x40001100u, "hwtest_free", host);
    pc_fnptr_table_sort();
    std::memset(guest_ptr<void>(kHooks), 0, 32);
    put(kHooks + 4 * HW_HOOK_ALLOC, uint32_t(uintptr_t(&hwtest_alloc)));
    put(kHooks + 4 * HW_HOOK_FREE, uint32_t(uintptr_t(&hwtest_free)));
    hwSetHooks(kHooks);
    g_heap = 0x80300000u;
    g_freed.clear();
    put<uint32_t>(HW_DAEMON_RATE, 32000);
    put<uint32_t>(HW_AI_24_BUFFER_MODE, 0);
    for (uint32_t i = 0; i < 5; ++i) put<uint16_t>(HW_CACHES_TABLE + 2 * i, uint16_t(i + 1));
    for (uint32_t i = 0; i <= 128; ++i) put(HW_VOLUME_CURVE + 4 * i, float(i) / 128.0f);
  }
};

// Two voices at 32 kHz: four frames an update, eight blocks, sixteen transfers.
TEST_F(HwCaches, BlockCacheKeepsBooksInUse) {
  hwInitCaches(2, 32000, 1);
  ASSERT_EQ(u32(HW_BLOCK_COUNT), 8u);
  ASSERT_EQ(u32(HW_DMA_CAPACITY), 16u);
  EXPECT_EQ(u32(HW_STREAM_COUNT), 4u) << "two voices x two blocks in cache mode 1";

  const uint32_t book = hwAllocSampleBlock(kKey);
  ASSERT_NE(book, 0u);
  EXPECT_EQ(queued(), (std::vector<Dma>{{256, kKey, book}}));
  // A book used every update stays cached without another transfer.
  for (int update = 0; update < 5; ++update) {
    hwResetDmaQueue();
    hwTickSampleCache();
    EXPECT_EQ(hwAllocSampleBlock(kKey), book);
    EXPECT_TRUE(queued().empty());
  }
  // Seven more fill the cache; every block was used within two updates, so
  // a ninth has nothing to take.
  for (uint32_t i = 1; i < 8; ++i) EXPECT_NE(hwAllocSampleBlock(kKey + 256 * i), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(hwAllocSampleBlock(kKey + 256 * 8), 0u);
  EXPECT_EQ(hwAllocSampleBlock(kKey + 256 * 9), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("block cache full"), std::string::npos);
  EXPECT_EQ(err.find("block cache full"), err.rfind("block cache full")) << "told once";
  // Two updates later the oldest unused block is taken.
  hwTickSampleCache();
  hwTickSampleCache();
  EXPECT_EQ(hwAllocSampleBlock(kKey), book) << "still cached";
  const uint32_t taken = hwAllocSampleBlock(kKey + 256 * 8);
  EXPECT_NE(taken, 0u);
  EXPECT_NE(taken, book) << "the book in use is kept";

  hwFreeVoiceTable();
  hwFreeSampleCache();
  hwFreeStreamCache();
  EXPECT_EQ(g_freed.size(), 5u) << "DMA list, two block tables, two stream tables";
}

// Ranges of one sample mapped onto 1536-byte blocks on the sample's grid:
// a new block is filled in 256-byte steps as far as asked, extended when a
// later range reaches further, and a range across a block edge gives two pieces.
TEST_F(HwCaches, StreamCachePieces) {
  hwInitCaches(1, 32000, 1);
  constexpr uint32_t kSeg = 0x80240000u;
  const HwSegment& seg = *guest_ptr<HwSegment>(kSeg);

  hwFetchStreamSegments(kSeg, kKey + 100, 400, kKey);
  const uint32_t ram = seg.piece0 - 100;
  EXPECT_EQ(seg.length0, 400);
  EXPECT_EQ(seg.length1, 0);
  EXPECT_EQ(queued(), (std::vector<Dma>{{512, kKey, ram}}));

  hwResetDmaQueue();
  hwFetchStreamSegments(kSeg, kKey + 400, 300, kKey);
  EXPECT_EQ(seg.piece0, ram + 400);
  EXPECT_EQ(seg.length0, 300);
  EXPECT_EQ(queued(), (std::vector<Dma>{{256, kKey + 512, ram + 512}}));

  hwResetDmaQueue();
  hwFetchStreamSegments(kSeg, kKey + 1400, 300, kKey);
  EXPECT_EQ(seg.piece0, ram + 1400);
  EXPECT_EQ(seg.length0, 136);
  EXPECT_EQ(seg.length1, 164);
  const std::vector<Dma> dma = queued();
  ASSERT_EQ(dma.size(), 2u);
  EXPECT_EQ(dma[0], (Dma{768, kKey + 768, ram + 768}));
  EXPECT_EQ(dma[1], (Dma{256, kKey + 1536, seg.piece1}));

  // Another sample's range does not match these blocks.
  hwResetDmaQueue();
  hwFetchStreamSegments(kSeg, kKey + 100, 64, kKey + 64);
  EXPECT_EQ(queued().size(), 1u);
}

// Delay effects over a studio's line: the descriptor from the parameters,
// and a maximum delay longer than the line clipped to it.
TEST_F(HwCaches, StudioDelayLines) {
  constexpr uint32_t kParams = 0x80250100u;
  const uint32_t delays[4] = {100, 0, 0, 0};
  hwInitStudioRates(32000, delays);
  EXPECT_EQ(u32(HW_STUDIO_LENS), 192u * 17);
  EXPECT_EQ(u32(HW_STUDIO_BASES + 4), 0u);

  std::memset(guest_ptr<void>(kParams), 0, 40);
  put<uint16_t>(kParams + HWP_MAX_DELAY, 50);
  put<uint16_t>(kParams + HWP_TAP_DELAY, 10);
  put<uint8_t>(kParams + HWP_TAP_GAIN, 0x80);
  put<uint8_t>(kParams + HWP_TAP_COUNT, 1);
  put<uint8_t>(kParams + HWP_FEEDBACK, 0x40);
  put<uint8_t>(kParams + HWP_RETURN_LR, 64);
  put<uint8_t>(kParams + HWP_RETURN_SURROUND, 128);
  hwAddInput(0, kParams, 0);
  const uint32_t fx = u32(HW_STUDIO_EFFECTS);
  ASSERT_NE(fx, 0u);
  const HwStudioEffect& e = *guest_ptr<HwStudioEffect>(fx);
  EXPECT_EQ(e.delay_line, u32(HW_STUDIO_BASES));
  EXPECT_EQ(e.length, 192u * 9);
  EXPECT_EQ(e.tap_count, 1);
  EXPECT_EQ(e.tap_delay[0], 320u);
  EXPECT_EQ(e.tap_delay[1], 0u);
  EXPECT_EQ(e.tap_gain[0], -32768) << "gain bytes of 128 and more are negative";
  EXPECT_EQ(e.feedback, 0x4000);
  EXPECT_EQ(e.return_lr, 32767);
  EXPECT_EQ(e.return_surround, 65023) << "the curve's end, 127/128";
  EXPECT_EQ(e.coeff[3], 0x7FFF);
  EXPECT_EQ(get<int16_t>(e.delay_line + 2 * (e.length - 1)), 0) << "the line is cleared";

  hwAddInput(1, kParams, 0);
  EXPECT_EQ(u32(HW_STUDIO_EFFECTS + 4), 0u) << "a studio without a line gets no effect";

  put<uint16_t>(kParams + HWP_MAX_DELAY, 500);
  put<uint8_t>(kParams + HWP_FILTER, 1);
  put<int16_t>(kParams + HWP_COEFF, -5);
  testing::internal::CaptureStderr();
  hwRemoveInput(0);
  hwAddInput(0, kParams, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("clipped"), std::string::npos);
  const HwStudioEffect& big = *guest_ptr<HwStudioEffect>(u32(HW_STUDIO_EFFECTS));
  EXPECT_EQ(big.length, 192u * 17) << "the line the studio has";
  EXPECT_EQ(big.coeff[0], -5);
  EXPECT_EQ(g_freed, std::vector<uint32_t>{fx});
  hwFreeAllStudios();
  hwFreeStudioLines();
  EXPECT_EQ(g_freed.size(), 3u);
}

}  // namespace
