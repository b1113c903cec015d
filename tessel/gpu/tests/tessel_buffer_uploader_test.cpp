// Render workers and the buffer uploader on the software Vulkan device under
// the validation layer: uploads are read back through the render interface.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <vector>

#include "support/vulkan_harness.h"
#include "support/vulkan_hooks.h"
#include "tessel_buffer_uploader.h"
#include "tessel_render_worker.h"

using namespace Tessel;
namespace RenderBufferFlag = facet::RenderBufferFlag;
using facet::RenderCommandListType;
using facet::RenderHeapType;
using facet_test::VulkanHook;

namespace {

// What the watched command-list calls recorded.
struct Recorded {
  std::vector<uint32_t> barrierCounts;  // buffer barriers per call
  // One entry per copied region, in recording order, not one per call.
  std::vector<VkBufferCopy> copies;
};
// Vulkan entry points carry no user pointer, so the watchers below can only reach their state
// through globals. SetUp clears this one for each test.
Recorded recorded;
// Each test sets these from its hook's forward() before anything is recorded; the watchers call
// through them so that the real work still happens.
PFN_vkCmdPipelineBarrier realPipelineBarrier = nullptr;
PFN_vkCmdCopyBuffer realCopyBuffer = nullptr;

VKAPI_ATTR void VKAPI_CALL watchPipelineBarrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                                                VkDependencyFlags flags, uint32_t memoryCount,
                                                const VkMemoryBarrier* memory, uint32_t bufferCount,
                                                const VkBufferMemoryBarrier* buffers, uint32_t imageCount,
                                                const VkImageMemoryBarrier* images) {
  // A call that carries only image or memory barriers is recorded too, as 0.
  recorded.barrierCounts.push_back(bufferCount);
  realPipelineBarrier(cb, src, dst, flags, memoryCount, memory, bufferCount, buffers, imageCount, images);
}

VKAPI_ATTR void VKAPI_CALL watchCopyBuffer(VkCommandBuffer cb, VkBuffer src, VkBuffer dst, uint32_t count,
                                           const VkBufferCopy* regions) {
  for (uint32_t i = 0; i < count; ++i) recorded.copies.push_back(regions[i]);
  realCopyBuffer(cb, src, dst, count, regions);
}

// Whether the pair still held its default buffer when each of its views was
// released.
const Tessel::BufferPair* watchedPair = nullptr;
std::vector<bool> bufferAliveAtViewRelease;
PFN_vkDestroyBufferView realDestroyBufferView = nullptr;

VKAPI_ATTR void VKAPI_CALL watchDestroyBufferView(VkDevice d, VkBufferView view, const VkAllocationCallbacks* a) {
  // Looks at the pair before forwarding, so it sees the state at the moment of release.
  // `watchedPair` must be set before the hook is installed.
  bufferAliveAtViewRelease.push_back(watchedPair->defaultBuffer != nullptr);
  realDestroyBufferView(d, view, a);
}

