/*
 * Prepares and records the compute pass that writes world-space positions, normals and velocities
 * for vertices added since the last call. process derives the new range from the byte count of the
 * position output, advances the counts and binds the buffers. recordCommandList then dispatches
 * over that range, so it relies on the constants and descriptors of the latest process call.
 * Progress is kept in the output buffers, separately from that of the screen-space pass.
 */
#include "tessel_vertex_processor.h"

#include "tessel_rsp_processor.h"

namespace Tessel {

using RT = facet::RenderDescriptorRangeType;

// The bindings run on through the three loops: 1 to 4 for the vertex inputs, 5 to 7 for the
// matrices and 8 to 10 for the outputs. The order inside each list is therefore part of the
// contract with the shader.
RSPWorldDescriptorSet::RSPWorldDescriptorSet(facet::RenderDevice* device) {
  builder.begin();
  uint32_t binding = 1;
  for (uint32_t* slot : {&srcPos, &srcVel, &srcNorm, &srcIndices})
    *slot = builder.addRange(RT::FORMATTED_BUFFER, binding++);
  for (uint32_t* slot : {&worldMats, &invTWorldMats, &prevWorldMats})
    *slot = builder.addRange(RT::STRUCTURED_BUFFER, binding++);
  for (uint32_t* slot : {&dstPos, &dstNorm, &dstVel})
    *slot = builder.addRange(RT::READ_WRITE_STRUCTURED_BUFFER, binding++);
  builder.end();
  descriptorSet = builder.create(device);
}

VertexProcessor::VertexProcessor(facet::RenderDevice* device)
    : worldSet(std::make_unique<RSPWorldDescriptorSet>(device)) {}

VertexProcessor::~VertexProcessor() = default;

// With 40 vertices done (640 bytes) and 100 in the draw data, the start is 40, the count 60, and
// each output's byte count grows by 960.
void VertexProcessor::process(const ProcessParams& p) {
  OutputBuffers& out = *p.outputBuffers;
  const DrawBuffers& in = *p.drawBuffers;
  const uint32_t vertexCount = uint32_t(p.drawData->worldIndices.size());
  const uint32_t vertexStart = uint32_t(out.worldPosBuffer.computedSize / 16);
  worldConstants.vertexStart = vertexStart;
  // Without the comparison, an output that already holds more vertices than the draw data would
  // make the unsigned difference wrap.
  worldConstants.vertexCount = vertexCount > vertexStart ? vertexCount - vertexStart : 0;
  // All three outputs use 16 bytes a vertex and must advance together, because the next start is
  // read from the positions only.
  out.worldPosBuffer.computedSize += 16ull * worldConstants.vertexCount;
  out.worldNormBuffer.computedSize += 16ull * worldConstants.vertexCount;
  out.worldVelBuffer.computedSize += 16ull * worldConstants.vertexCount;
  worldConstants.prevFrameWeight = p.prevFrameWeight;
  worldConstants.curFrameWeight = p.curFrameWeight;

  facet::RenderDescriptorSet* set = worldSet->descriptorSet.get();
  const RSPWorldDescriptorSet& s = *worldSet;
  bindFormattedBuffer(set, s.srcPos, in.positionBuffer);
  bindFormattedBuffer(set, s.srcVel, in.velocityBuffer);
  // View 1 of the colour buffer gives the normals.
  bindFormattedBuffer(set, s.srcNorm, in.colorBuffer, 1);
  bindFormattedBuffer(set, s.srcIndices, in.worldIndexBuffer);
  bindStructuredBuffer(set, s.worldMats, in.worldTransformBuffer.defaultBuffer.get(), 64);
  bindStructuredBuffer(set, s.invTWorldMats, in.invTWorldTransformBuffer.defaultBuffer.get(), 64);
  bindStructuredBuffer(set, s.prevWorldMats, in.prevWorldTransformBuffer.defaultBuffer.get(), 64);
  bindStructuredBuffer(set, s.dstPos, out.worldPosBuffer.buffer.get(), 16);
  bindStructuredBuffer(set, s.dstNorm, out.worldNormBuffer.buffer.get(), 16);
  bindStructuredBuffer(set, s.dstVel, out.worldVelBuffer.buffer.get(), 16);
}

void VertexProcessor::recordCommandList(RenderWorker* worker, const ShaderLibrary* library,
                                        const OutputBuffers* out) {
  // With no new vertices not even the barriers are recorded, and the outputs stay readable as the
  // previous pass left them.
  if (worldConstants.vertexCount == 0) return;
  facet::RenderCommandList* list = worker->commandList.get();
  namespace RenderBufferAccess = facet::RenderBufferAccess;
  namespace Stage = facet::RenderBarrierStage;
  facet::RenderBufferBarrier toWrite[] = {{out->worldPosBuffer.buffer.get(), RenderBufferAccess::WRITE},
                                          {out->worldNormBuffer.buffer.get(), RenderBufferAccess::WRITE},
                                          {out->worldVelBuffer.buffer.get(), RenderBufferAccess::WRITE}};
  list->barriers(Stage::COMPUTE, toWrite, 3, nullptr, 0);
  list->setPipeline(library->rspWorld.pipeline.get());
  list->setComputePipelineLayout(library->rspWorld.pipelineLayout.get());
  list->setComputePushConstants(0, &worldConstants, 0, sizeof(worldConstants));
  list->setComputeDescriptorSet(worldSet->descriptorSet.get(), 0);
  list->dispatch(vertexGroupCount(worldConstants.vertexCount), 1, 1);
  facet::RenderBufferBarrier toRead[] = {{out->worldPosBuffer.buffer.get(), RenderBufferAccess::READ},
                                         {out->worldNormBuffer.buffer.get(), RenderBufferAccess::READ},
                                         {out->worldVelBuffer.buffer.get(), RenderBufferAccess::READ}};
  // The results are released to the compute stage, unlike the screen outputs, which go to
  // graphics. A graphics pass that reads them would need a barrier of its own.
  list->barriers(Stage::COMPUTE, toRead, 3, nullptr, 0);
}

}  // namespace Tessel
