// Descriptor sets of the Vulkan back end: flat indices, shapes and shared
// pools, the trace lines, and a compute shader that reads one value through
// every kind of descriptor, including a variable-count set written after it
// was bound.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "facet_vulkan_descriptors.h"
#include "facet_vulkan_pipelines.h"
#include "facet_vulkan_resources.h"
#include "res_descriptors_comp.h"
#include "support/vulkan_harness.h"

using namespace facet;
using facet_test::FacetVulkanTest;
using facet_test::footprintLocation;
using facet_test::subresourceLocation;

namespace {

// Fields not set here, such as the immutable samplers, keep the record's defaults; a caller that
// needs them fills them in afterwards.
RenderDescriptorRange range(RenderDescriptorRangeType type, uint32_t binding, uint32_t count = 1) {
  RenderDescriptorRange r;
  r.type = type;
  r.binding = binding;
  r.count = count;
  return r;
}

// The description keeps a pointer into the caller's vector, so that vector must outlive it and
// must not grow. A temporary such as setDesc({range(T::SAMPLER, 0)}) is valid just until the end
// of the full expression that contains it.
RenderDescriptorSetDesc setDesc(const std::vector<RenderDescriptorRange>& ranges, bool boundless = false,
                                uint32_t boundlessSize = 0) {
  RenderDescriptorSetDesc desc;
  desc.descriptorRanges = ranges.data();
  desc.descriptorRangesCount = uint32_t(ranges.size());
  desc.lastRangeIsBoundless = boundless;
  desc.boundlessRangeSize = boundlessSize;
  return desc;
}

TEST(VulkanDescriptorShape, KeysSumCountsPerVulkanTypeInTypeOrder) {
  using T = RenderDescriptorRangeType;
  // Uniform buffers are Vulkan type 6, sampled images type 2.
  std::vector<RenderDescriptorRange> a = {range(T::CONSTANT_BUFFER, 0), range(T::TEXTURE, 1, 3),
                                          range(T::CONSTANT_BUFFER, 2)};
  // The key is a list of "type:count," entries in rising type number. Case a adds up 1 + 1 uniform
  // buffers and 3 images, case b 2 + 1 images and 2 uniform buffers, so both give "2:3,6:2,"
  // despite their different ranges, order and bindings.
  std::vector<RenderDescriptorRange> b = {range(T::TEXTURE, 0, 2), range(T::CONSTANT_BUFFER, 1, 2),
                                          range(T::TEXTURE, 2)};
  EXPECT_EQ(vulkanDescriptorShapeKey(vulkanDescriptorCounts(setDesc(a))), "2:3,6:2,");
  EXPECT_EQ(vulkanDescriptorShapeKey(vulkanDescriptorCounts(setDesc(b))), "2:3,6:2,");

  // The four storage-buffer kinds are one Vulkan type.
  std::vector<RenderDescriptorRange> storage = {
      range(T::STRUCTURED_BUFFER, 0), range(T::READ_WRITE_STRUCTURED_BUFFER, 1),
      range(T::BYTE_ADDRESS_BUFFER, 2), range(T::READ_WRITE_BYTE_ADDRESS_BUFFER, 3, 2), range(T::SAMPLER, 4)};
  // The storage kinds add up to 1 + 1 + 1 + 2 = 5 of type 7, and the sampler, though listed last,
  // comes first as type 0.
  EXPECT_EQ(vulkanDescriptorShapeKey(vulkanDescriptorCounts(setDesc(storage))), "0:1,7:5,");
  EXPECT_EQ(vulkanDescriptorShapeKey(vulkanDescriptorCounts(setDesc({}))), "");

  // A boundless last range counts with the boundless size, at least one.
  std::vector<RenderDescriptorRange> boundless = {range(T::SAMPLER, 0), range(T::TEXTURE, 1, 1024)};
  // The boundless size of 16 replaces the range's own count of 1024.
  EXPECT_EQ(vulkanDescriptorShapeKey(vulkanDescriptorCounts(setDesc(boundless, true, 16))), "0:1,2:16,");
  // A boundless size of zero is raised to one, so the type does not drop out of the key.
  EXPECT_EQ(vulkanDescriptorShapeKey(vulkanDescriptorCounts(setDesc(boundless, true, 0))), "0:1,2:1,");
  // Without the flag the boundless size is ignored and the range's own count stands.
  EXPECT_EQ(vulkanDescriptorShapeKey(vulkanDescriptorCounts(setDesc(boundless, false, 16))), "0:1,2:1024,");
}

using VulkanDescriptors = FacetVulkanTest;

TEST_F(VulkanDescriptors, FlatIndicesRunOverTheRangesInOrder) {
  using T = RenderDescriptorRangeType;
  // The binding numbers 3, 7 and 1 are not in rising order, so the checks can tell range order
  // from binding order.
  std::vector<RenderDescriptorRange> ranges = {range(T::TEXTURE, 3, 2), range(T::SAMPLER, 7, 1),
                                               range(T::STRUCTURED_BUFFER, 1, 4)};
  std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc(ranges));
  // The downcast is valid because the fixture's device belongs to the Vulkan back end. The tests
  // use it throughout to look at handles the interface does not show.
  const VulkanDescriptorSetLayout& layout = *static_cast<VulkanDescriptorSet*>(set.get())->setLayout;
  ASSERT_NE(layout.vk, VK_NULL_HANDLE);
  // Both lists have one entry per flat index: this one names the range, the next one the flat
  // index at which that range starts. Flat index 5 gives range 2 with base 3, so it means array
  // element 5 - 3 = 2 of the storage buffers.
  EXPECT_EQ(layout.descriptorBindingIndices, (std::vector<uint32_t>{0, 0, 1, 2, 2, 2, 2}));
  EXPECT_EQ(layout.descriptorIndexBases, (std::vector<uint32_t>{0, 0, 2, 3, 3, 3, 3}));
  ASSERT_EQ(layout.setBindings.size(), 3u);
  // The bindings keep the order of the ranges and are not sorted, as the indices in the lists
  // above refer to positions in this array.
  EXPECT_EQ(layout.setBindings[0].binding, 3u);
  EXPECT_EQ(layout.setBindings[1].binding, 7u);
  EXPECT_EQ(layout.setBindings[2].descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
  EXPECT_EQ(layout.setBindings[2].descriptorCount, 4u);
  EXPECT_EQ(layout.setBindings[2].stageFlags, VkShaderStageFlags(VK_SHADER_STAGE_ALL));
}

// The software driver never reports a full pool, so its allocation entry
// points are wrapped by ones that hold each pool to its 512 sets, as a driver
// that counts them does.
class PoolLimitGuard {
 public:
  // volk's entry points are writable global pointers, so swapping them reaches callers in the
  // whole process. The real ones are saved first, since the wrappers forward to them.
  PoolLimitGuard() {
    realAllocate = vkAllocateDescriptorSets;
    realFree = vkFreeDescriptorSets;
    vkAllocateDescriptorSets = allocate;
    vkFreeDescriptorSets = free;
  }
  ~PoolLimitGuard() {
    vkAllocateDescriptorSets = realAllocate;
    vkFreeDescriptorSets = realFree;
  }

