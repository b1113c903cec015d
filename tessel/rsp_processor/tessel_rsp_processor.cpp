/*
 * Turns the vertices added to a workload since the last call into compute work for screen
 * positions, texture coordinates and colours. process works out the new range from the byte counts
 * kept in the output buffers, then fills the push constants and both descriptor sets.
 * recordCommandList reads that stored state, so it has to follow the process call it belongs to.
 * The edits of positions are recorded after the main pass because both write the same buffer. The
 * two bind helpers also serve the world-space vertex pass.
 */
#include "tessel_rsp_processor.h"

namespace Tessel {

using RT = facet::RenderDescriptorRangeType;

// Bindings are handed out by position in the three arrays, so moving or inserting an entry shifts
// every later binding away from the number the shader expects. Each slot keeps the index that
// addRange returns, and setBuffer later takes that index, not the binding number.
RSPProcessDescriptorSet::RSPProcessDescriptorSet(facet::RenderDevice* device) {
  builder.begin();
  uint32_t* formatted[] = {&srcPos,          &srcVel,          &srcTc,         &srcTcVel,
                           &srcCol,          &srcNorm,         &srcViewProjIndices, &srcWorldIndices,
                           &srcFogIndices,   &srcLightIndices, &srcLightCounts, &srcLookAtIndices};
  uint32_t binding = 1;
  for (uint32_t* slot : formatted) *slot = builder.addRange(RT::FORMATTED_BUFFER, binding++);
  uint32_t* structured[] = {&rspViewportVector, &rspFogVector,       &rspLightVector,
                            &rspLookAtVector,   &viewProjTransforms, &worldTransforms};
  for (uint32_t* slot : structured) *slot = builder.addRange(RT::STRUCTURED_BUFFER, binding++);
  uint32_t* outputs[] = {&dstPos, &dstTc, &dstCol};
  for (uint32_t* slot : outputs) *slot = builder.addRange(RT::READ_WRITE_STRUCTURED_BUFFER, binding++);
  builder.end();
  descriptorSet = builder.create(device);
}

RSPModifyDescriptorSet::RSPModifyDescriptorSet(facet::RenderDevice* device) {
  builder.begin();
  srcModifyPos = builder.addRange(RT::FORMATTED_BUFFER, 1);
  screenPos = builder.addRange(RT::READ_WRITE_STRUCTURED_BUFFER, 2);
  builder.end();
  descriptorSet = builder.create(device);
}

// When the pair has no device buffer, the descriptor keeps whatever it held before. A viewIndex
// past the last view binds the buffer with a null view instead of reading out of range.
void bindFormattedBuffer(facet::RenderDescriptorSet* set, uint32_t index, const BufferPair& pair, size_t viewIndex) {
  if (!pair.defaultBuffer) return;  // nothing was ever uploaded: the pass reads none of it
  const facet::RenderBufferFormattedView* view =
      viewIndex < pair.formattedViews.size() ? pair.formattedViews[viewIndex].get() : nullptr;
  set->setBuffer(index, pair.defaultBuffer.get(), pair.allocatedSize, nullptr, view);
}

void bindStructuredBuffer(facet::RenderDescriptorSet* set, uint32_t index, const facet::RenderBuffer* buffer,
                          uint32_t stride) {
  // As with formatted buffers, a missing buffer leaves the descriptor untouched.
  if (!buffer) return;
  const facet::RenderBufferStructuredView view = {stride, 0};
  set->setBuffer(index, buffer, 0, &view, nullptr);
}

RSPProcessor::RSPProcessor(facet::RenderDevice* device)
    : processSet(std::make_unique<RSPProcessDescriptorSet>(device)),
      modifySet(std::make_unique<RSPModifyDescriptorSet>(device)) {}

RSPProcessor::~RSPProcessor() = default;

// With 100 vertices already computed (1600 bytes of positions) and 164 in the draw data, the start
// is 100 and the count 64. The byte counts advance here, before any GPU work is recorded, so a
// second call without new vertices sets the count to zero and the main pass of the first would be
// lost if it had not been recorded yet.
void RSPProcessor::process(const ProcessParams& p) {
  OutputBuffers& out = *p.outputBuffers;
  const DrawBuffers& in = *p.drawBuffers;
  const uint32_t vertexCount = uint32_t(p.drawData->worldIndices.size());
  const uint32_t vertexStart = uint32_t(out.screenPosBuffer.computedSize / 16);
  processConstants.vertexStart = vertexStart;
  // The comparison keeps the unsigned subtraction from wrapping to a huge count when the outputs
  // already hold as many vertices as the draw data, or more.
  processConstants.vertexCount = vertexCount > vertexStart ? vertexCount - vertexStart : 0;
  // The start is derived from the position buffer alone, so all three counts have to grow by the
  // same number of vertices: 16 bytes each for position and colour, 8 for texture coordinates.
  out.screenPosBuffer.computedSize += 16ull * processConstants.vertexCount;
  out.screenColBuffer.computedSize += 16ull * processConstants.vertexCount;
  out.screenTcBuffer.computedSize += 8ull * processConstants.vertexCount;
  processConstants.prevFrameWeight = p.prevFrameWeight;
  processConstants.curFrameWeight = p.curFrameWeight;

  facet::RenderDescriptorSet* set = processSet->descriptorSet.get();
  const RSPProcessDescriptorSet& s = *processSet;
  // The descriptors are written again on every call, so a buffer that was replaced since the last
  // one is picked up.
  bindFormattedBuffer(set, s.srcPos, in.positionBuffer);
  bindFormattedBuffer(set, s.srcVel, in.velocityBuffer);
  bindFormattedBuffer(set, s.srcTc, in.texcoordBuffer);
  bindFormattedBuffer(set, s.srcTcVel, in.texcoordVelocityBuffer);
  // Colours and normals share one buffer and differ only in the view: 0 reads it as colour, 1 as
  // normal.
  bindFormattedBuffer(set, s.srcCol, in.colorBuffer, 0);
  bindFormattedBuffer(set, s.srcNorm, in.colorBuffer, 1);
  bindFormattedBuffer(set, s.srcViewProjIndices, in.viewProjIndexBuffer);
  bindFormattedBuffer(set, s.srcWorldIndices, in.worldIndexBuffer);
  bindFormattedBuffer(set, s.srcFogIndices, in.fogIndexBuffer);
  bindFormattedBuffer(set, s.srcLightIndices, in.lightIndexBuffer);
  bindFormattedBuffer(set, s.srcLightCounts, in.lightCountBuffer);
  bindFormattedBuffer(set, s.srcLookAtIndices, in.lookAtIndexBuffer);
  // Each stride has to equal the size of the shader's element; the transforms take 64 bytes, a 4x4
  // matrix of floats.
  bindStructuredBuffer(set, s.rspViewportVector, in.viewportBuffer.defaultBuffer.get(), 24);
  bindStructuredBuffer(set, s.rspFogVector, in.fogBuffer.defaultBuffer.get(), 8);
  bindStructuredBuffer(set, s.rspLightVector, in.lightBuffer.defaultBuffer.get(), 48);
  bindStructuredBuffer(set, s.rspLookAtVector, in.lookAtBuffer.defaultBuffer.get(), 24);
  bindStructuredBuffer(set, s.viewProjTransforms, in.viewProjTransformBuffer.defaultBuffer.get(), 64);
  bindStructuredBuffer(set, s.worldTransforms, in.worldTransformBuffer.defaultBuffer.get(), 64);
  bindStructuredBuffer(set, s.dstPos, out.screenPosBuffer.buffer.get(), 16);
  bindStructuredBuffer(set, s.dstTc, out.screenTcBuffer.buffer.get(), 8);
  bindStructuredBuffer(set, s.dstCol, out.screenColBuffer.buffer.get(), 16);

  // The count covers the whole list of edits, not just those added since the last call, so all of
  // them are applied again each time. Six words make three records.
  modifyConstants.modifyCount = uint32_t(p.drawData->modifyPositions.size() / 2);  // two words a record
  facet::RenderDescriptorSet* mset = modifySet->descriptorSet.get();
  bindFormattedBuffer(mset, modifySet->srcModifyPos, in.modifyPositionBuffer);
  bindStructuredBuffer(mset, modifySet->screenPos, out.screenPosBuffer.buffer.get(), 16);
}

// Either pass can be recorded without the other, and with both counts at zero nothing is recorded,
// barriers included.
void RSPProcessor::recordCommandList(RenderWorker* worker, const ShaderLibrary* library, const OutputBuffers* out) {
  facet::RenderCommandList* list = worker->commandList.get();
  namespace RenderBufferAccess = facet::RenderBufferAccess;
  namespace Stage = facet::RenderBarrierStage;
  if (processConstants.vertexCount > 0) {
    facet::RenderBufferBarrier toWrite[] = {{out->screenPosBuffer.buffer.get(), RenderBufferAccess::WRITE},
                                            {out->screenTcBuffer.buffer.get(), RenderBufferAccess::WRITE},
                                            {out->screenColBuffer.buffer.get(), RenderBufferAccess::WRITE}};
    list->barriers(Stage::COMPUTE, toWrite, 3, nullptr, 0);
    list->setPipeline(library->rspProcess.pipeline.get());
    list->setComputePipelineLayout(library->rspProcess.pipelineLayout.get());
    list->setComputePushConstants(0, &processConstants, 0, sizeof(processConstants));
    list->setComputeDescriptorSet(processSet->descriptorSet.get(), 0);
    // A partly filled group counts as a whole one: 100 vertices need (100 + 63) / 64 = 2 groups.
    list->dispatch(vertexGroupCount(processConstants.vertexCount), 1, 1);
    facet::RenderBufferBarrier toRead[] = {{out->screenPosBuffer.buffer.get(), RenderBufferAccess::READ},
                                           {out->screenTcBuffer.buffer.get(), RenderBufferAccess::READ},
                                           {out->screenColBuffer.buffer.get(), RenderBufferAccess::READ}};
    list->barriers(Stage::GRAPHICS, toRead, 3, nullptr, 0);
  }
  if (modifyConstants.modifyCount > 0) {
    // Takes the positions back from graphics reading to compute writing. The barrier also makes
    // this pass wait for the main one, whose results would otherwise overwrite the edits or race
    // with them.
    facet::RenderBufferBarrier toWrite = {out->screenPosBuffer.buffer.get(), RenderBufferAccess::WRITE};
    list->barriers(Stage::COMPUTE, &toWrite, 1, nullptr, 0);
    list->setPipeline(library->rspModify.pipeline.get());
    list->setComputePipelineLayout(library->rspModify.pipelineLayout.get());
    list->setComputePushConstants(0, &modifyConstants, 0, sizeof(modifyConstants));
    list->setComputeDescriptorSet(modifySet->descriptorSet.get(), 0);
    list->dispatch(vertexGroupCount(modifyConstants.modifyCount), 1, 1);
    // Only the positions return to the graphics stage, since this pass touches no other output.
    facet::RenderBufferBarrier toRead = {out->screenPosBuffer.buffer.get(), RenderBufferAccess::READ};
    list->barriers(Stage::GRAPHICS, &toRead, 1, nullptr, 0);
  }
}

}  // namespace Tessel
