// Command queues on native queues, submission order through semaphores,
// fences, and the failure paths of submission and creation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/vulkan_harness.h"
#include "support/vulkan_hooks.h"

namespace {

using facet::RenderCommandListType;
using facet_test::FacetVulkanTest;
using facet_test::VulkanHook;

// Drives command queues, fences and semaphores through the device interface and checks the outcome
// on the native Vulkan objects behind them. The failure tests put a VulkanHook in place of one
// Vulkan entry point for the length of a block, so that a replacement answers with an error code,
// and compare the captured stderr with the exact message. The replacements are plain functions, so
// those that forward or record do so through globals, which a test must set before its first
// hooked call. Most steps are a pair: executeCommandLists with a fence, then waitForCommandFence,
// which leaves the fence reset for another round.
class CommandQueues : public FacetVulkanTest {};

TEST_F(CommandQueues, VirtualQueuesSpreadOverNativeQueuesAndRefillTheEmptiest) {
  // Give the family a second native queue entry (the same native handle):
  // placement only counts the command queues on each entry.
  facet::VulkanQueueFamily& family = vulkanDevice()->queueFamilies[0];
  // Resizing may move the entries, so it happens before this test makes its first command queue
  // and, at the end, after the last one is gone.
  family.queues.resize(2);
  family.queues[1].vk = family.queues[0].vk;
  {
    // Owned inside the block so that its end destroys all the queues; the two checks after it then
    // show that a destroyed queue leaves its entry's virtualQueues.
    std::vector<std::unique_ptr<facet::RenderCommandQueue>> queues;
    for (int i = 0; i < 5; i++) queues.push_back(device->createCommandQueue(RenderCommandListType::DIRECT));
    // Looks the queue up in the vector on each call, so it must not be used for index 1 once that
    // queue is reset below.
    auto indexOf = [&](size_t i) { return static_cast<facet::VulkanCommandQueue*>(queues[i].get())->queueIndex; };
    // The emptiest entry wins and a tie goes to the lower index: before the five creations the
    // loads are 0/0, 1/0, 1/1, 2/1 and 2/2, which gives 0, 1, 0, 1, 0.
    EXPECT_EQ(indexOf(0), 0u);
    EXPECT_EQ(indexOf(1), 1u);
    EXPECT_EQ(indexOf(2), 0u);
    EXPECT_EQ(indexOf(3), 1u);
    EXPECT_EQ(indexOf(4), 0u);
    EXPECT_EQ(family.queues[0].virtualQueues.size(), 3u);
    EXPECT_EQ(family.queues[1].virtualQueues.size(), 2u);
    EXPECT_NE(family.queues[0].mutex, nullptr);
    EXPECT_NE(family.queues[1].mutex, nullptr);

    // Destroying one of queue 1's pair makes queue 1 the emptiest.
    queues[1].reset();
    EXPECT_EQ(family.queues[1].virtualQueues.size(), 1u);
    // The loads are now 3 and 1, so the new queue belongs on entry 1.
    queues.push_back(device->createCommandQueue(RenderCommandListType::DIRECT));
    EXPECT_EQ(static_cast<facet::VulkanCommandQueue*>(queues.back().get())->queueIndex, 1u);
  }
  EXPECT_TRUE(family.queues[0].virtualQueues.empty());
  EXPECT_TRUE(family.queues[1].virtualQueues.empty());
  family.queues.resize(1);
}

TEST_F(CommandQueues, EveryTypeSharesTheOneNativeQueueOfTheDevice) {
  auto direct = device->createCommandQueue(RenderCommandListType::DIRECT);
  auto compute = device->createCommandQueue(RenderCommandListType::COMPUTE);
  auto copy = device->createCommandQueue(RenderCommandListType::COPY);
  auto* d = static_cast<facet::VulkanCommandQueue*>(direct.get());
  auto* c = static_cast<facet::VulkanCommandQueue*>(compute.get());
  auto* k = static_cast<facet::VulkanCommandQueue*>(copy.get());
  // These are pointers to the native queue's record, so equality means one shared list of virtual
  // queues, not just the same native handle.
  EXPECT_EQ(d->queue, c->queue);
  EXPECT_EQ(d->queue, k->queue);
  EXPECT_EQ(d->queue->virtualQueues.size(), 3u);
  EXPECT_EQ(k->type, RenderCommandListType::COPY);
}

// A direct queue may start work before the semaphore is signalled as long as it stops short of
// colour output. Copies and compute dispatches do not run in that stage, so a wait there would not
// hold them back.
TEST(CommandQueueWaitStages, CopyAndComputeWaitsHoldBackAllTheirWork) {
  EXPECT_EQ(facet::waitStageMaskFor(RenderCommandListType::DIRECT), VkPipelineStageFlags(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT));
  EXPECT_EQ(facet::waitStageMaskFor(RenderCommandListType::COMPUTE), VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
  EXPECT_EQ(facet::waitStageMaskFor(RenderCommandListType::COPY), VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
}

TEST_F(CommandQueues, AnEmptySubmissionSignalsItsFenceAndTheWaitResetsIt) {
  auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
  auto fence = device->createCommandFence();
  const VkFence native = static_cast<facet::VulkanCommandFence*>(fence.get())->vk;
  // The raw wait below takes nanoseconds, so its 1000000 is one millisecond.
  ASSERT_NE(native, VK_NULL_HANDLE);
  const VkDevice vk = vulkanDevice()->vk;
  // A new fence is unsignalled: a bounded wait on it times out.
  EXPECT_EQ(vkWaitForFences(vk, 1, &native, VK_TRUE, 1000000), VK_TIMEOUT);

  for (int round = 0; round < 2; round++) {
    // Even with no lists and no semaphores this has to reach the driver, since it is the
    // submission that signals the fence.
    queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    // Reset for reuse, so a second round can submit it again.
    EXPECT_EQ(vkGetFenceStatus(vk, native), VK_NOT_READY) << round;
  }
}

// What each native submission waited on and signalled.
struct SeenSubmission {
  // Runs parallel to waitStages: entry i there is the stage at which the wait on entry i here
  // applies.
  std::vector<VkSemaphore> waits;
  std::vector<VkPipelineStageFlags> waitStages;
  std::vector<VkSemaphore> signals;
};
// One entry per VkSubmitInfo, in call order. There is no lock around it, so submissions made while
// watchQueueSubmit is hooked must come from one thread.
std::vector<SeenSubmission> seenSubmissions;
PFN_vkQueueSubmit realQueueSubmit = nullptr;

// Copies the semaphore arrays, because they belong to the caller and need not outlive the call,
// and records them before forwarding, so an entry exists even while the driver blocks.
VKAPI_ATTR VkResult VKAPI_CALL watchQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                                VkFence fence) {
  for (uint32_t i = 0; i < count; i++) {
    const VkSubmitInfo& submit = submits[i];
    // Each inner brace builds a vector from a pointer range; a count of 0 gives an empty vector,
    // also when the pointer is null.
    seenSubmissions.push_back(
        {{submit.pWaitSemaphores, submit.pWaitSemaphores + submit.waitSemaphoreCount},
         {submit.pWaitDstStageMask, submit.pWaitDstStageMask + submit.waitSemaphoreCount},
         {submit.pSignalSemaphores, submit.pSignalSemaphores + submit.signalSemaphoreCount}});
  }
  return realQueueSubmit(queue, count, submits, fence);
}

// The producer cannot finish before a host event is set, which a second
// thread does 100 ms after the consumer's submission was made (on drivers
// whose submit blocks until its waits can be met, while it is being made). A
// consumer that did not wait for the semaphore would copy the middle buffer
// before the producer filled it and read back its old bytes.
// Lavapipe has one native queue, which runs submissions in order, so there
// the consumer would wait behind the producer even without the semaphore;
// that the consumer's submission carries the very semaphore the producer's
// signals is checked on the native calls, which holds on every driver.
TEST_F(CommandQueues, AConsumerOnACopyQueueWaitsForItsProducer) {
  auto producerQueue = device->createCommandQueue(RenderCommandListType::DIRECT);
  auto consumerQueue = device->createCommandQueue(RenderCommandListType::COPY);
  constexpr uint32_t Size = 4096;
  auto upload = createBuffer(Size, facet::RenderHeapType::UPLOAD);
  auto middle = createBuffer(Size, facet::RenderHeapType::DEFAULT);
  auto readback = createBuffer(Size, facet::RenderHeapType::READBACK);
  std::vector<uint8_t> pattern(Size);
  // The cast wraps at 256: byte 36 is 255 and byte 37 is 262 - 256 = 6.
  for (uint32_t i = 0; i < Size; i++) pattern[i] = uint8_t(i * 7 + 3);
  writeBuffer(upload.get(), pattern.data(), Size);
  // The middle buffer starts out holding other bytes than the pattern.
  auto stale = createBuffer(Size, facet::RenderHeapType::UPLOAD);
  const std::vector<uint8_t> staleBytes(Size, 0xEE);
  writeBuffer(stale.get(), staleBytes.data(), Size);
  // Finished before the producer is recorded, and made before the hook is in place, so it does not
  // count among the two submissions checked at the end.
  submitAndWait(producerQueue.get(), [&](facet::RenderCommandList* list) { list->copyBuffer(middle.get(), stale.get()); });

  const VkDevice vk = vulkanDevice()->vk;
  VkEventCreateInfo eventInfo = {VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  VkEvent release = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateEvent(vk, &eventInfo, nullptr, &release), VK_SUCCESS);

  auto produced = device->createCommandSemaphore();
  auto fence = device->createCommandFence();
  auto producer = producerQueue->createCommandList();
  auto consumer = consumerQueue->createCommandList();
  producer->begin();
  // Recorded straight into the native command buffer. A new event is unset, so the transfer stage,
  // and with it the copy that follows, is held until vkSetEvent; an event set by the host needs
  // the host stage as its source.
  vkCmdWaitEvents(static_cast<facet::VulkanCommandList*>(producer.get())->vk, 1, &release,
                  VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
  producer->copyBuffer(middle.get(), upload.get());
  producer->end();
  consumer->begin();
  facet::RenderBufferBarrier toRead = {middle.get(), facet::RenderBufferAccess::READ};
  consumer->barriers(facet::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
  consumer->copyBuffer(readback.get(), middle.get());
  consumer->end();

  facet::RenderCommandSemaphore* semaphores[] = {produced.get()};
  const facet::RenderCommandList* producerLists[] = {producer.get()};
  const facet::RenderCommandList* consumerLists[] = {consumer.get()};
  {
    // Cleared before the hook goes in, so that entry 0 is the producer's submission and entry 1
    // the consumer's.
    seenSubmissions.clear();
    VulkanHook<PFN_vkQueueSubmit> hook(vkQueueSubmit, watchQueueSubmit);
    realQueueSubmit = hook.forward();
    // No fence is needed here: the consumer waits for this submission's semaphore, so its fence
    // covers both.
    producerQueue->executeCommandLists(producerLists, 1, nullptr, 0, semaphores, 1, nullptr);
    // Started before the consumer's submission, because that call may itself block until the event
    // is set; setting it afterwards on this thread would then never be reached.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      vkSetEvent(vk, release);
    });
    consumerQueue->executeCommandLists(consumerLists, 1, semaphores, 1, nullptr, 0, fence.get());
    releaser.join();
  }
  consumerQueue->waitForCommandFence(fence.get());
  EXPECT_EQ(readBuffer(readback.get(), Size), pattern) << "the consumer copied before its producer";
  // The event must outlive the command buffer that waits on it, so it goes only after the fence
  // wait.
  vkDestroyEvent(vk, release, nullptr);

  const VkSemaphore native = static_cast<facet::VulkanCommandSemaphore*>(produced.get())->vk;
  ASSERT_EQ(seenSubmissions.size(), 2u);
  // Comparing whole vectors also shows that no further semaphore was signalled or waited on.
  EXPECT_EQ(seenSubmissions[0].signals, std::vector<VkSemaphore>{native});
  EXPECT_EQ(seenSubmissions[1].waits, std::vector<VkSemaphore>{native});
  EXPECT_EQ(seenSubmissions[1].waitStages,
            std::vector<VkPipelineStageFlags>{VK_PIPELINE_STAGE_ALL_COMMANDS_BIT});
}

TEST_F(CommandQueues, ThreadsSubmittingOnSharedNativeQueuesAreSerialised) {
  // The validation layer's thread checks report any unsynchronised use of
  // the one native queue these command queues share.
  constexpr int Threads = 4;
  constexpr int Submissions = 40;
  std::vector<std::unique_ptr<facet::RenderCommandQueue>> queues;
  for (int i = 0; i < Threads; i++) {
    // The casts give the values 1, 2, 3 and 1 again, so two of the four queues are of the same
    // type.
    queues.push_back(device->createCommandQueue(RenderCommandListType(1 + i % 3)));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; t++) {
    // The index is captured by value because the loop goes on changing its own t. The references
    // stay valid since the threads are joined before the test ends, and the vector of queues no
    // longer changes once the first thread runs.
    threads.emplace_back([&, t] {
      facet::RenderCommandQueue* queue = queues[t].get();
      // Each thread has its own list and fence, which Vulkan wants used by one thread at a time;
      // what they share is the device and the native queue.
      auto list = queue->createCommandList();
      auto fence = device->createCommandFence();
      for (int i = 0; i < Submissions; i++) {
        list->begin();
        list->end();
        const facet::RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // Without this wait the next round would begin a command buffer that may still be
        // executing, and submit a fence still in use.
        queue->waitForCommandFence(fence.get());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The fence is never signalled, as with a submission the driver refuses. The error is -2, which
// the message prints as 0xFFFFFFFE.
VKAPI_ATTR VkResult VKAPI_CALL failingQueueSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(CommandQueues, AFailedSubmissionDoesNotLeaveItsFenceWaitHanging) {
  auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
  auto fence = device->createCommandFence();
  {
    VulkanHook<PFN_vkQueueSubmit> hook(vkQueueSubmit, failingQueueSubmit);
    testing::internal::CaptureStderr();
    queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
    // Nothing will ever signal this fence, so the wait has to return by itself, and without a
    // message of its own.
    queue->waitForCommandFence(fence.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vkQueueSubmit failed with error code 0xFFFFFFFE.\n");
  }
  // Running out of memory does not lose the device: the fence is still
  // usable for a submission that works.
  EXPECT_FALSE(device->isLost());
  queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
  queue->waitForCommandFence(fence.get());
  EXPECT_EQ(vkGetFenceStatus(vulkanDevice()->vk, static_cast<facet::VulkanCommandFence*>(fence.get())->vk),
            VK_NOT_READY);
}

// Counts the submissions that reach the driver; the first `lostAfter` go
// through, later ones answer that the device was lost.
int g_submitsSeen = 0;
// With 0 the very first submission is lost; with 1000 none is, as the test makes at most four.
int g_lostAfter = 0;
PFN_vkQueueSubmit g_forwardSubmit = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL losingQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                                 VkFence fence) {
  // Counts before comparing, so that refused calls are counted too; the test needs this to see
  // that no later call arrives.
  if (++g_submitsSeen > g_lostAfter) return VK_ERROR_DEVICE_LOST;
  return g_forwardSubmit(queue, count, submits, fence);
}
PFN_vkWaitForFences g_forwardWait = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL losingWaitForFences(VkDevice device, uint32_t count, const VkFence* fences,
                                                   VkBool32 all, uint64_t timeout) {
  // The driver really waits (the fence then stays signalled), then reports
  // the loss, as a lost device does for work it had already finished.
  g_forwardWait(device, count, fences, all, timeout);
  return VK_ERROR_DEVICE_LOST;
}

// The parameter says where the loss shows first: true at vkQueueSubmit, false at vkWaitForFences.
class LostDevice : public FacetVulkanTest, public testing::WithParamInterface<bool> {};

TEST_P(LostDevice, IsNotedOnceAndLaterWorkNeitherRunsNorWaits) {
  const bool atSubmission = GetParam();
  auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
  auto fence = device->createCommandFence();
  g_submitsSeen = 0;
  g_lostAfter = atSubmission ? 0 : 1000;
  {
    VulkanHook<PFN_vkQueueSubmit> submit(vkQueueSubmit, losingQueueSubmit);
    g_forwardSubmit = submit.forward();
    // Held by pointer because this hook exists in only one of the two runs, yet must last to the
    // end of the block.
    std::unique_ptr<VulkanHook<PFN_vkWaitForFences>> wait;
    if (!atSubmission) {
      wait = std::make_unique<VulkanHook<PFN_vkWaitForFences>>(vkWaitForFences, losingWaitForFences);
      g_forwardWait = wait->forward();
    }
    EXPECT_FALSE(device->isLost());
    testing::internal::CaptureStderr();
    queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              atSubmission ? "vkQueueSubmit failed with error code 0xFFFFFFFC.\n"
                           : "vkWaitForFences failed with error code 0xFFFFFFFC.\n");
    EXPECT_TRUE(device->isLost());

    // From now on nothing reaches the driver and no wait blocks, silently.
    const int seen = g_submitsSeen;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
      queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
      queue->waitForCommandFence(fence.get());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Both runs have counted one submission by now, whether it was refused or went through.
    EXPECT_EQ(g_submitsSeen, seen);
  }
  EXPECT_TRUE(device->isLost());
}

INSTANTIATE_TEST_SUITE_P(At, LostDevice, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Submission") : std::string("FenceWait");
                         });

// Like the four replacements after it, this leaves the output handle unwritten, so a null handle
// seen afterwards does not come from the driver.
VKAPI_ATTR VkResult VKAPI_CALL failingCreateFence(VkDevice, const VkFenceCreateInfo*, const VkAllocationCallbacks*,
                                                  VkFence*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failingCreateSemaphore(VkDevice, const VkSemaphoreCreateInfo*,
                                                      const VkAllocationCallbacks*, VkSemaphore*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failingCreateCommandPool(VkDevice, const VkCommandPoolCreateInfo*,
                                                        const VkAllocationCallbacks*, VkCommandPool*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failingAllocateCommandBuffers(VkDevice, const VkCommandBufferAllocateInfo*,
                                                             VkCommandBuffer*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failingCreateQueryPool(VkDevice, const VkQueryPoolCreateInfo*,
                                                      const VkAllocationCallbacks*, VkQueryPool*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// In each block the object is declared after the hook and so destroyed before it, which also takes
// every wrapper through its destructor after a failed creation.
TEST_F(CommandQueues, FailedCreationsReportTheirCallAndLeaveNoHandle) {
  auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
  {
    VulkanHook<PFN_vkCreateFence> hook(vkCreateFence, failingCreateFence);
    testing::internal::CaptureStderr();
    auto fence = device->createCommandFence();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vkCreateFence failed with error code 0xFFFFFFFF.\n");
    ASSERT_NE(fence, nullptr);
    EXPECT_EQ(static_cast<facet::VulkanCommandFence*>(fence.get())->vk, VK_NULL_HANDLE);
  }
  {
    VulkanHook<PFN_vkCreateSemaphore> hook(vkCreateSemaphore, failingCreateSemaphore);
    testing::internal::CaptureStderr();
    auto semaphore = device->createCommandSemaphore();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vkCreateSemaphore failed with error code 0xFFFFFFFE.\n");
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(static_cast<facet::VulkanCommandSemaphore*>(semaphore.get())->vk, VK_NULL_HANDLE);
  }
  {
    VulkanHook<PFN_vkCreateCommandPool> hook(vkCreateCommandPool, failingCreateCommandPool);
    testing::internal::CaptureStderr();
    auto list = queue->createCommandList();
    // Just the pool's message is expected: no command buffer may be requested from a pool that
    // does not exist.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vkCreateCommandPool failed with error code 0xFFFFFFFF.\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(static_cast<facet::VulkanCommandList*>(list.get())->commandPool, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<facet::VulkanCommandList*>(list.get())->vk, VK_NULL_HANDLE);
  }
  {
    VulkanHook<PFN_vkAllocateCommandBuffers> hook(vkAllocateCommandBuffers, failingAllocateCommandBuffers);
    testing::internal::CaptureStderr();
    auto list = queue->createCommandList();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vkAllocateCommandBuffers failed with error code 0xFFFFFFFE.\n");
    // The pool was made before the allocation failed, so the list holds one handle without the
    // other.
    EXPECT_NE(static_cast<facet::VulkanCommandList*>(list.get())->commandPool, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<facet::VulkanCommandList*>(list.get())->vk, VK_NULL_HANDLE);
  }
  {
    VulkanHook<PFN_vkCreateQueryPool> hook(vkCreateQueryPool, failingCreateQueryPool);
    testing::internal::CaptureStderr();
    auto pool = device->createQueryPool(4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vkCreateQueryPool failed with error code 0xFFFFFFFF.\n");
    // The count is 0 and not the 4 asked for, so a loop over getCount() touches no query.
    EXPECT_EQ(pool->getCount(), 0u);
    // Carries no expectation: it just has to return on a pool without a native handle.
    pool->queryResults();
  }
}

}  // namespace
