// Guest RAM images through the GPU and back: byte-exact round trips per
// pixel format, change counting against the previous native copy, the
// history of native copies and the order of read-backs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/gpu_program_test.h"
#include "tessel_framebuffer_copies.h"
#include "tessel_native_target.h"

using Tessel::Framebuffer;
using Tessel::FramebufferChange;
using Tessel::NativeTarget;
using Tessel::RenderTarget;

namespace {

constexpr uint32_t W = 8, H = 4;

facet::RenderMultisampling samples(uint32_t count) {
  facet::RenderMultisampling m;
  m.sampleCount = count;
  return m;
}

Framebuffer framebuffer(uint8_t siz, uint32_t width) {
  Framebuffer fb;
  fb.addressStart = 0x100000;
  fb.siz = siz;
  fb.width = width;
  fb.height = H;
  // The pattern that leaves colours as they are wins.
  const uint32_t counts[4] = {0, 0, 0, 1};
  fb.addDitherPatterns(counts);
  return fb;
}

// A guest RAM image: random bytes as they lie.
std::vector<uint8_t> guestImage(size_t size, uint32_t seed, bool depth) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = uint8_t(random());
  // Depth pixels lie most significant byte first; their two low bits (the
  // depth delta) are 0.
  if (depth)
    for (size_t i = 1; i < size; i += 2) bytes[i] &= 0xFC;
  return bytes;
}

class NativeTargets : public tessel_test::GpuProgramTest {
 protected:
  void SetUp() override {
    GpuProgramTest::SetUp();
    worker = std::make_unique<Tessel::RenderWorker>(device.get(), "native", facet::RenderCommandListType::DIRECT);
  }
  void TearDown() override {
    targets.clear();
    copies.reset();
    pool.reset();
    worker.reset();
    GpuProgramTest::TearDown();
  }
  template <typename Record>
  void record(Record body) {
    Tessel::RenderWorkerExecution execution(worker.get());
    body();
  }
  RenderTarget* target(Framebuffer::Type type, uint32_t sampleCount, uint32_t width, uint32_t height) {
    targets.push_back(std::make_unique<RenderTarget>(0x100000, type, samples(sampleCount), false));
    RenderTarget* t = targets.back().get();
    record([&] {
      t->resize(worker.get(), width, height);
      if (type == Framebuffer::Type::Depth) {
        t->clearDepthTarget(worker.get());
      } else {
        t->clearColorTarget(worker.get());
      }
    });
    return t;
  }
  // RAM rows drawn into `t` through a change of every pixel.
  void draw(const Framebuffer& fb, RenderTarget* t, uint8_t fmt, const std::vector<uint8_t>& ram, uint32_t rowStart,
            uint32_t rowCount) {
    record([&] {
      const FramebufferChange::Type type = fmt == 5 ? FramebufferChange::Type::Depth : FramebufferChange::Type::Color;
      FramebufferChange* change = copies->readChangeFromBytes(worker.get(), fb, *pool, type, fmt, ram.data(),
                                                              ram.size(), rowStart, rowCount, library.get());
      ASSERT_NE(change, nullptr);
      t->copyFromChanges(worker.get(), change, fb.width, rowCount, rowStart, library.get());
    });
  }

  std::unique_ptr<Tessel::RenderWorker> worker;
  std::unique_ptr<Tessel::FramebufferChangePool> pool = std::make_unique<Tessel::FramebufferChangePool>();
  std::unique_ptr<Tessel::FramebufferCopies> copies = std::make_unique<Tessel::FramebufferCopies>();
  std::vector<std::unique_ptr<RenderTarget>> targets;
};

}  // namespace

TEST(NativeTargetFormats, FormatsAndSizes) {
  EXPECT_EQ(NativeTarget::getBufferFormat(0), facet::RenderFormat::R8_UINT);
  EXPECT_EQ(NativeTarget::getBufferFormat(1), facet::RenderFormat::R8_UINT);
  EXPECT_EQ(NativeTarget::getBufferFormat(2), facet::RenderFormat::R16_UINT);
  EXPECT_EQ(NativeTarget::getBufferFormat(3), facet::RenderFormat::R32_UINT);
  EXPECT_EQ(NativeTarget::getBufferFormat(4), facet::RenderFormat::UNKNOWN);
  EXPECT_EQ(NativeTarget::getNativeSize(320, 240, 2), 153600u);
  EXPECT_EQ(NativeTarget::getNativeSize(320, 240, 0), 38400u);
}

