/*
 * Starts the construction of eight general raster pipelines on worker threads and builds three
 * noise-blending pipelines on the calling thread. The constructor fills a list of creations per
 * thread before it starts any of them; the threads then write to separate slots of one array.
 * Pipeline 0 is attempted first, and the other threads wait for that on a condition variable. The
 * shaders and lists the threads borrow are released only after the threads are joined, which the
 * destructor also relies on.
 */
#include "tessel_raster_shader_uber.h"

#include <algorithm>

#include "tessel_pipeline_builder.h"
#include "tessel_raster_pipeline_layout.h"
#include "tessel_shader_blob.h"

namespace Tessel {

namespace {

// The post-blend noise is drawn over a draw call with its own blend: the
// colour added or reverse-subtracted, the target's alpha kept.
std::unique_ptr<facet::RenderPipeline> createPostBlendPipeline(facet::RenderDevice* device,
                                                               const facet::RenderPipelineLayout* layout,
                                                               const facet::RenderShader* vertexShader,
                                                               const facet::RenderShader* pixelShader, bool usesHDR,
                                                               const facet::RenderMultisampling& multisampling,
                                                               facet::RenderBlendOperation colorOperation) {
  PipelineCreation creation;
  creation.device = device;
  creation.pipelineLayout = layout;
  creation.vertexShader = vertexShader;
  creation.pixelShader = pixelShader;
  creation.noDepthClip = false;
  creation.usesHDR = usesHDR;
  creation.multisampling = multisampling;
  // The common description comes first and is then overridden, so the depth and blend fields must
  // be written after this call.
  facet::RenderGraphicsPipelineDesc desc = RasterShader::describePipeline(creation);
  desc.depthEnabled = false;
  desc.depthWriteEnabled = false;
  desc.depthClipEnabled = false;
  facet::RenderBlendDesc& blend = desc.renderTargetBlend[0];
  blend.blendEnabled = true;
  blend.srcBlend = facet::RenderBlend::ONE;
  blend.dstBlend = facet::RenderBlend::ONE;
  // With both colour factors at one, ADD gives target + source and REV_SUBTRACT gives target -
  // source: a target of 0.5 and noise of 0.1 become 0.6 or 0.4. The alpha factors of zero and one
  // leave the target's alpha as it was.
  blend.blendOp = colorOperation;
  blend.srcBlendAlpha = facet::RenderBlend::ZERO;
  blend.dstBlendAlpha = facet::RenderBlend::ONE;
  blend.blendOpAlpha = facet::RenderBlendOperation::ADD;
  return device->createGraphicsPipeline(desc);
}

}  // namespace

RasterShaderUber::RasterShaderUber(facet::RenderDevice* device, facet::RenderShaderFormat shaderFormat,
                                   const facet::RenderMultisampling& multisampling,
                                   const ShaderLibrary& shaderLibrary, uint32_t pipelineThreadCount) {
  // Returning here leaves the pointers null and the thread list empty, so a later wait or
  // destruction has nothing to join.
  if (shaderFormat != facet::RenderShaderFormat::DXIL && shaderFormat != facet::RenderShaderFormat::SPIRV) return;
  const PipelineBuilder builder(device, shaderFormat);
  vertexShader = builder.createShader(TESSEL_SHADER_BLOB(RasterVSDynamic, shaderFormat), "VSMain");
  pixelShader = multisampling.sampleCount > 1
                    ? builder.createShader(TESSEL_SHADER_BLOB(RasterPSDynamicMS, shaderFormat), "PSMain")
                    : builder.createShader(TESSEL_SHADER_BLOB(RasterPSDynamic, shaderFormat), "PSMain");
  pipelineLayout = createRasterPipelineLayout(device, shaderLibrary.samplerLibrary);

  const uint32_t threadCount = std::max<uint32_t>(pipelineThreadCount, 1);
  // The count is clamped to 1 through 8: a request of 0 gives one list and a request of 12 gives
  // eight. At least one list is needed for the modulo below.
  pipelineThreadCreations.resize(std::min(threadCount, MaxPipelineThreads));
  for (uint32_t i = 0; i < PipelineCount; ++i) {
    PipelineCreation creation;
    creation.device = device;
    creation.pipelineLayout = pipelineLayout.get();
    creation.vertexShader = vertexShader.get();
    creation.pixelShader = pixelShader.get();
    creation.alphaBlend = true;
    creation.culling = false;
    creation.noDepthClip = true;
    // The bits of i are laid out as in pipelineStateIndex, so each i yields a distinct slot; i = 5
    // means depth test and coverage without depth write.
    creation.zCmp = (i & 1) != 0;
    creation.zUpd = (i & 2) != 0;
    creation.cvgAdd = (i & 4) != 0;
    creation.usesHDR = shaderLibrary.usesHDR;
    creation.multisampling = multisampling;
    // Creations are dealt out in turn. With three threads the lists hold 0, 3, 6 then 1, 4, 7 then
    // 2, 5. Pipeline 0 always lands first in list 0, whose thread is the one that does not wait.
    pipelineThreadCreations[i % pipelineThreadCreations.size()].push_back(creation);
  }
  for (uint32_t k = 0; k < pipelineThreadCreations.size(); ++k) {
    // The lists are complete before the first thread starts and are not changed while threads run,
    // so the threads read them without a lock.
    pipelineThreads.push_back(std::make_unique<std::thread>(&RasterShaderUber::threadCreatePipelines, this, k));
  }

  // The three noise shaders are locals, needed only until their pipelines are created below.
  auto addPS = builder.createShader(TESSEL_SHADER_BLOB(PostBlendDitherNoiseAddPS, shaderFormat), "PSMain");
  auto subPS = builder.createShader(TESSEL_SHADER_BLOB(PostBlendDitherNoiseSubPS, shaderFormat), "PSMain");
  auto subNegativePS =
      builder.createShader(TESSEL_SHADER_BLOB(PostBlendDitherNoiseSubNegativePS, shaderFormat), "PSMain");
  const bool hdr = shaderLibrary.usesHDR;
  postBlendAddPipeline = createPostBlendPipeline(device, pipelineLayout.get(), vertexShader.get(), addPS.get(), hdr,
                                                 multisampling, facet::RenderBlendOperation::ADD);
  postBlendSubPipeline = createPostBlendPipeline(device, pipelineLayout.get(), vertexShader.get(), subPS.get(), hdr,
                                                 multisampling, facet::RenderBlendOperation::REV_SUBTRACT);
  postBlendSubNegativePipeline =
      createPostBlendPipeline(device, pipelineLayout.get(), vertexShader.get(), subNegativePS.get(), hdr,
                              multisampling, facet::RenderBlendOperation::REV_SUBTRACT);
}

RasterShaderUber::~RasterShaderUber() {
  {
    // Under the mutex, so a thread about to wait for pipeline 0 sees it.
    std::lock_guard<std::mutex> lock(pipelinesMutex);
    stopRequested = true;
  }
  // Wakes the threads still waiting for pipeline 0; they find the stop flag set, leave their loop
  // and can be joined.
  pipelinesCondition.notify_all();
  waitForPipelineCreation();
  // Members go in reverse order of declaration: shaders, threads, creation
  // lists, layout, the synchronisation objects, the post-blend pipelines and
  // the eight pipelines.
}

uint32_t RasterShaderUber::pipelineStateIndex(bool zCmp, bool zUpd, bool cvgAdd) const {
  return uint32_t(zCmp) + 2 * uint32_t(zUpd) + 4 * uint32_t(cvgAdd);
}

facet::RenderPipeline* RasterShaderUber::getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const {
  return pipelines[pipelineStateIndex(zCmp, zUpd, cvgAdd)].get();
}

void RasterShaderUber::waitForPipelineCreation() {
  // A second call returns at once, so the destructor may follow an earlier explicit wait.
  if (pipelinesCreated) return;
  for (std::unique_ptr<std::thread>& thread : pipelineThreads) thread->join();
  pipelineThreads.clear();
  pipelineThreadCreations.clear();
  // The creations hold raw pointers to these shaders, so they can go only once every thread is
  // joined.
  vertexShader.reset();
  pixelShader.reset();
  pipelinesCreated = true;
}

void RasterShaderUber::threadCreatePipelines(uint32_t threadIndex) {
  // Thread 0 owns pipeline 0 and must not wait, or no thread would ever set the flag the others
  // wait for.
  if (threadIndex != 0) {
    std::unique_lock<std::mutex> lock(pipelinesMutex);
    pipelinesCondition.wait(lock, [this] { return firstPipelineAttempted || stopRequested; });
  }
  for (const PipelineCreation& creation : pipelineThreadCreations[threadIndex]) {
    if (stopRequested) break;
    const uint32_t index = pipelineStateIndex(creation.zCmp, creation.zUpd, creation.cvgAdd);
    if (index == 0) {
      {
        // The flag is set under the same mutex the waiters check it with, so the wake-up cannot be
        // missed. The lock ends before the notification, letting woken threads take it straight
        // away.
        std::lock_guard<std::mutex> lock(pipelinesMutex);
        pipelines[0] = RasterShader::createPipeline(creation);
        firstPipelineAttempted = true;
      }
      pipelinesCondition.notify_all();
    } else {
      // No lock is needed: each index belongs to exactly one thread, and readers are required to
      // join the threads first.
      pipelines[index] = RasterShader::createPipeline(creation);
    }
  }
}

}  // namespace Tessel
