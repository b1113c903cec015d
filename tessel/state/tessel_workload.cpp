/*
 * Holds the life cycle of one frame's workload: it is emptied, filled with framebuffer pairs and
 * draw data, and its arrays are sent to GPU buffers. Each array has a range of elements still to
 * be uploaded, which lets the upload run in steps: append data, call updateDrawDataRanges(),
 * upload, then nextDrawDataRanges(). Slot numbers tie an array's upload description to its buffer
 * in DrawBuffers. Output buffers for computed vertices are sized from the vertex count; they grow
 * on demand and are kept across resets.
 */
#include "tessel_workload.h"

#include <cstdio>
#include <cstdlib>

namespace Tessel {

// Returns the workload to an empty frame. Output buffers stay allocated and just lose their
// computed sizes, so a following frame can reuse them.
void Workload::reset() {
  resetRSPOutputBuffers();
  resetWorldOutputBuffers();
  frameCounter = 0;
  fbPairCount = fbPairSubmitted = 0;
  gameCallCount = 0;
  viRate = 0;
  workloadId = 0;
  extraUploadsPending = false;
  testZIndexCount = 0;
  ditherNoiseStrength = 1.0f;
  extraUploads.clear();
  commandWarnings.clear();
  spriteCommands.clear();
  pointLights.clear();
  fbStorage.reset();
  worldAddressMap.clear();
  transformIdMap.clear();
  adjustVector(fbPairs, 1);
  // Slot 0 exists and is blank even while fbPairCount is 0.
  fbPairs[0].reset();
  resetDrawData();
  // The ranges go back to 0, 0 although resetDrawData() has just put neutral records in some
  // arrays. The next updateDrawDataRanges() therefore includes those records in the first upload.
  resetDrawDataRanges();
}

void Workload::begin(uint64_t counter) {
  reset();
  // Must follow reset(), which zeroes the counter.
  frameCounter = counter;
}

// Opens a pair for new colour and depth images and returns whether the pair count grew. A last
// pair that is still empty is taken over instead: with 3 pairs and an empty third, index 2 is
// reused, the count stays 3 and the result is false. Image changes without drawing between them
// thus leave no empty pairs behind.
bool Workload::addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                                  uint32_t depthAddress) {
  uint32_t index;
  bool added;
  if (fbPairCount == 0) {
    index = 0, fbPairCount = 1, added = true;
  } else if (fbPairs[fbPairCount - 1].isEmpty()) {
    index = fbPairCount - 1, added = false;
  } else {
    index = fbPairCount, fbPairCount++, added = true;
  }
  // Resizing may move the pairs, so the reference below is taken only afterwards.
  if (added) adjustVector(fbPairs, fbPairCount);
  static const bool trace = std::getenv("QAVO_PAIR_TRACE") != nullptr;
  if (trace) {
    static unsigned long long sequence = 0;
    std::fprintf(stderr, "[paircreate] #%llu added=%d idx=%u color=0x%08x fmt=%u siz=%u w=%u depth=0x%08x pairCount=%u\n",
                 ++sequence, added ? 1 : 0, index, colorAddress, colorFmt, colorSiz, colorWidth, depthAddress,
                 fbPairCount);
    std::fflush(stderr);
  }
  FramebufferPair& pair = fbPairs[index];
  // Needed in both cases: a reused pair still carries its old images, and a slot may hold state
  // from an earlier frame.
  pair.reset();
  pair.colorImage.address = colorAddress;
  pair.colorImage.fmt = colorFmt;
  pair.colorImage.siz = colorSiz;
  pair.colorImage.width = colorWidth;
  pair.depthImage.address = depthAddress;
  return added;
}

