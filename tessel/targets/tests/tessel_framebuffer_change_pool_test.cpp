// The change pool: sizes rounded to 32, reuse after reset, ids.
#include <gtest/gtest.h>

#include "support/vulkan_harness.h"
#include "tessel_framebuffer_changes.h"

using Tessel::FramebufferChange;

class FramebufferChangePool : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    worker = std::make_unique<Tessel::RenderWorker>(device.get(), "changes", facet::RenderCommandListType::DIRECT);
  }
  // The pool's changes hold GPU objects created through the worker, so the pool goes first, then
  // the worker, and both before the base fixture tears down; left to the member destructors, they
  // would outlive that step.
  void TearDown() override {
    pool.reset();
    worker.reset();
    FacetVulkanTest::TearDown();
  }
  std::unique_ptr<Tessel::RenderWorker> worker;
  std::unique_ptr<Tessel::FramebufferChangePool> pool = std::make_unique<Tessel::FramebufferChangePool>();
};

TEST_F(FramebufferChangePool, ReusesBySizeAfterReset) {
  // Each axis rounds up on its own: width 1 becomes 32 and height 33 becomes 64.
  FramebufferChange* first = pool->use(worker.get(), FramebufferChange::Type::Color, 1, 33, false);
  EXPECT_EQ(first->width, 32u);
  EXPECT_EQ(first->height, 64u);
  EXPECT_EQ(first->id, 1u);
  EXPECT_TRUE(first->used);
  ASSERT_NE(first->pixelTexture, nullptr);
  ASSERT_NE(first->drawSet, nullptr);
  // The first change is still in use, so an identical request must get a new one.
  FramebufferChange* second = pool->use(worker.get(), FramebufferChange::Type::Color, 1, 33, false);
  EXPECT_EQ(second->id, 2u);
  // Another type never shares a change.
  FramebufferChange* depth = pool->use(worker.get(), FramebufferChange::Type::Depth, 32, 64, false);
  EXPECT_EQ(depth->id, 3u);
  EXPECT_EQ(pool->get(2), second);
  EXPECT_EQ(pool->get(99), nullptr);
  // Releasing an unknown id must be harmless.
  pool->release(99);
  pool->reset();
  // 20 x 60 also rounds to 32 x 64, so the freed first change fits.
  EXPECT_EQ(pool->use(worker.get(), FramebufferChange::Type::Color, 20, 60, false), first);
  // Ids survive the reset: 1 still names the first change.
  pool->release(1);
  EXPECT_FALSE(first->used);
  EXPECT_EQ(pool->use(worker.get(), FramebufferChange::Type::Color, 32, 64, false), first);
  EXPECT_EQ(pool->use(worker.get(), FramebufferChange::Type::Color, 32, 64, false), second);
  // Free changes count too: the depth one has been unused since the reset.
  EXPECT_EQ(pool->size(), 3u);
}