 private:
  // The signature and calling convention must match Vulkan's function type exactly, because the
  // back end calls this through the same pointer as the real function.
  static VKAPI_ATTR VkResult VKAPI_CALL allocate(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                                 VkDescriptorSet* sets) {
    // The request is refused before the driver sees it. With 511 sets live one more fits; with 512
    // the sum is 513 and the caller gets the error of a full pool.
    if (live[info->descriptorPool] + info->descriptorSetCount > VulkanSharedPoolSetCount) {
      return VK_ERROR_OUT_OF_POOL_MEMORY;
    }
    VkResult result = realAllocate(device, info, sets);
    // Failed allocations must not count, or the pool would seem full too early.
    if (result == VK_SUCCESS) live[info->descriptorPool] += info->descriptorSetCount;
    return result;
  }
  static VKAPI_ATTR VkResult VKAPI_CALL free(VkDevice device, VkDescriptorPool pool, uint32_t count,
                                             const VkDescriptorSet* sets) {
    // Freed sets give their slots back, which is what lets a full pool take a set again.
    live[pool] -= count;
    return realFree(device, pool, count, sets);
  }

  static inline PFN_vkAllocateDescriptorSets realAllocate = nullptr;
  static inline PFN_vkFreeDescriptorSets realFree = nullptr;
  // The number of live sets in each pool; a pool not seen before starts at zero. The members are
  // static because the Vulkan signatures leave no room for a pointer to the guard. The map has no
  // lock, so the guard is for tests that use one thread.
  static inline std::map<VkDescriptorPool, uint32_t> live;
};

TEST_F(VulkanDescriptors, SetsOfOneShapeShareAPoolOf512AndReuseFreedSlots) {
  using T = RenderDescriptorRangeType;
  // Declared before the sets, so it is destroyed after them and their frees still pass through the
  // wrapper and are counted.
  PoolLimitGuard limit;
  std::vector<RenderDescriptorRange> ranges = {range(T::CONSTANT_BUFFER, 0), range(T::TEXTURE, 1, 2)};
  RenderDescriptorSetDesc desc = setDesc(ranges);
  std::vector<std::unique_ptr<RenderDescriptorSet>> sets;
  // This brings the first pool exactly to its limit of 512.
  for (uint32_t i = 0; i < VulkanSharedPoolSetCount; i++) {
    sets.push_back(device->createDescriptorSet(desc));
  }
  auto poolOf = [](const std::unique_ptr<RenderDescriptorSet>& set) {
    return static_cast<VulkanDescriptorSet*>(set.get())->descriptorPool;
  };
  VkDescriptorPool first = poolOf(sets[0]);
  ASSERT_NE(first, VK_NULL_HANDLE);
  for (const auto& set : sets) {
    EXPECT_TRUE(static_cast<VulkanDescriptorSet*>(set.get())->sharedPool);
    EXPECT_NE(static_cast<VulkanDescriptorSet*>(set.get())->vk, VK_NULL_HANDLE);
    ASSERT_EQ(poolOf(set), first);
  }

  // The 513th set meets the full pool error. The back end has to answer it with a second pool
  // rather than a failed set.
  std::unique_ptr<RenderDescriptorSet> overflow = device->createDescriptorSet(desc);
  VkDescriptorPool second = poolOf(overflow);
  EXPECT_NE(second, VK_NULL_HANDLE);
  EXPECT_NE(second, first);

  // The same ranges in another order are the same shape.
  std::vector<RenderDescriptorRange> reordered = {range(T::TEXTURE, 1, 2), range(T::CONSTANT_BUFFER, 0)};
  std::unique_ptr<RenderDescriptorSet> sameShape = device->createDescriptorSet(setDesc(reordered));
  // The first pool still holds 512 sets, so a set of this shape can only be placed in the second
  // one. A third pool here would mean that the order of the ranges had entered the key.
  EXPECT_EQ(poolOf(sameShape), second);

  // Destroying one set takes the first pool down to 511. The second pool has room as well, so the
  // next check also shows that the freed slot in the older pool is preferred.
  sets.erase(sets.begin() + 100);
  std::unique_ptr<RenderDescriptorSet> refill = device->createDescriptorSet(desc);
  EXPECT_EQ(poolOf(refill), first);

  // Another shape gets pools of its own.
  std::unique_ptr<RenderDescriptorSet> other = device->createDescriptorSet(setDesc({range(T::SAMPLER, 0)}));
  EXPECT_NE(poolOf(other), first);
  EXPECT_NE(poolOf(other), second);
}

// The validation layer's thread checks catch any unguarded use of a shared
// pool by two threads at once.
TEST_F(VulkanDescriptors, ThreadsShareThePoolsSafely) {
  using T = RenderDescriptorRangeType;
  // The four threads use the same description and so compete for the same shared pools.
  std::vector<RenderDescriptorRange> ranges = {range(T::CONSTANT_BUFFER, 0), range(T::SAMPLER, 1)};
  RenderDescriptorSetDesc desc = setDesc(ranges);
  std::vector<std::thread> threads;
  // The threads only count failures here; the check comes after the join, when no thread can still
  // change the number.
  std::atomic<int> missing{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      std::vector<std::unique_ptr<RenderDescriptorSet>> sets;
      for (int i = 0; i < 200; i++) {
        sets.push_back(device->createDescriptorSet(desc));
        if (static_cast<VulkanDescriptorSet*>(sets.back().get())->vk == VK_NULL_HANDLE) missing++;
        // Dropping the oldest set on each third round mixes frees with the other threads'
        // allocations. It happens 67 times in 200 rounds, so a thread ends with 133 sets and frees
        // those too as its lambda returns.
        if (i % 3 == 0) sets.erase(sets.begin());
      }
    });
  }
  // The threads refer to locals of this test, so they must be joined before the test returns.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(missing, 0);
}