// Empties every array, then puts a default record at index 0 where the draw data relies on one.
// Code that fills these arrays must append, since overwriting index 0 would change what unset
// indices refer to.
void Workload::resetDrawData() {
  DrawData& d = drawData;
  d.positions.clear(), d.velocities.clear(), d.texcoords.clear(), d.texcoordVelocities.clear(), d.colors.clear();
  d.viewProjIndices.clear(), d.worldIndices.clear(), d.fogIndices.clear(), d.lightIndices.clear();
  d.lightCounts.clear(), d.lookAtIndices.clear(), d.faceIndices.clear(), d.modifyPositions.clear();
  d.clipPositions.clear(), d.screenPositions.clear(), d.rdpParams.clear(), d.extraParams.clear();
  d.renderParams.clear(), d.viewTransforms.clear(), d.projTransforms.clear(), d.viewProjTransforms.clear();
  d.drawnViewTransforms.clear(), d.drawnProjTransforms.clear(), d.drawnViewProjTransforms.clear();
  d.prevViewTransforms.clear(), d.prevProjTransforms.clear(), d.prevViewProjTransforms.clear();
  d.worldTransforms.clear(), d.prevWorldTransforms.clear(), d.invTWorldTransforms.clear();
  d.drawnWorldTransforms.clear(), d.rdpTiles.clear(), d.drawnRdpTiles.clear(), d.gpuTiles.clear();
  d.drawCallTiles.clear(), d.viewports.clear(), d.clipRatios.clear(), d.viewportOrigins.clear(), d.fogs.clear();
  d.lights.clear(), d.lookAts.clear(), d.drawnLookAts.clear(), d.loadOperations.clear(), d.triPositions.clear();
  d.triTexcoords.clear(), d.triColors.clear(), d.transformGroups.clear(), d.worldTransformGroupIndices.clear();
  d.projTransformGroupIndices.clear(), d.worldSegmentedAddresses.clear(), d.worldPhysicalAddresses.clear();
  d.worldVertexStarts.clear();

  // Index 0 of these always names a neutral record.
  d.clipRatios.insert(d.clipRatios.end(), {1, 1, -1, -1});
  d.viewports.push_back({float3(1.0f), float3(0.0f)});
  d.viewTransforms.push_back(float4x4::identity());
  d.projTransforms.push_back(float4x4::identity());
  d.viewProjTransforms.push_back(float4x4::identity());
  d.worldTransforms.push_back(float4x4::identity());
  d.transformGroups.push_back(TransformGroup());
  // Transform 0 points to group 0, the default group pushed just above; the group index arrays
  // have to stay in step with the transform arrays.
  d.worldTransformGroupIndices.push_back(0);
  d.projTransformGroupIndices.push_back(0);
  d.worldSegmentedAddresses.push_back(0);
  d.worldPhysicalAddresses.push_back(0);
  d.worldVertexStarts.push_back(0);
  d.viewportOrigins.push_back(0);
}

void Workload::resetDrawDataRanges() {
  for (auto& r : drawRanges) r = {0, 0};
}

// Moves the end of each range to the current size of its array and leaves the start alone. The
// list must follow the order of DrawRange, because position i is written to range i.
void Workload::updateDrawDataRanges() {
  const DrawData& d = drawData;
  // Counts are in elements of the upload stride. Parameter and GPU tile arrays are flat, so their
  // size is divided by the record size: 256 entries of rdpParams are 2 records. Positions count
  // single floats, not vertices.
  const size_t counts[size_t(DrawRange::Count)] = {
      d.positions.size(), d.velocities.size(), d.texcoords.size(), d.texcoordVelocities.size(), d.colors.size(),
      d.viewProjIndices.size(), d.worldIndices.size(), d.fogIndices.size(), d.lightIndices.size(),
      d.lightCounts.size(), d.lookAtIndices.size(), d.faceIndices.size(), d.modifyPositions.size(),
      d.rdpParams.size() / 128, d.extraParams.size(), d.renderParams.size() / 20, d.viewProjTransforms.size(),
      d.worldTransforms.size(), d.rdpTiles.size(), d.gpuTiles.size() / 52, d.drawCallTiles.size(), d.viewports.size(),
      d.fogs.size(), d.lights.size(), d.lookAts.size(), d.loadOperations.size(), d.triPositions.size(),
      d.triTexcoords.size(), d.triColors.size()};
  for (size_t i = 0; i < drawRanges.size(); i++) drawRanges[i].second = counts[i];
}