// Gives each test a worker, an uploader and pairs that outlive the uploader's thread. The usual
// path is submit, then recordAndReadBack, then a comparison with the source array.
class TesselBufferUploader : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    if (HasFatalFailure()) return;
    worker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    uploader = std::make_unique<BufferUploader>(device.get());
    recorded = {};
  }
  void TearDown() override {
    // Goes first: its destructor joins the thread, which may still be writing into the pairs'
    // upload buffers.
    uploader.reset();
    pairs.clear();
    worker.reset();
    FacetVulkanTest::TearDown();
  }

  // Carries the last batch into the default buffers, then copies each pair's
  // default buffer into a read-back buffer and returns its bytes.
  std::vector<std::vector<uint8_t>> recordAndReadBack(const std::vector<BufferPair*>& targets) {
    // The GPU copies read the upload buffers, so a threaded batch must have landed there before
    // the list is executed.
    uploader->wait();
    std::vector<std::unique_ptr<facet::RenderBuffer>> readback;
    {
      // Leaving this scope executes the list and waits for the GPU; only then may the read-back
      // buffers be mapped.
      RenderWorkerExecution execution(worker.get());
      uploader->commandListBeforeBarriers(worker.get());
      uploader->commandListCopyResources(worker.get());
      uploader->commandListAfterBarriers(worker.get());
      for (BufferPair* pair : targets) {
        readback.push_back(createBuffer(pair->allocatedSize, RenderHeapType::READBACK));
        // Copies the whole capacity, which is larger than the data. Bytes past the uploaded range
        // have no defined content, so the tests compare only the part they uploaded.
        worker->commandList->copyBufferRegion(readback.back().get(), pair->defaultBuffer.get(), pair->allocatedSize);
      }
    }
    std::vector<std::vector<uint8_t>> bytes;
    for (size_t i = 0; i < targets.size(); ++i) bytes.push_back(readBuffer(readback[i].get(), targets[i]->allocatedSize));
    return bytes;
  }

  // Each pair has its own allocation because uploads hold raw pointers to it, and these must stay
  // valid when the vector grows.
  BufferPair* newPair() {
    pairs.push_back(std::make_unique<BufferPair>());
    return pairs.back().get();
  }

  static BufferUploader::Upload upload(const void* data, uint64_t begin, uint64_t end, uint64_t stride,
                                       BufferPair* pair, std::vector<facet::RenderFormat> formats = {}) {
    BufferUploader::Upload u;
    u.data = data;
    u.begin = begin;
    u.end = end;
    u.stride = stride;
    // A pair that is to have typed views needs the formatted usage; the others are plain storage
    // buffers.
    u.bufferFlags = formats.empty() ? RenderBufferFlag::STORAGE : RenderBufferFlag::FORMATTED;
    u.formats = std::move(formats);
    u.bufferPair = pair;
    return u;
  }

  std::unique_ptr<RenderWorker> worker;
  std::unique_ptr<BufferUploader> uploader;
  std::vector<std::unique_ptr<BufferPair>> pairs;
};

TEST(TesselBufferUploaderSizes, HalfAgainRoundedTo256) {
  struct Case {
    uint64_t bytes, allocated;
  };
  // 170 and 171 lie on either side of the early return: 3 * 170 = 510 is below 512, while 171 goes
  // through the formula, 513 / 2 = 256, and gives the same result. 256 becomes 384, then 512;
  // 262144 becomes 393216, already a multiple of 256.
  const Case cases[] = {{0, 256}, {1, 256}, {170, 256}, {171, 256}, {256, 512}, {1000, 1536}, {262144, 393216}};
  for (const Case& c : cases) EXPECT_EQ(BufferUploader::allocationSize(c.bytes), c.allocated) << c.bytes;
}

TEST(TesselBufferUploaderDeathTest, SubmitWhilePendingFailsLoudly) {
  // In this style the child process re-executes the test binary rather than carrying on from a
  // bare fork, which matters when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Null pointers are enough here: the constructor only stores the device, and submit checks
  // `pending` before it touches the worker.
  EXPECT_DEATH(
      {
        BufferUploader uploader(nullptr);
        uploader.pending = true;
        uploader.submit(nullptr, {});
      },
      "submit while its previous batch is still being copied");
}

TEST_F(TesselBufferUploader, WorkersOfEachTypeRunABatch) {
  std::vector<uint8_t> pattern(512);
  // The values count up from 3 and wrap after 255, so a shifted copy would not compare equal.
  std::iota(pattern.begin(), pattern.end(), uint8_t(3));
  for (RenderCommandListType type :
       {RenderCommandListType::DIRECT, RenderCommandListType::COMPUTE, RenderCommandListType::COPY}) {
    RenderWorker w(device.get(), "Texture Copy", type);
    EXPECT_EQ(w.name, "Texture Copy");
    auto src = createBuffer(512, RenderHeapType::UPLOAD);
    auto dst = createBuffer(512, RenderHeapType::READBACK);
    writeBuffer(src.get(), pattern.data(), pattern.size());
    for (int batch = 0; batch < 2; ++batch) {  // the list is recorded again
      // Destroyed at the end of each pass, which waits for the GPU, so the second pass begins the
      // list when the first batch has finished.
      RenderWorkerExecution execution(&w);
      w.commandList->copyBufferRegion({dst.get(), 0}, {src.get(), 0}, 512);
    }
    EXPECT_EQ(readBuffer(dst.get(), 512), pattern) << uint32_t(type);
  }
}