TEST_F(VulkanDescriptors, DevicesDoNotShareOrKeepPools) {
  using T = RenderDescriptorRangeType;
  std::vector<RenderDescriptorRange> ranges = {range(T::STRUCTURED_BUFFER, 0)};
  RenderDescriptorSetDesc desc = setDesc(ranges);
  // This set lives through the whole loop, so its pool still exists whenever another device's pool
  // is compared with it.
  std::unique_ptr<RenderDescriptorSet> here = device->createDescriptorSet(desc);
  VkDescriptorPool pool = static_cast<VulkanDescriptorSet*>(here.get())->descriptorPool;

  // Several rounds are needed because the case of interest is a device made after an earlier one
  // has been destroyed.
  for (int round = 0; round < 3; round++) {
    // A later device, often at the address of the one before, must start
    // without the pools its predecessor destroyed.
    std::unique_ptr<RenderDevice> other = renderInterface->createDevice("");
    ASSERT_NE(other, nullptr);
    std::unique_ptr<RenderDescriptorSet> there = other->createDescriptorSet(desc);
    VulkanDescriptorSet* vulkanSet = static_cast<VulkanDescriptorSet*>(there.get());
    EXPECT_NE(vulkanSet->vk, VK_NULL_HANDLE);
    EXPECT_TRUE(vulkanSet->sharedPool);
    EXPECT_NE(vulkanSet->descriptorPool, pool);
    // The set goes before its device, because its pool and its layout belong to that device.
    there.reset();
    other.reset();
  }
}

TEST_F(VulkanDescriptors, BoundlessSetsGetAPoolOfTheirOwn) {
  using T = RenderDescriptorRangeType;
  std::vector<RenderDescriptorRange> ranges = {range(T::SAMPLER, 0), range(T::TEXTURE, 1, 256)};
  std::unique_ptr<RenderDescriptorSet> a = device->createDescriptorSet(setDesc(ranges, true, 8));
  // A boundless size of zero still has to give a usable set, in line with the minimum of one in
  // the shape counts.
  std::unique_ptr<RenderDescriptorSet> b = device->createDescriptorSet(setDesc(ranges, true, 0));
  for (auto* set : {static_cast<VulkanDescriptorSet*>(a.get()), static_cast<VulkanDescriptorSet*>(b.get())}) {
    EXPECT_NE(set->vk, VK_NULL_HANDLE);
    EXPECT_NE(set->descriptorPool, VK_NULL_HANDLE);
    EXPECT_FALSE(set->sharedPool);
    // The per-index lists cover the boundless range with its full count.
    EXPECT_EQ(set->setLayout->descriptorBindingIndices.size(), 257u);
  }
  EXPECT_NE(static_cast<VulkanDescriptorSet*>(a.get())->descriptorPool,
            static_cast<VulkanDescriptorSet*>(b.get())->descriptorPool);
}