// RAM -> change -> render target -> native -> RAM gives the same bytes.
TEST_F(NativeTargets, RoundTripsAreByteExact) {
  const struct {
    const char* what;
    uint8_t fmt, siz;
    uint32_t sampleCount;
  } cases[] = {{"I8", 4, 1, 1},     {"CI8", 2, 1, 1},         {"RGBA16", 0, 2, 1}, {"RGBA16 at 4x", 0, 2, 4},
               {"RGBA32", 0, 3, 1}, {"depth", 5, 2, 1},       {"depth at 4x", 5, 2, 4}};
  uint32_t seed = 1;
  for (const auto& c : cases) {
    library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(c.sampleCount));
    copies = std::make_unique<Tessel::FramebufferCopies>();
    const Framebuffer fb = framebuffer(c.siz, W);
    const std::vector<uint8_t> ram = guestImage(fb.imageRowBytes(W) * H, seed++, c.fmt == 5);
    RenderTarget* t = target(c.fmt == 5 ? Framebuffer::Type::Depth : Framebuffer::Type::Color, c.sampleCount, W, H);
    draw(fb, t, c.fmt, ram, 0, H);
    record([&] { copies->copyRenderTargetToNative(worker.get(), fb, t, W, 0, H, c.fmt, 0, library.get()); });
    std::vector<uint8_t> back(ram.size(), 0xAA);
    copies->copyNativeToRAM(fb, back.data(), back.size(), W, 0, H);
    EXPECT_EQ(back, ram) << c.what;
  }
}

// Only pixels that differ from the previous native copy are counted; RAM
// that holds what the GPU wrote counts as unchanged.
TEST_F(NativeTargets, ChangesAreCountedAgainstThePreviousCopy) {
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  const Framebuffer fb = framebuffer(2, W);
  std::vector<uint8_t> ram = guestImage(fb.imageRowBytes(W) * H, 9, false);
  auto upload = [&](const std::vector<uint8_t>& bytes, bool invalidate) {
    uint32_t count = 0;
    record([&] {
      FramebufferChange* change = pool->use(worker.get(), FramebufferChange::Type::Color, W, H, false);
      count = copies->copyRAMToNativeAndChanges(worker.get(), fb, change, bytes.data(), bytes.size(), 0, H, 0,
                                                invalidate, library.get());
    });
    return count;
  };
  EXPECT_EQ(upload(ram, false), W * H);  // no previous copy yet
  EXPECT_EQ(upload(ram, false), 0u);
  EXPECT_EQ(upload(ram, true), W * H);
  // A previous copy shorter than the image is not compared with.
  const std::vector<uint8_t> rows(ram.begin(), ram.begin() + fb.imageRowBytes(W) * 2);
  record([&] {
    FramebufferChange* change = pool->use(worker.get(), FramebufferChange::Type::Color, W, 2, false);
    EXPECT_EQ(copies->copyRAMToNativeAndChanges(worker.get(), fb, change, rows.data(), rows.size(), 0, 2, 0, false,
                                                library.get()),
              0u);
  });
  EXPECT_EQ(upload(ram, false), W * H);
  copies->nativeTarget.resetBufferHistory();
  EXPECT_EQ(copies->nativeTarget.readBufferHistoryCount, 1u);
  // Three pixels change (bytes 0, 6 and 13 lie in pixels 0, 3 and 6).
  ram[0] ^= 1;
  ram[6] ^= 0x80;
  ram[13] ^= 0x10;
  EXPECT_EQ(upload(ram, false), 3u);

  // What the GPU writes back becomes the copy the next upload compares with.
  RenderTarget* t = target(Framebuffer::Type::Color, 1, W, H);
  const std::vector<uint8_t> drawn = guestImage(ram.size(), 10, false);
  draw(fb, t, 0, drawn, 0, H);
  copies->nativeTarget.resetBufferHistory();
  record([&] { copies->copyRenderTargetToNative(worker.get(), fb, t, W, 0, H, 0, 0, library.get()); });
  std::vector<uint8_t> back(ram.size());
  copies->copyNativeToRAM(fb, back.data(), back.size(), W, 0, H);
  copies->nativeTarget.resetBufferHistory();
  EXPECT_EQ(upload(back, false), 0u);
}