// Makes the ranges empty at their current end, so the next upload carries just what is added
// later: 0 to 300 becomes 300 to 300, and after 60 more elements an update gives 300 to 360.
// Calling it before the upload would drop the pending data.
void Workload::nextDrawDataRanges() {
  for (auto& r : drawRanges) r.first = r.second;
}

// Describes the pending part of each uploaded array. The pointers lead into drawData and hold only
// until one of its arrays grows or is cleared.
std::vector<DrawDataUpload> Workload::drawDataUploads(bool rayTracing) const {
  using U = DrawDataUpload;
  using F = facet::RenderFormat;
  const DrawData& d = drawData;
  auto r = [&](DrawRange k) { return drawRanges[size_t(k)]; };
  auto make = [&](const void* data, DrawRange k, uint32_t stride, uint32_t usage, std::vector<F> views,
                  uint32_t slot) {
    U u;
    // Points to the start of the array, not to the first pending element; first and second are
    // element indices from there.
    u.data = data;
    u.first = r(k).first;
    u.second = r(k).second;
    u.stride = stride;
    u.usage = usage;
    u.viewFormats = std::move(views);
    u.slot = slot;
    return u;
  };
  using namespace facet::RenderBufferFlag;
  auto fmt = [](F f) { return f; };
  std::vector<U> uploads;
  uploads.reserve(23);
  uploads.push_back(make(d.positions.data(), DrawRange::Positions, 4, FORMATTED, {fmt(F::R32_FLOAT)}, 0));
  uploads.push_back(make(d.velocities.data(), DrawRange::Velocities, 4, FORMATTED, {fmt(F::R32_FLOAT)}, 1));
  uploads.push_back(make(d.texcoords.data(), DrawRange::Texcoords, 4, FORMATTED, {fmt(F::R32_FLOAT)}, 2));
  uploads.push_back(
      make(d.texcoordVelocities.data(), DrawRange::TexcoordVelocities, 4, FORMATTED, {fmt(F::R32_FLOAT)}, 3));
  // Two views give shaders the same bytes unsigned or signed: 0xFF reads as 255 or as -1.
  uploads.push_back(
      make(d.colors.data(), DrawRange::Colors, 1, FORMATTED | STORAGE, {fmt(F::R8_UINT), fmt(F::R8_SINT)}, 4));
  uploads.push_back(
      make(d.viewProjIndices.data(), DrawRange::ViewProjIndices, 2, FORMATTED | STORAGE, {fmt(F::R16_UINT)}, 5));
  uploads.push_back(
      make(d.worldIndices.data(), DrawRange::WorldIndices, 2, FORMATTED | STORAGE, {fmt(F::R16_UINT)}, 6));
  uploads.push_back(make(d.fogIndices.data(), DrawRange::FogIndices, 2, FORMATTED | STORAGE, {fmt(F::R16_UINT)}, 7));
  uploads.push_back(
      make(d.lightIndices.data(), DrawRange::LightIndices, 2, FORMATTED | STORAGE, {fmt(F::R16_UINT)}, 8));
  uploads.push_back(make(d.lightCounts.data(), DrawRange::LightCounts, 1, FORMATTED | STORAGE, {fmt(F::R8_UINT)}, 9));
  uploads.push_back(
      make(d.lookAtIndices.data(), DrawRange::LookAtIndices, 2, FORMATTED | STORAGE, {fmt(F::R16_UINT)}, 10));
  // Bound as an index or storage buffer, so it needs no typed view. The acceleration structure
  // flag is added only when the device can trace rays.
  uploads.push_back(make(d.faceIndices.data(), DrawRange::FaceIndices, 4,
                         INDEX | STORAGE | (rayTracing ? uint32_t(ACCELERATION_STRUCTURE_INPUT) : 0u), {}, 11));
  uploads.push_back(make(d.modifyPositions.data(), DrawRange::ModifyPositions, 4, FORMATTED, {fmt(F::R32_UINT)}, 12));
  uploads.push_back(make(d.rdpParams.data(), DrawRange::RdpParams, 128, STORAGE, {}, 13));
  // Slot numbers jump here from 13 to 16: slot 14 is the unused buffer, and slot 15, the extra
  // parameters, gets no upload from this list. The later gaps at 18 and 23 to 26 are likewise
  // buffers not filled here.
  uploads.push_back(make(d.renderParams.data(), DrawRange::RenderParams, 20, STORAGE, {}, 16));
  uploads.push_back(make(d.rdpTiles.data(), DrawRange::RdpTiles, 64, STORAGE, {}, 17));
  uploads.push_back(make(d.viewports.data(), DrawRange::Viewports, 24, STORAGE, {}, 19));
  uploads.push_back(make(d.fogs.data(), DrawRange::Fogs, 8, STORAGE, {}, 20));
  uploads.push_back(make(d.lights.data(), DrawRange::Lights, 48, STORAGE, {}, 21));
  uploads.push_back(make(d.lookAts.data(), DrawRange::LookAts, 24, STORAGE, {}, 22));
  uploads.push_back(make(d.triPositions.data(), DrawRange::TriPositions, 4, VERTEX, {}, 27));
  uploads.push_back(make(d.triTexcoords.data(), DrawRange::TriTexcoords, 4, VERTEX, {}, 28));
  uploads.push_back(make(d.triColors.data(), DrawRange::TriColors, 4, VERTEX, {}, 29));
  return uploads;
}

