// The target and framebuffer caches: identity of targets by key, overrides,
// and framebuffers over pairs of targets on the software Vulkan device.
#include <gtest/gtest.h>

#include "support/vulkan_harness.h"
#include "tessel_render_target_manager.h"

using Tessel::Framebuffer;
using Tessel::RenderFramebufferKey;
using Tessel::RenderTarget;
using Tessel::RenderTargetKey;
using Tessel::RenderTargetManager;

namespace {

// Only the sample count is set; the other multisampling settings keep their defaults.
facet::RenderMultisampling samples(uint32_t count) {
  facet::RenderMultisampling m;
  m.sampleCount = count;
  return m;
}

// The two keys agree in everything but the type, so the tests fail if a cache leaves the type out
// when it compares or hashes keys.
const RenderTargetKey ColourKey(0x1000, 320, 2, Framebuffer::Type::Color);
const RenderTargetKey DepthKey(0x1000, 320, 2, Framebuffer::Type::Depth);

}  // namespace

TEST(RenderTargetManager, TargetsByKeyAndOverrides) {
  RenderTargetManager manager;
  // Either a zero in the second argument or the type None is enough by itself to make a key empty,
  // whatever the other parts hold.
  EXPECT_TRUE(RenderTargetKey(0x1000, 0, 2, Framebuffer::Type::Color).isEmpty());
  EXPECT_TRUE(RenderTargetKey(0x1000, 320, 2, Framebuffer::Type::None).isEmpty());
  RenderTarget* colour = manager.get(ColourKey);
  EXPECT_EQ(manager.get(ColourKey), colour);
  // A first look-up makes the target object but no textures, so it stays empty until a resize.
  EXPECT_TRUE(colour->isEmpty());
  EXPECT_EQ(colour->addressForName, 0x1000u);
  RenderTarget* depth = manager.get(DepthKey);
  EXPECT_NE(depth, colour);
  EXPECT_EQ(depth->type, Framebuffer::Type::Depth);

  // Settings reach only targets made later.
  manager.setMultisampling(samples(4));
  manager.setUsesHDR(true);
  EXPECT_EQ(colour->multisampling.sampleCount, 1u);
  RenderTarget* later = manager.get(RenderTargetKey(0x2000, 320, 2, Framebuffer::Type::Color));
  EXPECT_EQ(later->multisampling.sampleCount, 4u);
  EXPECT_TRUE(later->usesHDR);

  // Same address and type as the cached colour target, so only the pointer tells them apart. It is
  // declared after the manager and therefore destroyed first, which means that the manager's
  // destructor must not follow the override pointers it still holds.
  RenderTarget outside(0x1000, Framebuffer::Type::Color, samples(1), false);
  manager.setOverride(ColourKey, &outside);
  EXPECT_EQ(manager.get(ColourKey), &outside);
  // Passing true as the second argument looks past the override to the manager's own target.
  EXPECT_EQ(manager.get(ColourKey, true), colour);
  manager.destroyAll();
  EXPECT_TRUE(manager.targets.empty());
  // Destroying the targets leaves the overrides in place. The pointers colour, depth and later are
  // dangling from here on.
  EXPECT_EQ(manager.get(ColourKey), &outside);
  RenderTarget* remade = manager.get(ColourKey, true);
  // The new target is not compared with colour, because that one is freed and the allocator may
  // hand out its address again.
  EXPECT_NE(remade, &outside);
  manager.removeOverride(ColourKey);
  EXPECT_EQ(manager.get(ColourKey), remade);
  manager.removeOverride(ColourKey);  // none left: nothing happens
  // The override outlives the manager, which must not delete it.
  manager.setOverride(DepthKey, &outside);
}

class RenderFramebuffers : public facet_test::FacetVulkanTest {
 protected:
  void TearDown() override {
    // The worker was made from the fixture's device, so it has to go before the base class tears
    // that down.
    worker.reset();
    FacetVulkanTest::TearDown();
  }
  void SetUp() override {
    FacetVulkanTest::SetUp();
    worker = std::make_unique<Tessel::RenderWorker>(device.get(), "framebuffers", facet::RenderCommandListType::DIRECT);
  }
  std::unique_ptr<Tessel::RenderWorker> worker;
};

TEST_F(RenderFramebuffers, FramebuffersOverTargetPairs) {
  // Declared before the framebuffer manager, so that the framebuffers are destroyed ahead of the
  // targets they were built on.
  RenderTargetManager targets;
  RenderTarget* colour = targets.get(ColourKey);
  RenderTarget* depth = targets.get(DepthKey);
  RenderTarget* other = targets.get(RenderTargetKey(0x8000, 320, 2, Framebuffer::Type::Color));
  // The first resize creates the textures that the framebuffers attach, and takes each target to
  // revision 1, the number the entries record below.
  colour->resize(worker.get(), 16, 8);
  depth->resize(worker.get(), 16, 8);
  other->resize(worker.get(), 16, 8);
  Tessel::RenderFramebufferManager manager(device.get());

  // A half left at its default stands for an attachment that the framebuffer does not have.
  RenderFramebufferKey pairKey = {}, depthOnlyKey = {}, colourOnlyKey = {};
  pairKey.colorTargetKey = ColourKey;
  pairKey.depthTargetKey = DepthKey;
  depthOnlyKey.depthTargetKey = DepthKey;
  colourOnlyKey.colorTargetKey = ColourKey;

  Tessel::RenderFramebufferStorage* pair = manager.get(pairKey, colour, depth);
  ASSERT_NE(pair->framebuffer, nullptr);
  EXPECT_NE(pair->readOnlyDepthFramebuffer, nullptr);
  EXPECT_EQ(pair->colorTargetRevision, 1u);
  EXPECT_EQ(pair->depthTargetRevision, 1u);
  // An existing entry stays as it is, whatever targets are passed.
  EXPECT_EQ(manager.get(pairKey, other, nullptr), pair);
  EXPECT_EQ(pair->colorTarget, colour);

  Tessel::RenderFramebufferStorage* depthOnly = manager.get(depthOnlyKey, nullptr, depth);
  EXPECT_NE(depthOnly->framebuffer, nullptr);
  EXPECT_NE(depthOnly->readOnlyDepthFramebuffer, nullptr);
  // Revision 0 marks the absent colour target, since a target with textures starts at 1.
  EXPECT_EQ(depthOnly->colorTargetRevision, 0u);
  Tessel::RenderFramebufferStorage* colourOnly = manager.get(colourOnlyKey, colour, nullptr);
  EXPECT_NE(colourOnly->framebuffer, nullptr);
  EXPECT_EQ(colourOnly->readOnlyDepthFramebuffer, nullptr);

  // A regrown depth target drops the two entries built on it.
  ASSERT_TRUE(depth->resize(worker.get(), 32, 8));
  // Growing from 16 to 32 wide made new textures and revision 2. Entries are matched by their
  // target, so pair and depthOnly go, their pointers dangle, and the colour-only entry is the one
  // left.
  manager.destroyAllWithRenderTarget(depth);
  EXPECT_EQ(manager.framebuffers.size(), 1u);
  // The same key now builds a new entry, which records the depth target's current revision.
  EXPECT_EQ(manager.get(pairKey, colour, depth)->depthTargetRevision, 2u);
  manager.destroyAll();
  EXPECT_TRUE(manager.framebuffers.empty());
}