// A pool size of no descriptors is invalid Vulkan: a range of none must add
// no pool size, in shared and own pools alike.
TEST_F(VulkanDescriptors, EmptyRangesAndEmptySetsAreAllocatedCleanly) {
  using T = RenderDescriptorRangeType;
  std::vector<RenderDescriptorRange> none;
  // The empty range comes first, so a pool size built from it would sit in front of the valid one
  // for the 16 textures.
  std::vector<RenderDescriptorRange> withEmpty = {range(T::CONSTANT_BUFFER, 0, 0), range(T::TEXTURE, 1, 16)};
  // These descriptions point into the two vectors above, which outlive the loop.
  const RenderDescriptorSetDesc cases[] = {
      setDesc(none),                // shared pool, no descriptors at all
      setDesc(withEmpty),           // shared pool, one range of none
      setDesc(withEmpty, true, 4),  // own pool, one range of none
  };
  for (const RenderDescriptorSetDesc& desc : cases) {
    std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(desc);
    auto* vulkanSet = static_cast<VulkanDescriptorSet*>(set.get());
    EXPECT_NE(vulkanSet->vk, VK_NULL_HANDLE) << desc.descriptorRangesCount << " ranges, boundless "
                                             << desc.lastRangeIsBoundless;
    // Empty ranges do not change the choice of pool: the two plain sets share, and the boundless
    // one has its own.
    EXPECT_EQ(vulkanSet->sharedPool, !desc.lastRangeIsBoundless);
  }
}

// A driver out of memory: allocations and pool creations fail while the
// guard lives.
class OutOfMemoryGuard {
 public:
  // Allocation and pool creation are both replaced, so neither an existing pool nor a new one can
  // supply a set while the guard lives.
  OutOfMemoryGuard() {
    realAllocate = vkAllocateDescriptorSets;
    realCreatePool = vkCreateDescriptorPool;
    // A lambda without captures converts to the plain function pointer Vulkan expects. It leaves
    // the output untouched, as the back end must not rely on a handle after a failure.
    vkAllocateDescriptorSets = [](VkDevice, const VkDescriptorSetAllocateInfo*, VkDescriptorSet*) {
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    };
    vkCreateDescriptorPool = [](VkDevice, const VkDescriptorPoolCreateInfo*, const VkAllocationCallbacks*,
                                VkDescriptorPool*) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; };
  }
  ~OutOfMemoryGuard() {
    vkAllocateDescriptorSets = realAllocate;
    vkCreateDescriptorPool = realCreatePool;
  }

 private:
  // Ordinary members are enough here, unlike in the guard above, because the replacements never
  // call the real functions and just the destructor needs them back.
  PFN_vkAllocateDescriptorSets realAllocate;
  PFN_vkCreateDescriptorPool realCreatePool;
};

TEST_F(VulkanDescriptors, FailedAllocationsReportAndLeaveNoSet) {
  using T = RenderDescriptorRangeType;
  std::vector<RenderDescriptorRange> ranges = {range(T::SAMPLER, 0), range(T::TEXTURE, 1, 4)};
  std::unique_ptr<RenderDescriptorSet> shared, own;
  testing::internal::CaptureStderr();
  {
    // The inner scope restores the entry points before the captured output is examined and before
    // the later set is made.
    OutOfMemoryGuard outOfMemory;
    shared = device->createDescriptorSet(setDesc(ranges));
    own = device->createDescriptorSet(setDesc(ranges, true, 2));
  }
  std::string output = testing::internal::GetCapturedStderr();
  // Each failed set reports once, and from a different step: the shared set at allocation, the
  // boundless one already at the creation of its own pool, so it never gets as far as allocating.
  // The code is the 32-bit pattern of the error value -2.
  EXPECT_EQ(output,
            "vkAllocateDescriptorSets (shared) failed with error code 0xFFFFFFFE.\n"
            "vkCreateDescriptorPool failed with error code 0xFFFFFFFE.\n");
  // A failure still returns an object, so callers tell it by the null set handle. The pool handle
  // must be null and the shared flag false as well. The layout exists, because creating it is not
  // one of the replaced calls.
  for (auto* set : {static_cast<VulkanDescriptorSet*>(shared.get()), static_cast<VulkanDescriptorSet*>(own.get())}) {
    EXPECT_EQ(set->vk, VK_NULL_HANDLE);
    EXPECT_EQ(set->descriptorPool, VK_NULL_HANDLE);
    EXPECT_FALSE(set->sharedPool);
    EXPECT_NE(set->setLayout->vk, VK_NULL_HANDLE);
  }
  // The device works on once the driver recovers.
  std::unique_ptr<RenderDescriptorSet> later = device->createDescriptorSet(setDesc(ranges));
  EXPECT_NE(static_cast<VulkanDescriptorSet*>(later.get())->vk, VK_NULL_HANDLE);
}

struct TraceCase {
  const char* shared;
  bool expectShared;
};

// Each test runs in a process of its own, so the switches read once per
// process can be set here before the first set is made.
void setSwitches(const char* shared, bool trace) {
  // A null pointer removes the variable, so a value inherited from the environment cannot decide
  // the test.
  if (shared != nullptr) {
    // The last argument makes the call overwrite a value that is already there.
    setenv("QAVO_DESC_SHARED", shared, 1);
  } else {
    unsetenv("QAVO_DESC_SHARED");
  }
  if (trace) {
    // The trace tests get their lines with the value "0", so the presence of this variable is what
    // turns tracing on. The sharing switch differs: for it "0" means off.
    setenv("QAVO_DESC_TRACE", "0", 1);
  } else {
    unsetenv("QAVO_DESC_TRACE");
  }
}