// Maps a slot number to its buffer through a table of member pointers. The order is a contract
// with the numbers in drawDataUploads(): an entry inserted in the middle would send every later
// array to the wrong buffer.
BufferPair& DrawBuffers::slot(size_t i) {
  static BufferPair DrawBuffers::*const slots[kSlots] = {
      &DrawBuffers::positionBuffer,       &DrawBuffers::velocityBuffer,           &DrawBuffers::texcoordBuffer,
      &DrawBuffers::texcoordVelocityBuffer, &DrawBuffers::colorBuffer,            &DrawBuffers::viewProjIndexBuffer,
      &DrawBuffers::worldIndexBuffer,     &DrawBuffers::fogIndexBuffer,           &DrawBuffers::lightIndexBuffer,
      &DrawBuffers::lightCountBuffer,     &DrawBuffers::lookAtIndexBuffer,        &DrawBuffers::faceIndexBuffer,
      &DrawBuffers::modifyPositionBuffer, &DrawBuffers::rdpParamsBuffer,          &DrawBuffers::unusedBuffer,
      &DrawBuffers::extraParamsBuffer,    &DrawBuffers::renderParamsBuffer,       &DrawBuffers::rdpTileBuffer,
      &DrawBuffers::gpuTileBuffer,        &DrawBuffers::viewportBuffer,           &DrawBuffers::fogBuffer,
      &DrawBuffers::lightBuffer,          &DrawBuffers::lookAtBuffer,             &DrawBuffers::worldTransformBuffer,
      &DrawBuffers::viewProjTransformBuffer, &DrawBuffers::prevWorldTransformBuffer,
      &DrawBuffers::invTWorldTransformBuffer, &DrawBuffers::triPositionBuffer,    &DrawBuffers::triTexcoordBuffer,
      &DrawBuffers::triColorBuffer};
  // A bad slot ends the process with a message, as reading past the table would yield a stray
  // member pointer.
  if (i >= kSlots) {
    std::fprintf(stderr, "Workload: draw buffer slot %zu does not exist\n", i);
    std::abort();
  }
  return this->*slots[i];
}

// Grows to one and a half times the need, rounded up to 256 bytes, so that slowly rising sizes
// don't reallocate each time: 1000 required gives 1500, then 1536. A buffer that is large enough
// keeps its size; nothing shrinks.
uint64_t grownBufferSize(uint64_t allocated, uint64_t required) {
  if (allocated >= required) return allocated;
  return (required * 3 / 2 + 255) / 256 * 256;
}

}  // namespace Tessel