TEST_F(TesselBufferUploader, SmallBatchIsCopiedInlineAndReadBack) {
  std::vector<uint32_t> a(250), b(64);
  std::iota(a.begin(), a.end(), 1000u);
  std::iota(b.begin(), b.end(), 7u);
  BufferPair* pa = newPair();
  BufferPair* pb = newPair();
  // 1000 + 256 bytes are far below InlineLimit, so submit copies them itself. Only the first
  // upload asks for a format and so gets a view.
  uploader->submit(worker.get(), {upload(a.data(), 0, 250, 4, pa, {facet::RenderFormat::R32_UINT}),
                                  upload(b.data(), 0, 64, 4, pb)});
  EXPECT_FALSE(uploader->pending);
  // 1000 bytes need 1500, rounded up to 1536; 256 bytes need 384, rounded up to 512.
  EXPECT_EQ(pa->allocatedSize, 1536u);
  EXPECT_EQ(pb->allocatedSize, 512u);
  EXPECT_EQ(pa->formattedViews.size(), 1u);
  // Already in the upload buffer before any wait.
  EXPECT_EQ(readBuffer(pa->uploadBuffer.get(), 1000), std::vector<uint8_t>(reinterpret_cast<uint8_t*>(a.data()),
                                                                           reinterpret_cast<uint8_t*>(a.data()) + 1000));

  VulkanHook<PFN_vkCmdPipelineBarrier> barrier(vkCmdPipelineBarrier, watchPipelineBarrier);
  VulkanHook<PFN_vkCmdCopyBuffer> copy(vkCmdCopyBuffer, watchCopyBuffer);
  // Set before recording starts, since the watchers call through these pointers.
  realPipelineBarrier = barrier.forward();
  realCopyBuffer = copy.forward();
  const auto bytes = recordAndReadBack({pa, pb});
  EXPECT_EQ(std::memcmp(bytes[0].data(), a.data(), 1000), 0);
  EXPECT_EQ(std::memcmp(bytes[1].data(), b.data(), 256), 0);
  // One barrier call before and one after, each for both pairs; one copy each.
  ASSERT_GE(recorded.barrierCounts.size(), 2u);
  EXPECT_EQ(recorded.barrierCounts[0], 2u);
  EXPECT_EQ(recorded.barrierCounts[1], 2u);
  ASSERT_GE(recorded.copies.size(), 2u);
  EXPECT_EQ(recorded.copies[0].size, 1000u);
  EXPECT_EQ(recorded.copies[1].size, 256u);
}

// Replacing a pair that has a view releases the view before the buffers (a
// view's release reads its buffer).
TEST_F(TesselBufferUploader, ReplacedPairReleasesItsViewsFirst) {
  std::vector<uint32_t> a(64, 5u);
  BufferPair* pa = newPair();
  // A format is requested because only then does the pair own a view whose release can be watched.
  uploader->submit(worker.get(), {upload(a.data(), 0, 64, 4, pa, {facet::RenderFormat::R32_UINT})});
  uploader->wait();
  ASSERT_EQ(pa->formattedViews.size(), 1u);
  watchedPair = pa;
  bufferAliveAtViewRelease.clear();
  {
    // The hook lives only for the assignment below, so views released later, in TearDown, are not
    // counted.
    VulkanHook<PFN_vkDestroyBufferView> view(vkDestroyBufferView, watchDestroyBufferView);
    realDestroyBufferView = view.forward();
    *pa = BufferPair{};
  }
  // One entry, true: the single view went while the pair still held its default buffer.
  EXPECT_EQ(bufferAliveAtViewRelease, std::vector<bool>{true});
  EXPECT_FALSE(pa->defaultBuffer);
  EXPECT_TRUE(pa->formattedViews.empty());
}