// Makes two sets of one shape and compares the flag and the pools with the expected mode.
void expectSharing(RenderDevice* device, bool expectShared) {
  using T = RenderDescriptorRangeType;
  std::vector<RenderDescriptorRange> ranges = {range(T::TEXTURE, 0)};
  std::unique_ptr<RenderDescriptorSet> a = device->createDescriptorSet(setDesc(ranges));
  std::unique_ptr<RenderDescriptorSet> b = device->createDescriptorSet(setDesc(ranges));
  auto* setA = static_cast<VulkanDescriptorSet*>(a.get());
  auto* setB = static_cast<VulkanDescriptorSet*>(b.get());
  EXPECT_NE(setA->vk, VK_NULL_HANDLE);
  EXPECT_EQ(setA->sharedPool, expectShared);
  // Both sets are alive at this point, so equal pool handles mean one pool and not a handle used
  // again after a destruction.
  EXPECT_EQ(setA->descriptorPool == setB->descriptorPool, expectShared);
}

TEST_F(VulkanDescriptors, SharingIsOnWithoutTheSwitch) {
  setSwitches(nullptr, false);
  expectSharing(device.get(), true);
}

TEST_F(VulkanDescriptors, SharingIsOnWithOne) {
  setSwitches("1", false);
  expectSharing(device.get(), true);
}

TEST_F(VulkanDescriptors, SharingIsOnWithAnEmptyValue) {
  setSwitches("", false);
  expectSharing(device.get(), true);
}

TEST_F(VulkanDescriptors, SharingIsOffWithZero) {
  setSwitches("0", false);
  expectSharing(device.get(), false);
}

TEST_F(VulkanDescriptors, SharingIsOffWithAValueStartingWithZero) {
  // The value is neither "0" nor a number, yet it turns sharing off, so the decision rests on the
  // leading zero and not on the whole text.
  setSwitches("0ff", false);
  expectSharing(device.get(), false);
}

TEST_F(VulkanDescriptors, OwnPoolsTraceCreationAllocationAndDestruction) {
  // Sharing is off here, so the plain set gets a pool of its own as well and its creation appears
  // in the trace.
  setSwitches("0", true);
  using T = RenderDescriptorRangeType;
  std::vector<RenderDescriptorRange> ranges = {range(T::CONSTANT_BUFFER, 0, 2), range(T::TEXTURE, 1, 64)};
  // Capturing starts before the first set, because the numbering in the expected lines begins at
  // 1.
  testing::internal::CaptureStderr();
  std::unique_ptr<RenderDescriptorSet> plain = device->createDescriptorSet(setDesc({range(T::SAMPLER, 0)}));
  std::unique_ptr<RenderDescriptorSet> boundless = device->createDescriptorSet(setDesc(ranges, true, 0));
  // The order of the resets does not show in the trace beyond the live count, as the DESTROY lines
  // carry no pool number.
  plain.reset();
  boundless.reset();
  std::string trace = testing::internal::GetCapturedStderr();
  // ENTER and DESTROY print the live count before the change, ALLOCSET after it: hence live=0, 1,
  // 1, 2 on the way up and 2, 1 on the way down. The boundless pool lists t2:1, as size 0 is
  // raised to 1 and replaces the 64, and then t6:2, in type order although the uniform buffers
  // were declared first.
  EXPECT_EQ(trace,
            "[descpool] CREATE#1 ENTER maxSets=1 boundless=0 sizes= t0:1 live=0\n"
            "[descpool] CREATE#1 EXIT res=0x0\n"
            "[descpool] ALLOCSET#1 res=0x0 live=1\n"
            "[descpool] CREATE#2 ENTER maxSets=1 boundless=1 sizes= t2:1 t6:2 live=1\n"
            "[descpool] CREATE#2 EXIT res=0x0\n"
            "[descpool] ALLOCSET#2 res=0x0 live=2\n"
            "[descpool] DESTROY live=2 shared=0\n"
            "[descpool] DESTROY live=1 shared=0\n");
}

TEST_F(VulkanDescriptors, SharedPoolsTraceOnlyTheirAllocations) {
  setSwitches(nullptr, true);
  using T = RenderDescriptorRangeType;
  testing::internal::CaptureStderr();
  std::unique_ptr<RenderDescriptorSet> a = device->createDescriptorSet(setDesc({range(T::SAMPLER, 0)}));
  std::unique_ptr<RenderDescriptorSet> b = device->createDescriptorSet(setDesc({range(T::SAMPLER, 0)}));
  // Only the first set is destroyed while the output is captured, so one DESTROY line is expected.
  a.reset();
  std::string trace = testing::internal::GetCapturedStderr();
  // The live count stays at 0 because sets from shared pools do not enter it, and no CREATE line
  // appears for the pool behind them.
  EXPECT_EQ(trace,
            "[descpool] ALLOCSET-SHARED#1 res=0x0\n"
            "[descpool] ALLOCSET-SHARED#2 res=0x0\n"
            "[descpool] DESTROY live=0 shared=1\n");
}