namespace Tessel {

// Pairs each description with its buffer and submits them as one batch. drawData must not be
// resized until the uploader has read it, as the uploads hold raw pointers.
void Workload::uploadDrawData(RenderWorker* worker, BufferUploader* uploader) {
  bool rayTracing = worker->device->getCapabilities().raytracing;
  std::vector<BufferUploader::Upload> uploads;
  // The returned list lives for the whole loop, so its format vectors can be moved out instead of
  // copied.
  for (DrawDataUpload& u : drawDataUploads(rayTracing)) {
    BufferUploader::Upload up;
    up.data = u.data;
    up.begin = u.first;
    up.end = u.second;
    up.stride = u.stride;
    up.bufferFlags = u.usage;
    up.formats = std::move(u.viewFormats);
    up.bufferPair = &drawBuffers.slot(u.slot);
    uploads.push_back(std::move(up));
  }
  uploader->submit(worker, uploads);
}

void updateOutputBuffer(RenderWorker* worker, ComputedBuffer& buffer, uint64_t required, uint32_t usage) {
  // A need of 0 also ends here, so a buffer that was never needed is never created.
  if (buffer.allocatedSize >= required) return;
  buffer.allocatedSize = grownBufferSize(buffer.allocatedSize, required);
  facet::RenderBufferDesc desc;
  desc.size = buffer.allocatedSize;
  desc.heapType = facet::RenderHeapType::DEFAULT;
  desc.flags = usage | facet::RenderBufferFlag::STORAGE | facet::RenderBufferFlag::UNORDERED_ACCESS;
  desc.committed = false;
  buffer.buffer = worker->device->createBuffer(desc);
  // The new buffer doesn't take over the old contents, so nothing in it counts as computed any
  // more.
  buffer.computedSize = 0;
}

// Call this once the frame's vertices and test indices are all known, since the sizes come from
// their counts. At 16 bytes a vertex, 1000 vertices need 16000 bytes and a fresh buffer gets
// 24064.
void Workload::updateOutputBuffers(RenderWorker* worker) {
  using namespace facet::RenderBufferFlag;
  uint64_t n = vertexCount();
  bool rayTracing = worker->device->getCapabilities().raytracing;
  updateOutputBuffer(worker, outputBuffers.screenPosBuffer, 16 * n, VERTEX);
  updateOutputBuffer(worker, outputBuffers.screenTcBuffer, 8 * n, VERTEX);
  updateOutputBuffer(worker, outputBuffers.screenColBuffer, 16 * n, VERTEX);
  // World positions double as acceleration structure input, a usage requested only from devices
  // that support ray tracing.
  updateOutputBuffer(worker, outputBuffers.worldPosBuffer, 16 * n, rayTracing ? ACCELERATION_STRUCTURE_INPUT : NONE);
  updateOutputBuffer(worker, outputBuffers.worldNormBuffer, 16 * n, NONE);
  updateOutputBuffer(worker, outputBuffers.worldVelBuffer, 16 * n, NONE);
  updateOutputBuffer(worker, outputBuffers.testZIndexBuffer, 4 * uint64_t(testZIndexCount), INDEX | STORAGE);
}

// Marks the screen-space results as not computed while keeping the buffers and their allocated
// sizes.
void Workload::resetRSPOutputBuffers() {
  outputBuffers.screenPosBuffer.computedSize = 0;
  outputBuffers.screenTcBuffer.computedSize = 0;
  outputBuffers.screenColBuffer.computedSize = 0;
}

// Does the same for the world-space results, separately, so either group can be invalidated
// without the other.
void Workload::resetWorldOutputBuffers() {
  outputBuffers.worldPosBuffer.computedSize = 0;
  outputBuffers.worldNormBuffer.computedSize = 0;
  outputBuffers.worldVelBuffer.computedSize = 0;
}

}  // namespace Tessel
