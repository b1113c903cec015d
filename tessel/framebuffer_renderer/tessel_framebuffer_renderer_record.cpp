// Raster-scene recording: a framebuffer's scenes played into the worker's
// command list, with the depth target switched between writing and reading
// as decal draws and the vertex test-Z pass need.
#include <vector>

#include "tessel_framebuffer_renderer.h"

namespace Tessel {

namespace Stage = facet::RenderBarrierStage;
namespace RenderBufferAccess = facet::RenderBufferAccess;
using Layout = facet::RenderTextureLayout;

namespace {

bool sameRect(const facet::RenderRect& a, const facet::RenderRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The depth target must exist, since its texture is read without a check.
void depthBarrier(facet::RenderCommandList* list, RenderTarget* depth, Layout layout) {
  facet::RenderTextureBarrier b = {depth->texture.get(), layout};
  list->barriers(Stage::GRAPHICS, nullptr, 0, &b, 1);
}

}  // namespace

// Plays the record that addFramebuffer filled under this index. The targets are moved to their
// write layouts before the framebuffer is bound, and depthRead follows the depth layout from scene
// to scene, so it has to change together with every depth barrier.
void FramebufferRenderer::recordFramebuffer(RenderWorker* worker, uint32_t index) {
  Framebuffer& fb = framebuffers[index];
  RenderFramebufferStorage* storage = fb.fbStorage;
  facet::RenderCommandList* list = worker->commandList.get();
  // Kept per thread so that its storage is reused from call to call, hence the clear.
  thread_local std::vector<facet::RenderTextureBarrier> barriers;
  barriers.clear();
  if (storage->colorTarget) barriers.push_back({storage->colorTarget->texture.get(), Layout::COLOR_WRITE});
  if (storage->depthTarget) barriers.push_back({storage->depthTarget->texture.get(), Layout::DEPTH_WRITE});
  list->barriers(Stage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
  list->setFramebuffer(storage->framebuffer.get());
  bool depthRead = false;
  for (const auto& [scene, flag] : fb.sceneOrder) {
    (void)flag;
    // The last scene may have left the depth target read-only after a decal or a test-Z pass; the
    // next one has to start with depth writable.
    if (depthRead) {
      depthBarrier(list, storage->depthTarget, Layout::DEPTH_WRITE);
      list->setFramebuffer(storage->framebuffer.get());
      depthRead = false;
    }
    submitRasterScene(worker, fb, storage, fb.rasterScenes[scene], depthRead);
  }
}

// Records one scene in order and remembers the last vertex buffers, scissor and pipeline it set,
// so that a command is issued only on a change. Code that disturbs this state on the command list
// must also reset the matching variable, or the next draw runs with the wrong state. On return
// depthRead tells the caller which layout the depth target is in.
void FramebufferRenderer::submitRasterScene(RenderWorker* worker, const Framebuffer& fb,
                                            RenderFramebufferStorage* storage, const RasterScene& scene,
                                            bool& depthRead) {
  facet::RenderCommandList* list = worker->commandList.get();
  RenderTarget* color = storage->colorTarget;
  RenderTarget* depth = storage->depthTarget;
  // Binds what the draws share. The framebuffer set is picked by depthRead at the time of the
  // call, so depthRead has to be up to date first.
  auto bindRasterState = [&] {
    list->setGraphicsPipelineLayout(pipelines->layout);
    list->setGraphicsDescriptorSet(commonSet->descriptorSet.get(), RasterCommonSetIndex);
    list->setGraphicsDescriptorSet(textureSet->descriptorSet.get(), RasterTextureSetIndex);
    list->setGraphicsDescriptorSet(textureSet->descriptorSet.get(), RasterTMEMSetIndex);
    list->setGraphicsDescriptorSet((depthRead ? fb.depthReadSet : fb.depthWriteSet)->descriptorSet.get(),
                                   RasterFramebufferSetIndex);
    list->setViewports(&fb.viewport, 1);
  };
  // Without raster pipelines (none built yet) only clears and test-Z work can be recorded.
  const bool raster = pipelines != nullptr && pipelines->layout != nullptr;
  if (color && raster) bindRasterState();

  InstanceDrawCall::Type lastType = InstanceDrawCall::Type::None;
  bool lastUsesTestZ = false;
  // Draws with an empty scissor are skipped before the comparison, so this zero rectangle cannot
  // equal a drawable one and the first draw sets its own.
  facet::RenderRect cachedScissor = {0, 0, 0, 0};
  const facet::RenderPipeline* currentPipeline = nullptr;
  auto setSet3 = [&] {
    if (!raster) return;
    list->setGraphicsDescriptorSet((depthRead ? fb.depthReadSet : fb.depthWriteSet)->descriptorSet.get(),
                                   RasterFramebufferSetIndex);
  };

  for (uint32_t instanceIndex : scene) {
    const InstanceDrawCall& inst = instances[instanceIndex];
    using Type = InstanceDrawCall::Type;
    switch (inst.type) {
      // Within this switch, continue moves on to the next instance, while break goes on to the
      // draw code below.
      case Type::None: continue;
      case Type::IndexedTriangles: {
        const bool usesTestZ = (inst.flags & 1) != 0;
        if (lastType != Type::IndexedTriangles || lastUsesTestZ != usesTestZ) {
          list->setVertexBuffers(0, vertexViews.data(), 3, inputSlots.data());
          list->setIndexBuffer(usesTestZ ? &testZIndexView : &faceIndexView);
          lastType = Type::IndexedTriangles;
          lastUsesTestZ = usesTestZ;
        }
        break;
      }
      case Type::RawTriangles:
      case Type::Rectangle:
        if (lastType != inst.type) {
          list->setVertexBuffers(0, rawVertexViews.data(), 3, inputSlots.data());
          list->setIndexBuffer(nullptr);
          lastType = inst.type;
        }
        break;
      case Type::Clear: {
        RenderTarget* target = color ? color : depth;
        // A clear of the whole target is passed without a rectangle.
        const bool whole = inst.clearRect.left == 0 && inst.clearRect.top == 0 &&
                           inst.clearRect.right == int32_t(target->width) &&
                           inst.clearRect.bottom == int32_t(target->height);
        if (color)
          list->clearColor(0, toRenderColor(inst.clearValue), whole ? nullptr : &inst.clearRect, whole ? 0 : 1);
        else
          list->clearDepthStencil(true, false, inst.clearValue.x, 0, whole ? nullptr : &inst.clearRect, whole ? 0 : 1);
        continue;
      }
      case Type::VertexTestZ: {
        // The compute pass samples the depth buffer, so depth must leave the write layout before
        // the dispatch. The flag is set before setSet3, which then picks the read set.
        if (!depthRead) {
          depthBarrier(list, depth, Layout::DEPTH_READ);
          list->setFramebuffer(storage->readOnlyDepthFramebuffer.get());
          depthRead = true;
          setSet3();
        }
        facet::RenderBufferBarrier toWrite = {testZIndexBuffer, RenderBufferAccess::WRITE};
        list->barriers(Stage::COMPUTE, &toWrite, 1, nullptr, 0);
        const bool multisampled = color && color->multisampling.sampleCount > 1;
        const PipelineRecord& record = multisampled ? shaderLibrary->rspVertexTestZMS : shaderLibrary->rspVertexTestZ;
        list->setPipeline(record.pipeline.get());
        list->setComputePipelineLayout(record.pipelineLayout.get());
        list->setComputePushConstants(0, &inst.testZ, 0, sizeof(inst.testZ));
        list->setComputeDescriptorSet(testZSet->descriptorSet.get(), 0);
        list->setComputeDescriptorSet(fb.depthReadSet->descriptorSet.get(), 1);
        list->dispatch(1, 1, 1);
        // The draws that follow take their indices from this buffer, so the compute writes must be
        // finished and visible to the graphics stage first.
        facet::RenderBufferBarrier toRead = {testZIndexBuffer, RenderBufferAccess::READ};
        list->barriers(Stage::GRAPHICS, &toRead, 1, nullptr, 0);
        // The compute pass replaced the pipeline and bindings. The raster state is bound again and
        // the remembered values are dropped, so the next draw sets its scissor, pipeline and
        // buffers anew.
        if (raster) bindRasterState();
        cachedScissor = {0, 0, 0, 0};
        currentPipeline = nullptr;
        lastType = Type::None;
        lastUsesTestZ = false;
        continue;
      }
    }

    // A draw of type 2, 3 or 4.
    if (!raster || inst.pipeline == nullptr) continue;
    if (!(inst.scissor.left < inst.scissor.right && inst.scissor.top < inst.scissor.bottom)) continue;
    const uint32_t L = inst.shaderDesc.omL;
    // Bits 10 and 11 hold the depth mode, where 3 is decal, and 0x20 is the depth update bit.
    const bool decal = ((L >> 10) & 3) == 3;
    // Depth returns to writing only for a draw that updates it. A draw that is neither decal nor
    // updating keeps the current layout, so decal, plain, decal needs no barrier in between.
    if (!decal && (L & 0x20) && depthRead) {
      depthBarrier(list, depth, Layout::DEPTH_WRITE);
      list->setFramebuffer(storage->framebuffer.get());
      depthRead = false;
      setSet3();
    } else if (decal && !depthRead) {
      // A decal draw compares itself with the depth already there, which the shaders get as
      // background depth, so the target must be readable and the read set bound.
      depthBarrier(list, depth, Layout::DEPTH_READ);
      list->setFramebuffer(storage->readOnlyDepthFramebuffer.get());
      depthRead = true;
      setSet3();
    }
    if (!sameRect(inst.scissor, cachedScissor)) {
      list->setScissors(&inst.scissor, 1);
      cachedScissor = inst.scissor;
    }
    if (inst.pipeline != currentPipeline) {
      list->setPipeline(inst.pipeline);
      currentPipeline = inst.pipeline;
    }
    RasterParams push = {};
    push.renderIndex = instanceIndex;
    push.screenScale = inst.screenScale;
    push.screenOffset = inst.screenOffset;
    list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
    // vertexStart is the first index for indexed triangles and the first vertex for the raw kinds.
    auto draw = [&] {
      if (inst.type == Type::IndexedTriangles)
        list->drawIndexedInstanced(3 * inst.triangleCount, 1, inst.vertexStart, 0, 0);
      else
        list->drawInstanced(3 * inst.triangleCount, 1, inst.vertexStart, 0);
    };
    draw();
    // Noise is laid over the finished draw by repeating its geometry: one pass with the negative
    // pipeline if flag 4 is set, otherwise an adding and a subtracting pass.
    if (inst.flags & 2) {
      if (inst.flags & 4) {
        list->setPipeline(pipelines->postBlendSubNegative);
        draw();
      } else {
        list->setPipeline(pipelines->postBlendAdd);
        draw();
        list->setPipeline(pipelines->postBlendSub);
        draw();
      }
      // A post-blend pipeline is still bound, so the next draw must set its own even if it matches
      // the previous one.
      currentPipeline = nullptr;
    }
  }
  if (color) color->markForResolve();
  if (depth) depth->markForResolve();
}

// Switches the depth target between reading (wanted true) and writing, and returns whether
// anything changed. It does not touch the descriptor sets, so on true the caller has to bind the
// framebuffer set that fits.
bool FramebufferRenderer::submitDepthAccess(RenderWorker* worker, RenderFramebufferStorage* storage, bool wanted,
                                            bool& current) {
  if (wanted == current) return false;
  facet::RenderCommandList* list = worker->commandList.get();
  depthBarrier(list, storage->depthTarget, wanted ? Layout::DEPTH_READ : Layout::DEPTH_WRITE);
  list->setFramebuffer(wanted ? storage->readOnlyDepthFramebuffer.get() : storage->framebuffer.get());
  current = wanted;
  return true;
}

// Runs the queued smooth-normal jobs, which write the world normals. One barrier ahead of the loop
// serves the whole batch.
void FramebufferRenderer::submitRSPSmoothNormalCompute(RenderWorker* worker, const OutputBuffers* out) {
  if (smoothNormalDispatches.empty()) return;
  facet::RenderCommandList* list = worker->commandList.get();
  facet::RenderBufferBarrier toWrite = {out->worldNormBuffer.buffer.get(), RenderBufferAccess::WRITE};
  list->barriers(Stage::COMPUTE, &toWrite, 1, nullptr, 0);
  for (const SmoothNormalDispatch& item : smoothNormalDispatches) {
    list->setPipeline(shaderLibrary->rspSmoothNormal.pipeline.get());
    list->setComputePipelineLayout(shaderLibrary->rspSmoothNormal.pipelineLayout.get());
    RSPSmoothNormalCB push = {item.indexStart, item.indexCount};
    list->setComputePushConstants(0, &push, 0, sizeof(push));
    list->setComputeDescriptorSet(smoothNormalSet->descriptorSet.get(), 0);
    // A group takes 64 triangles and the division rounds up: 300 indices are 100 triangles and
    // need (100 + 63) / 64 = 2 groups.
    list->dispatch(((item.indexCount / 3) + 63) / 64, 1, 1);
  }
}

}  // namespace Tessel