TEST_F(TesselBufferUploader, InlineLimitAndThreadedBatch) {
  // One byte more than InlineLimit (0x3FFFF = 262143), so the full array goes to the thread and
  // one byte less is copied inline.
  std::vector<uint8_t> big(262144);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + 1);
  BufferPair* pair = newPair();

  // 262143 bytes: copied at once, nothing pending.
  uploader->submit(worker.get(), {upload(big.data(), 0, 262143, 1, pair)});
  EXPECT_FALSE(uploader->pending);
  EXPECT_EQ(readBuffer(pair->uploadBuffer.get(), 262143), std::vector<uint8_t>(big.begin(), big.end() - 1));

  // 262144 bytes: handed to the thread. Holding the done mutex keeps the
  // batch pending until the test lets go.
  big[0] = 0xEE;
  {
    std::unique_lock<std::mutex> hold(uploader->doneMutex);
    // The first batch left a capacity of 393216 bytes, so the pair does not grow and the thread
    // writes into the existing buffers.
    uploader->submit(worker.get(), {upload(big.data(), 0, 262144, 1, pair)});
    EXPECT_TRUE(uploader->pending);
  }
  uploader->wait();
  EXPECT_FALSE(uploader->pending);
  const auto bytes = recordAndReadBack({pair});
  // Byte 0 was changed to 0xEE after the first batch, so data left over from that batch would not
  // match.
  EXPECT_EQ(std::vector<uint8_t>(bytes[0].begin(), bytes[0].begin() + 262144), big);
  // wait() without a pending batch returns at once.
  uploader->wait();
}

TEST_F(TesselBufferUploader, GrownPairsAreCopiedWhole) {
  std::vector<uint8_t> data(20 * 16);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  BufferPair* pair = newPair();
  const std::vector<facet::RenderFormat> formats = {facet::RenderFormat::R32_UINT, facet::RenderFormat::R32_FLOAT,
                                                    facet::RenderFormat::R8G8B8A8_UNORM};
  // 10 * 16 = 160 bytes fall under the minimum capacity of 256.
  uploader->submit(worker.get(), {upload(data.data(), 0, 10, 16, pair, formats)});
  EXPECT_EQ(pair->allocatedSize, 256u);
  ASSERT_EQ(pair->formattedViews.size(), 3u);
  const facet::RenderBufferFormattedView* firstView = pair->formattedViews[0].get();
  recordAndReadBack({pair});

  // Elements 5..19 asked for, but the pair grows: its new buffers hold
  // nothing, so 0..19 are copied.
  uploader->submit(worker.get(), {upload(data.data(), 5, 20, 16, pair, formats)});
  // 20 * 16 = 320 bytes exceed 256; half again is 480, rounded up to 512.
  EXPECT_EQ(pair->allocatedSize, 512u);
  // Growth rewrites `begin` in the uploader's own copy of the batch, so it is checked there and
  // not in the caller's upload.
  EXPECT_EQ(uploader->uploads[0].begin, 0u);
  // Still three: the old views are dropped before the new ones are made, not added to.
  EXPECT_EQ(pair->formattedViews.size(), 3u);
  EXPECT_NE(pair->formattedViews[0].get(), firstView);
  auto bytes = recordAndReadBack({pair});
  EXPECT_EQ(std::memcmp(bytes[0].data(), data.data(), 320), 0);

  // No growth: only 5..19 are copied, elements 0..4 keep what they held.
  const std::vector<uint8_t> before = data;
  // Inverting changes every byte, so old and new contents differ at each position and a copy of
  // too much or too little shows up.
  for (uint8_t& byte : data) byte = uint8_t(~byte);
  VulkanHook<PFN_vkCmdCopyBuffer> copy(vkCmdCopyBuffer, watchCopyBuffer);
  realCopyBuffer = copy.forward();
  uploader->submit(worker.get(), {upload(data.data(), 5, 20, 16, pair, formats)});
  EXPECT_EQ(uploader->uploads[0].begin, 5u);
  bytes = recordAndReadBack({pair});
  // Elements 0 to 4 are 5 * 16 = 80 bytes, still from the previous batch.
  EXPECT_EQ(std::memcmp(bytes[0].data(), before.data(), 80), 0);
  EXPECT_EQ(std::memcmp(bytes[0].data() + 80, data.data() + 80, 240), 0);
  ASSERT_GE(recorded.copies.size(), 1u);
  // The first recorded copy is the uploader's, as the read-back follows it. It starts at 5 * 16 =
  // 80 in both buffers and carries 15 * 16 = 240 bytes.
  EXPECT_EQ(recorded.copies[0].srcOffset, 80u);
  EXPECT_EQ(recorded.copies[0].dstOffset, 80u);
  EXPECT_EQ(recorded.copies[0].size, 240u);
}