// A native write below the end of the newest copy takes a taller copy that
// starts with the old rows; read-backs come out in the order they were made.
TEST_F(NativeTargets, TallerWritesKeepTheOldRowsAndReadBacksKeepTheirOrder) {
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  constexpr uint32_t Tall = 6;
  Framebuffer fb = framebuffer(2, W);
  fb.height = Tall;
  const uint32_t rowBytes = fb.imageRowBytes(W);
  const std::vector<uint8_t> top = guestImage(rowBytes * H, 3, false);
  std::vector<uint8_t> whole = guestImage(rowBytes * Tall, 4, false);
  RenderTarget* t = target(Framebuffer::Type::Color, 1, W, Tall);
  draw(fb, t, 0, whole, 0, Tall);
  copies->nativeTarget.resetBufferHistory();
  record([&] {
    FramebufferChange* change = pool->use(worker.get(), FramebufferChange::Type::Color, W, H, false);
    copies->copyRAMToNativeAndChanges(worker.get(), fb, change, top.data(), top.size(), 0, H, 0, true, library.get());
    copies->copyRenderTargetToNative(worker.get(), fb, t, W, H, Tall, 0, 0, library.get());
    copies->copyRenderTargetToNative(worker.get(), fb, t, W, 0, 1, 0, 0, library.get());
  });
  // The copy of the drawing, the upload of four rows, and the taller copy.
  EXPECT_EQ(copies->nativeTarget.readBufferHistoryCount, 3u);
  EXPECT_EQ(copies->nativeTarget.readBuffers[1].size, rowBytes * H);
  EXPECT_EQ(copies->nativeTarget.readBuffers[2].size, rowBytes * Tall);
  EXPECT_EQ(copies->nativeTarget.writeBufferCount, 2u);
  std::vector<uint8_t> rows(rowBytes * Tall, 0);
  copies->copyNativeToRAM(fb, rows.data(), rows.size(), W, H, Tall);
  // An empty range keeps its place in the order and writes nothing.
  record([&] { copies->copyRenderTargetToNative(worker.get(), fb, t, W, 2, 2, 0, 0, library.get()); });
  EXPECT_TRUE(std::equal(rows.begin() + rowBytes * H, rows.end(), whole.begin() + rowBytes * H));
  std::vector<uint8_t> first(rowBytes * Tall, 0);
  copies->copyNativeToRAM(fb, first.data(), first.size(), W, 0, 1);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + rowBytes, whole.begin()));
  std::vector<uint8_t> untouched(rowBytes * Tall, 0x5A);
  copies->copyNativeToRAM(fb, untouched.data(), untouched.size(), W, 2, 2);
  EXPECT_EQ(untouched, std::vector<uint8_t>(rowBytes * Tall, 0x5A));
  record([&] {
    FramebufferChange* change = pool->use(worker.get(), FramebufferChange::Type::Color, W, 1, false);
    EXPECT_EQ(copies->copyRAMToNativeAndChanges(worker.get(), fb, change, top.data(), top.size(), 0, 0, 0, false,
                                                library.get()),
              0u);
  });

  // The taller copy holds the uploaded rows between the written ones.
  std::vector<uint8_t> expected = top;
  std::copy(whole.begin(), whole.begin() + rowBytes, expected.begin());
  expected.insert(expected.end(), whole.begin() + rowBytes * H, whole.end());
  copies->nativeTarget.resetBufferHistory();
  uint32_t count = 99;
  record([&] {
    FramebufferChange* change = pool->use(worker.get(), FramebufferChange::Type::Color, W, Tall, false);
    count = copies->copyRAMToNativeAndChanges(worker.get(), fb, change, expected.data(), expected.size(), 0, Tall, 0,
                                              false, library.get());
  });
  EXPECT_EQ(count, 0u);
}

// Fewer than four bytes written back land at their own addresses and leave
// the rest of the word alone; RAM past the guest memory given is never
// written.
TEST_F(NativeTargets, ShortAndBoundedRamWrites) {
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  // Two 8-bit pixels per row: one row is 2 bytes.
  const Framebuffer fb = framebuffer(1, 2);
  std::vector<uint8_t> ram = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  RenderTarget* t = target(Framebuffer::Type::Color, 1, 2, 4);
  draw(fb, t, 4, ram, 0, 4);
  record([&] { copies->copyRenderTargetToNative(worker.get(), fb, t, 2, 0, 1, 4, 0, library.get()); });
  std::vector<uint8_t> word = {0xA0, 0xB0, 0xC0, 0xD0};
  copies->copyNativeToRAM(fb, word.data(), word.size(), 2, 0, 1);
  // Row 0 is the image's first two bytes.
  const std::vector<uint8_t> expected = {0x11, 0x22, 0xC0, 0xD0};
  EXPECT_EQ(word, expected);

  copies->nativeTarget.resetBufferHistory();
  record([&] { copies->copyRenderTargetToNative(worker.get(), fb, t, 2, 0, 4, 4, 0, library.get()); });
  std::vector<uint8_t> guard(12, 0xEE);
  copies->copyNativeToRAM(fb, guard.data(), 4, 2, 0, 4);
  EXPECT_TRUE(std::equal(guard.begin(), guard.begin() + 4, ram.begin()));
  EXPECT_EQ(std::vector<uint8_t>(guard.begin() + 4, guard.end()), std::vector<uint8_t>(8, 0xEE));
}