// Fixture of the full shader read: every resource the shader reads, with
// values the test can tell apart.
class VulkanDescriptorReads : public FacetVulkanTest {
 protected:
  // Sizes are in bytes, four to a word. Buffers in the readback heap are filled this way too, so
  // the shader finds known values in them and the test can read its changes afterwards.
  std::unique_ptr<RenderBuffer> hostBuffer(RenderHeapType heap, uint32_t flags, const std::vector<uint32_t>& words) {
    std::unique_ptr<RenderBuffer> buffer = createBuffer(words.size() * 4, heap, flags);
    writeBuffer(buffer.get(), words.data(), words.size() * 4);
    return buffer;
  }

  std::unique_ptr<RenderTexture> texture(uint32_t width, uint32_t height, RenderFormat format, uint32_t flags) {
    return device->createTexture(facet_test::texture2D(width, height, format, flags));
  }
};

// Red goes into the lowest byte, which comes first in memory on a little-endian host, as R8G8B8A8
// requires. For example rgba(10, 0, 0, 255) is 0xFF00000A.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

TEST_F(VulkanDescriptorReads, EveryDescriptorKindReachesTheShader) {
  using T = RenderDescriptorRangeType;
  // The byte offset of a storage buffer descriptor must be a multiple of this device limit.
  const uint32_t alignment = uint32_t(vulkanDevice()->physicalDeviceProperties.limits.minStorageBufferOffsetAlignment);
  // Counts in four-byte elements. An alignment of 16 gives element 4, which is byte 16 again;
  // below 4 the division gives zero, and element 1 is used so that the offset never becomes zero.
  const uint32_t firstElement = alignment / 4 > 0 ? alignment / 4 : 1;

  // Buffers.
  std::unique_ptr<RenderBuffer> constants =
      hostBuffer(RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, {1, 2, 3, 4});
  std::unique_ptr<RenderBuffer> formatted =
      hostBuffer(RenderHeapType::UPLOAD, RenderBufferFlag::FORMATTED, {5, 6, 7, 8});
  std::unique_ptr<RenderBuffer> readWriteFormatted = hostBuffer(
      RenderHeapType::READBACK, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, {11, 12, 13, 14});
  std::vector<uint32_t> structuredWords(firstElement + 4, 0);
  // All other words are zero, so 4242 can be read only if the view's first element was applied to
  // the descriptor.
  structuredWords[firstElement] = 4242;
  std::unique_ptr<RenderBuffer> structured =
      hostBuffer(RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE, structuredWords);
  // The output starts as all ones, which is none of the expected results, so a slot the shader did
  // not write cannot pass.
  std::unique_ptr<RenderBuffer> output =
      hostBuffer(RenderHeapType::READBACK, RenderBufferFlag::STORAGE, std::vector<uint32_t>(16, 0xFFFFFFFF));
  std::unique_ptr<RenderBuffer> byteAddress =
      hostBuffer(RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE, {100, 101, 102, 103});
  std::unique_ptr<RenderBuffer> readWriteByteAddress =
      hostBuffer(RenderHeapType::READBACK, RenderBufferFlag::STORAGE, {200, 201, 202, 203});
  std::unique_ptr<RenderBufferFormattedView> formattedView =
      formatted->createBufferFormattedView(RenderFormat::R32_UINT);
  std::unique_ptr<RenderBufferFormattedView> readWriteFormattedView =
      readWriteFormatted->createBufferFormattedView(RenderFormat::R32_UINT);

  // Textures: a 2x2 sampled one, a 2x2 storage one and three 1x1 ones.
  std::unique_ptr<RenderTexture> sampled = texture(2, 2, RenderFormat::R8G8B8A8_UNORM, 0);
  std::unique_ptr<RenderTexture> storage =
      texture(2, 2, RenderFormat::R32_UINT, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
  std::unique_ptr<RenderTexture> small[3];
  for (auto& t : small) t = texture(1, 1, RenderFormat::R8G8B8A8_UNORM, 0);
  std::unique_ptr<RenderBuffer> sampledData = hostBuffer(
      RenderHeapType::UPLOAD, 0, {rgba(10, 0, 0, 255), rgba(20, 0, 0, 255), rgba(30, 0, 0, 255), rgba(40, 0, 0, 255)});
  std::unique_ptr<RenderBuffer> storageData = hostBuffer(RenderHeapType::UPLOAD, 0, {1111, 2222, 3333, 4444});
  std::unique_ptr<RenderBuffer> smallData[3];
  for (uint32_t k = 0; k < 3; k++) {
    // Green and blue tell the three textures apart: 50 and 100, 60 and 110, 70 and 120.
    smallData[k] = hostBuffer(RenderHeapType::UPLOAD, 0, {rgba(0, 50 + 10 * k, 100 + 10 * k, 255)});
  }
  std::unique_ptr<RenderBuffer> storageReadback = createBuffer(16, RenderHeapType::READBACK);
  // A view that shows blue as green: its own view, not the default one, must be written.
  RenderTextureViewDesc swizzled;
  swizzled.format = RenderFormat::R8G8B8A8_UNORM;
  swizzled.dimension = RenderTextureViewDimension::TEXTURE_2D;
  swizzled.mipLevels = 1;
  swizzled.arraySize = 1;
  // With this mapping green reads 120 from the third texture; its default view would give 70.
  swizzled.componentMapping.g = RenderSwizzle::B;
  std::unique_ptr<RenderTextureView> swizzledView = small[2]->createTextureView(swizzled);

  RenderSamplerDesc pointDesc;
  pointDesc.minFilter = pointDesc.magFilter = RenderFilter::NEAREST;
  pointDesc.mipmapMode = RenderMipmapMode::NEAREST;
  pointDesc.addressU = pointDesc.addressV = RenderTextureAddressMode::CLAMP;
  std::unique_ptr<RenderSampler> point = device->createSampler(pointDesc);
  std::unique_ptr<RenderSampler> immutable = device->createSampler(pointDesc);
  // The range below stores the address of this array, so it must stay alive while the layout and
  // the set are created.
  const RenderSampler* immutableSamplers[] = {immutable.get()};

  // The texture array takes flat indices 10 to 12, so the last sampler, at binding 11, is flat
  // index 13. No call below writes index 13, because an immutable sampler comes from the layout.
  std::vector<RenderDescriptorRange> ranges0 = {
      range(T::CONSTANT_BUFFER, 0),
      range(T::FORMATTED_BUFFER, 1),
      range(T::READ_WRITE_FORMATTED_BUFFER, 2),
      range(T::TEXTURE, 3),
      range(T::READ_WRITE_TEXTURE, 4),
      range(T::SAMPLER, 5),
      range(T::STRUCTURED_BUFFER, 6),
      range(T::READ_WRITE_STRUCTURED_BUFFER, 7),
      range(T::BYTE_ADDRESS_BUFFER, 8),
      range(T::READ_WRITE_BYTE_ADDRESS_BUFFER, 9),
      range(T::TEXTURE, 10, 3),
      range(T::SAMPLER, 11),
  };
  ranges0.back().immutableSampler = immutableSamplers;
  std::vector<RenderDescriptorRange> ranges1 = {range(T::TEXTURE, 0, 64)};
  // The second set declares 64 textures but is allocated with 8. Both descriptions point into the
  // vectors above, which must not be resized from here on.
  RenderDescriptorSetDesc sets[] = {setDesc(ranges0), setDesc(ranges1, true, 8)};
  // The second set depends on descriptor indexing, both for its variable count and for being
  // written after binding.
  ASSERT_TRUE(device->getCapabilities().descriptorIndexing);

  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.descriptorSetDescs = sets;
  layoutDesc.descriptorSetDescsCount = 2;
  std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);
  std::unique_ptr<RenderShader> shader = device->createShader(res_descriptors_comp, sizeof(res_descriptors_comp),
                                                              "main", RenderShaderFormat::SPIRV);
  RenderComputePipelineDesc pipelineDesc;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.computeShader = shader.get();
  std::unique_ptr<RenderPipeline> pipeline = device->createComputePipeline(pipelineDesc);
  ASSERT_NE(static_cast<VulkanComputePipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);

  // The sets are made from the same descriptions as the pipeline layout, since Vulkan accepts a
  // bound set only if its layout matches the one in the pipeline layout.
  std::unique_ptr<RenderDescriptorSet> set0 = device->createDescriptorSet(sets[0]);
  std::unique_ptr<RenderDescriptorSet> set1 = device->createDescriptorSet(sets[1]);
  // A stride of 4 and the first element put the descriptor at byte 4 * firstElement, where 4242
  // lies.
  RenderBufferStructuredView structuredView = {4, firstElement};
  set0->setBuffer(0, constants.get(), 0, nullptr, nullptr);
  set0->setBuffer(1, formatted.get(), 0, nullptr, formattedView.get());
  set0->setBuffer(2, readWriteFormatted.get(), 0, nullptr, readWriteFormattedView.get());
  set0->setTexture(3, sampled.get(), RenderTextureLayout::SHADER_READ, nullptr);
  set0->setTexture(4, storage.get(), RenderTextureLayout::GENERAL, nullptr);
  set0->setSampler(5, point.get());
  // The 16 bytes are the four words from the first element to the end of the buffer.
  set0->setBuffer(6, structured.get(), 16, &structuredView, nullptr);
  set0->setBuffer(7, output.get(), 0, nullptr, nullptr);
  set0->setBuffer(8, byteAddress.get(), 0, nullptr, nullptr);
  set0->setBuffer(9, readWriteByteAddress.get(), 0, nullptr, nullptr);
  set0->setTexture(10, small[0].get(), RenderTextureLayout::SHADER_READ, nullptr);
  set0->setTexture(11, small[1].get(), RenderTextureLayout::SHADER_READ, nullptr);
  // Passing a view must override the texture's default one; the two calls before it pass none.
  set0->setTexture(12, small[2].get(), RenderTextureLayout::SHADER_READ, swizzledView.get());
  // Null resources leave what was written.
  set0->setBuffer(0, nullptr, 0, nullptr, nullptr);
  set0->setTexture(3, nullptr, RenderTextureLayout::SHADER_READ, nullptr);
  set0->setSampler(5, nullptr);
  // Index 6 is the structured buffer, so its 4242 must survive this call as well.
  set0->setAccelerationStructure(6, nullptr);

  std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
  submitAndWait(queue.get(), [&](RenderCommandList* list) {
    // The textures have to be in the copy layout before the uploads recorded next.
    std::vector<RenderTextureBarrier> toCopy = {{sampled.get(), RenderTextureLayout::COPY_DEST},
                                                {storage.get(), RenderTextureLayout::COPY_DEST}};
    for (auto& t : small) toCopy.push_back({t.get(), RenderTextureLayout::COPY_DEST});
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy.data(), uint32_t(toCopy.size()));
    list->copyTextureRegion(subresourceLocation(sampled.get()),
                            footprintLocation(sampledData.get(), RenderFormat::R8G8B8A8_UNORM, 2, 2, 2), 0, 0, 0,
                            nullptr);
    list->copyTextureRegion(subresourceLocation(storage.get()),
                            footprintLocation(storageData.get(), RenderFormat::R32_UINT, 2, 2, 2), 0, 0, 0, nullptr);
    for (uint32_t k = 0; k < 3; k++) {
      list->copyTextureRegion(subresourceLocation(small[k].get()),
                              footprintLocation(smallData[k].get(), RenderFormat::R8G8B8A8_UNORM, 1, 1, 1), 0, 0, 0,
                              nullptr);
    }
    // The sampled textures move to the read layout, while the storage one needs the general layout
    // because the shader both reads and writes it.
    std::vector<RenderTextureBarrier> toRead = {{sampled.get(), RenderTextureLayout::SHADER_READ},
                                                {storage.get(), RenderTextureLayout::GENERAL}};
    for (auto& t : small) toRead.push_back({t.get(), RenderTextureLayout::SHADER_READ});
    RenderBufferBarrier buffers[] = {{output.get(), RenderBufferAccess::WRITE},
                                     {readWriteFormatted.get(), RenderBufferAccess::WRITE},
                                     {readWriteByteAddress.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COMPUTE, buffers, 3, toRead.data(), uint32_t(toRead.size()));

    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    // Vulkan forbids changing a bound set unless its layout allows updates after binding, so this
    // set is complete before this line.
    list->setComputeDescriptorSet(set0.get(), 0);
    list->setComputeDescriptorSet(set1.get(), 1);
    // The variable-count set takes its descriptors after it was bound.
    set1->setTexture(0, small[0].get(), RenderTextureLayout::SHADER_READ, nullptr);
    // Elements 0 and 4 are the only ones written of the 8 allocated, so the shader may read just
    // these two.
    set1->setTexture(4, small[1].get(), RenderTextureLayout::SHADER_READ, nullptr);
    list->dispatch(1, 1, 1);

    RenderTextureBarrier toSource = {storage.get(), RenderTextureLayout::COPY_SOURCE};
    // The barrier makes the copy wait for the shader's writes to the storage texture, and covers
    // the three buffers it wrote.
    list->barriers(RenderBarrierStage::COPY, buffers, 3, &toSource, 1);
    list->copyTextureRegion(footprintLocation(storageReadback.get(), RenderFormat::R32_UINT, 2, 2, 2),
                            subresourceLocation(storage.get()), 0, 0, 0, nullptr);
    // This barrier orders the copy into the readback buffer before its later reads.
    RenderBufferBarrier readback = {storageReadback.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &readback, 1, nullptr, 0);
  });

  // The submission has been waited for, so the results can be read. The buffer has 16 words, of
  // which the first 14 are checked.
  std::vector<uint8_t> bytes = readBuffer(output.get(), 16 * 4);
  std::vector<uint32_t> values(16);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  // The values trace back to the data above: 2, 7, 12, 102 and 201 are single words of their
  // buffers. The two 20s are the red of the second texel, 4444 is the last storage texel, and 10
  // is the first texel through the immutable sampler. From the small textures come 50 (green of
  // the first), 120 (the swizzled view), and 100 and 110 (blue of the first two).
  const uint32_t expected[] = {2, 7, 12, 20, 4444, 20, 4242, 102, 201, 50, 120, 10, 100, 110};
  const char* names[] = {"constant buffer",      "formatted buffer",        "read-write formatted buffer",
                         "texture",              "read-write texture",      "sampler",
                         "structured buffer",    "byte-address buffer",     "read-write byte-address buffer",
                         "texture array [0]",    "texture array [2] view",  "immutable sampler",
                         "boundless [0]",        "boundless [4]"};
  for (uint32_t i = 0; i < 14; i++) {
    EXPECT_EQ(values[i], expected[i]) << names[i];
  }

  std::vector<uint8_t> formattedBytes = readBuffer(readWriteFormatted.get(), 16);
  std::vector<uint8_t> byteAddressBytes = readBuffer(readWriteByteAddress.get(), 16);
  std::vector<uint8_t> storageBytes = readBuffer(storageReadback.get(), 16);
  uint32_t word;
  // Byte 12 is the fourth word, where the shader's 77 has replaced the 14 put there at the start.
  std::memcpy(&word, formattedBytes.data() + 12, 4);
  EXPECT_EQ(word, 77u);
  // Here 99 has replaced the initial 203.
  std::memcpy(&word, byteAddressBytes.data() + 12, 4);
  EXPECT_EQ(word, 99u);
  // Byte 8 is the third texel, the first of the second row, where 88 has replaced 3333. The 4444
  // read earlier is the texel after it.
  std::memcpy(&word, storageBytes.data() + 8, 4);
  EXPECT_EQ(word, 88u);
}

}  // namespace