TEST_F(TesselBufferUploader, InvalidUploadsRecordNothing) {
  uint32_t word = 5;
  BufferPair* fresh = newPair();
  BufferPair* held = newPair();
  // Gives `held` its buffers before the hooks are installed, so this batch leaves nothing in
  // `recorded`.
  uploader->submit(worker.get(), {upload(&word, 0, 1, 4, held)});
  recordAndReadBack({held});
  const facet::RenderBuffer* heldBuffer = held->defaultBuffer.get();

  VulkanHook<PFN_vkCmdPipelineBarrier> barrier(vkCmdPipelineBarrier, watchPipelineBarrier);
  VulkanHook<PFN_vkCmdCopyBuffer> copy(vkCmdCopyBuffer, watchCopyBuffer);
  realPipelineBarrier = barrier.forward();
  realCopyBuffer = copy.forward();
  // No data, and an empty range: a pair without buffers still gets its
  // first ones; one that has buffers is left alone.
  uploader->submit(worker.get(), {upload(nullptr, 0, 4, 4, fresh), upload(&word, 3, 3, 4, held)});
  // The null upload still spans 4 * 4 = 16 bytes, which gives the minimum capacity.
  EXPECT_EQ(fresh->allocatedSize, 256u);
  EXPECT_NE(fresh->defaultBuffer, nullptr);
  EXPECT_EQ(held->defaultBuffer.get(), heldBuffer);
  {
    // Records the three steps directly, because recordAndReadBack would add copies of its own to
    // the record.
    RenderWorkerExecution execution(worker.get());
    uploader->commandListBeforeBarriers(worker.get());
    uploader->commandListCopyResources(worker.get());
    uploader->commandListAfterBarriers(worker.get());
  }
  // Neither upload is valid, so the barrier list stays empty and no call is made at all, not even
  // one with zero barriers.
  EXPECT_TRUE(recorded.barrierCounts.empty());
  EXPECT_TRUE(recorded.copies.empty());
}

// Names of this process's threads, as the host shows them.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  // Linux lists one directory per thread here, with the thread's name in its `comm` file.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST_F(TesselBufferUploader, UploadThreadIsNamedAndEndsWithItsUploader) {
  auto count = [] {
    const auto names = threadNames();
    // Linux keeps at most 15 characters of a thread name; these 13 fit, so the whole name can be
    // compared.
    return std::count(names.begin(), names.end(), "Tessel Buffer");
  };
  // The thread names itself once it runs, which may be after the constructor has returned, so the
  // test polls for up to about 100 ms.
  for (int i = 0; i < 100 && count() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(count(), 1);
  uploader.reset();
  // A joined thread can stay listed by the host for a moment after it ends.
  for (int i = 0; i < 1000 && count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(count(), 0);
}

TEST_F(TesselBufferUploader, EndsWhileIdleOrAfterAThreadedBatch) {
  // 300000 bytes exceed InlineLimit, so the batch goes to the thread. The array must outlive the
  // reset below, as the thread may be reading it until it is joined.
  std::vector<uint8_t> big(300000, 9);
  BufferPair* pair = newPair();
  uploader->submit(worker.get(), {upload(big.data(), 0, big.size(), 1, pair)});
  uploader.reset();  // joins the thread whether or not it has copied yet
  // Each uploader is destroyed right after its start, so the stop can arrive before the thread
  // reaches its wait or while it sleeps. The test passes if no join hangs.
  for (int i = 0; i < 20; ++i) BufferUploader idle(device.get());
}

}  // namespace
