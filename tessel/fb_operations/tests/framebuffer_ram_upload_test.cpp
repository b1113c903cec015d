// The RAM upload of framebuffers the game's CPU wrote, on the software Vulkan
// device: the pixels that differ from the native copy are counted into the
// framebuffer's changed bytes, and the result is a RAM write, a discard or,
// for stale RAM, only a new hash.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/gpu_program_test.h"
#include "tessel_framebuffer_ram_upload.h"

using Tessel::Framebuffer;
using Tessel::FramebufferCopies;
using Tessel::FramebufferManager;
using Tessel::FramebufferOperation;

namespace {

constexpr uint32_t Address = 0x1000;
constexpr uint32_t W = 16, H = 8;

class RAMUpload : public tessel_test::GpuProgramTest {
 protected:
  void SetUp() override {
    GpuProgramTest::SetUp();
    worker = std::make_unique<Tessel::RenderWorker>(device.get(), "ram upload", facet::RenderCommandListType::DIRECT);
    ram.assign(0x4000, 0);
    Framebuffer& fb = manager.get(Address, 2, W, H);
    fb.lastWriteType = Framebuffer::Type::Color;
    fb.RAMBytes = W * H * 2;
    framebuffer = &fb;
  }
  void TearDown() override {
    copies.clear();
    pool.reset();
    worker.reset();
    GpuProgramTest::TearDown();
  }

  // One upload of the framebuffer as its RAM stands now.
  void upload(bool canDiscard) {
    {
      Tessel::RenderWorkerExecution execution(worker.get());
      Framebuffer* list[] = {framebuffer};
      Tessel::uploadRAM(worker.get(), list, 1, *pool, rdram(), canDiscard, operations, discards, library.get(),
                        [this](const Framebuffer& f) -> FramebufferCopies& { return copies[f.addressStart]; });
    }
    copies[Address].nativeTarget.resetBufferHistory();
  }
  Tessel::RDRAMView rdram() { return Tessel::RDRAMView(ram.data(), uint32_t(ram.size())); }
  // Pixels as the game's CPU writes them: most significant byte first.
  void writePixels(uint32_t first, uint32_t count, uint16_t value) {
    for (uint32_t i = first; i < first + count; i++) {
      ram[Address + 2 * i] = uint8_t(value >> 8);
      ram[Address + 2 * i + 1] = uint8_t(value);
    }
  }

  std::unique_ptr<Tessel::RenderWorker> worker;
  std::unique_ptr<Tessel::FramebufferChangePool> pool = std::make_unique<Tessel::FramebufferChangePool>();
  std::map<uint32_t, FramebufferCopies> copies;
  FramebufferManager manager;
  Framebuffer* framebuffer = nullptr;
  std::vector<uint8_t> ram;
  std::vector<FramebufferOperation> operations{FramebufferOperation{}};
  std::vector<uint32_t> discards;
};

TEST_F(RAMUpload, CountsThePixelsThatDifferFromTheLastUpload) {
  struct Step {
    const char* name;
    uint32_t first, count;
    uint32_t changedBytes;  // after the step
  };
  // The first upload has nothing to compare with: every pixel counts.
  for (const Step& s : {Step{"first upload", 0, 0, W * H * 2}, Step{"three pixels", 20, 3, W * H * 2 + 6},
                        Step{"nothing changed", 0, 0, W * H * 2 + 6}}) {
    writePixels(s.first, s.count, 0xF801);
    upload(false);
    EXPECT_EQ(framebuffer->changedBytes, s.changedBytes) << s.name;
    ASSERT_EQ(operations.size(), 1u) << s.name << ": the list is emptied first";
    EXPECT_EQ(operations[0].type, FramebufferOperation::Type::WriteChanges) << s.name;
    EXPECT_EQ(operations[0].address, Address) << s.name;
    EXPECT_NE(pool->get(operations[0].changeId), nullptr) << s.name;
    EXPECT_TRUE(discards.empty()) << s.name;
    pool->release(operations[0].changeId);
  }
}

TEST_F(RAMUpload, ALargelyRewrittenImageIsDiscardedWhenThatIsAllowed) {
  upload(true);
  EXPECT_TRUE(operations.empty());
  ASSERT_EQ(discards.size(), 1u);
  EXPECT_EQ(discards[0], Address);
  // Its change goes back to the pool: the next use gets the same one.
  Tessel::FramebufferChange* again = pool->use(worker.get(), Tessel::FramebufferChange::Type::Color, W, H, false);
  EXPECT_EQ(pool->size(), 1u);
  EXPECT_NE(again, nullptr);
}

TEST_F(RAMUpload, StaleRAMOnlyTakesTheNewHash) {
  framebuffer->staleRAM = true;
  writePixels(0, 4, 0x07C1);
  upload(false);
  EXPECT_TRUE(operations.empty());
  EXPECT_TRUE(discards.empty());
  EXPECT_EQ(pool->size(), 0u);
  EXPECT_EQ(framebuffer->RAMHash, FramebufferManager::hashRAM(rdram(), Address, framebuffer->RAMBytes));
}

}  // namespace