// A change read from a stored snapshot takes the newest one not later than
// the timestamp; with none there is no change. A snapshot shorter than the
// rows reads as zero past its end.
TEST_F(NativeTargets, ChangesFromStoredSnapshots) {
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  const Framebuffer fb = framebuffer(3, W);
  const uint32_t rowBytes = fb.imageRowBytes(W);
  const std::vector<uint8_t> older = guestImage(rowBytes * H, 20, false);
  const std::vector<uint8_t> newer = guestImage(rowBytes * H, 21, false);
  Tessel::FramebufferStorage storage;
  const uint32_t rowAddress = fb.addressStart + rowBytes;
  storage.store(5, rowAddress, older.data(), uint32_t(older.size()));
  storage.store(9, rowAddress, newer.data(), rowBytes);  // one row only
  record([&] {
    EXPECT_EQ(copies->readChangeFromStorage(worker.get(), fb, storage, *pool, FramebufferChange::Type::Color, 0, 4, 1,
                                            H - 1, library.get()),
              nullptr);
  });
  for (uint32_t timestamp : {7u, 9u}) {
    RenderTarget* t = target(Framebuffer::Type::Color, 1, W, H);
    record([&] {
      FramebufferChange* change = copies->readChangeFromStorage(worker.get(), fb, storage, *pool,
                                                                FramebufferChange::Type::Color, 0, timestamp, 1,
                                                                H - 1, library.get());
      ASSERT_NE(change, nullptr);
      t->copyFromChanges(worker.get(), change, W, H - 1, 1, library.get());
    });
    copies->nativeTarget.resetBufferHistory();
    record([&] { copies->copyRenderTargetToNative(worker.get(), fb, t, W, 1, H, 0, 0, library.get()); });
    std::vector<uint8_t> back(rowBytes * H, 0xAA);
    copies->copyNativeToRAM(fb, back.data(), back.size(), W, 1, H);
    std::vector<uint8_t> expected(rowBytes * H, 0xAA);
    if (timestamp == 7) {
      std::copy(older.begin(), older.begin() + rowBytes * (H - 1), expected.begin() + rowBytes);
    } else {
      std::copy(newer.begin(), newer.begin() + rowBytes, expected.begin() + rowBytes);
      std::fill(expected.begin() + 2 * rowBytes, expected.end(), 0);
    }
    EXPECT_EQ(back, expected) << "at " << timestamp;
    copies->nativeTarget.resetBufferHistory();
    pool->reset();
  }
}

// With HDR the changes and colour targets are 16 bits per channel and the
// round trip stays byte-exact.
TEST_F(NativeTargets, HdrRoundTripsAreByteExact) {
  library = std::make_unique<Tessel::ShaderLibrary>(true, false);
  library->setupCommonShaders(renderInterface.get(), device.get());
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  const struct {
    uint8_t fmt, siz;
  } cases[] = {{0, 2}, {0, 3}, {4, 1}};
  for (const auto& c : cases) {
    copies = std::make_unique<Tessel::FramebufferCopies>();
    const Framebuffer fb = framebuffer(c.siz, W);
    const std::vector<uint8_t> ram = guestImage(fb.imageRowBytes(W) * H, 30 + c.siz, false);
    targets.push_back(std::make_unique<RenderTarget>(0x100000, Framebuffer::Type::Color, samples(1), true));
    RenderTarget* t = targets.back().get();
    record([&] {
      t->resize(worker.get(), W, H);
      t->clearColorTarget(worker.get());
    });
    EXPECT_EQ(t->format, facet::RenderFormat::R16G16B16A16_UNORM);
    draw(fb, t, c.fmt, ram, 0, H);
    record([&] { copies->copyRenderTargetToNative(worker.get(), fb, t, W, 0, H, c.fmt, 0, library.get()); });
    std::vector<uint8_t> back(ram.size(), 0xAA);
    copies->copyNativeToRAM(fb, back.data(), back.size(), W, 0, H);
    EXPECT_EQ(back, ram) << "siz " << int(c.siz);
  }
}
