// One frame of recorded rendering work: the framebuffer pairs, the per-vertex,
// per-projection and per-draw arrays (the draw data), load operations and
// warnings, with the range bookkeeping that lets the arrays be uploaded in
// pieces. Workloads are reset and refilled, never freed between frames, so
// every array keeps its capacity.
//
// The GPU side: `drawBuffers` holds the GPU copies of the uploaded arrays,
// filled through a buffer uploader from the list `drawDataUploads` builds,
// and `outputBuffers` the buffers the vertex passes write.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "facet.h"
#include "tessel_buffer_uploader.h"
#include "tessel_debugger.h"
#include "tessel_draw_records.h"
#include "tessel_framebuffer_storage.h"
#include "tessel_interop.h"
#include "tessel_math.h"

namespace Tessel {

struct DrawData {
  std::vector<float> positions;            // 3 per vertex
  std::vector<float> velocities;           // 3 per vertex
  std::vector<float> texcoords;            // 2 per vertex
  std::vector<float> texcoordVelocities;   // 2 per vertex
  std::vector<uint8_t> colors;             // 4 per vertex
  std::vector<uint16_t> viewProjIndices;
  std::vector<uint16_t> worldIndices;      // its length is the vertex count
  std::vector<uint16_t> fogIndices;
  std::vector<uint16_t> lightIndices;
  std::vector<uint8_t> lightCounts;
  std::vector<uint16_t> lookAtIndices;
  std::vector<uint32_t> faceIndices;
  std::vector<uint32_t> modifyPositions;
  std::vector<float4> clipPositions;
  std::vector<float4> screenPositions;
  std::vector<uint8_t> rdpParams;          // interop::RDPParams, 128 bytes each (filled at full sync)
  std::vector<interop::ExtraParams> extraParams;
  std::vector<uint8_t> renderParams;       // interop::RenderParams, 20 bytes each (filled at full sync)
  std::vector<float4x4> viewTransforms;
  std::vector<float4x4> projTransforms;
  std::vector<float4x4> viewProjTransforms;
  std::vector<float4x4> drawnViewTransforms;
  std::vector<float4x4> drawnProjTransforms;
  std::vector<float4x4> drawnViewProjTransforms;
  std::vector<float4x4> prevViewTransforms;
  std::vector<float4x4> prevProjTransforms;
  std::vector<float4x4> prevViewProjTransforms;
  std::vector<float4x4> worldTransforms;
  std::vector<float4x4> prevWorldTransforms;
  std::vector<float4x4> invTWorldTransforms;
  std::vector<float4x4> drawnWorldTransforms;
  std::vector<interop::RDPTile> rdpTiles;
  std::vector<interop::RDPTile> drawnRdpTiles;
  std::vector<uint8_t> gpuTiles;           // interop::GPUTile, 52 bytes each (filled by the GPU side)
  std::vector<DrawCallTile> drawCallTiles;
  std::vector<interop::RSPViewport> viewports;
  std::vector<int16_t> clipRatios;         // 4 per projection
  std::vector<uint16_t> viewportOrigins;
  std::vector<interop::RSPFog> fogs;
  std::vector<interop::RSPLight> lights;
  std::vector<interop::RSPLookAt> lookAts;
  std::vector<interop::RSPLookAt> drawnLookAts;
  std::vector<LoadOperation> loadOperations;
  std::vector<float> triPositions;         // 4 per vertex
  std::vector<float> triTexcoords;         // 2 per vertex
  std::vector<float> triColors;            // 4 per vertex
  std::vector<TransformGroup> transformGroups;
  std::vector<uint32_t> worldTransformGroupIndices;
  std::vector<uint32_t> projTransformGroupIndices;
  std::vector<uint32_t> worldSegmentedAddresses;
  std::vector<uint32_t> worldPhysicalAddresses;
  std::vector<uint32_t> worldVertexStarts;
};

// Indexes of the upload ranges.
enum class DrawRange : uint32_t {
  Positions = 0, Velocities, Texcoords, TexcoordVelocities, Colors, ViewProjIndices, WorldIndices, FogIndices,
  LightIndices, LightCounts, LookAtIndices, FaceIndices, ModifyPositions, RdpParams, ExtraParams, RenderParams,
  ViewProjTransforms, WorldTransforms, RdpTiles, GpuTiles, DrawCallTiles, Viewports, Fogs, Lights, LookAts,
  LoadOperations, TriPositions, TriTexcoords, TriColors, Count
};

// One upload of the new part of an array into a slot of the draw buffers.
struct DrawDataUpload {
  const void* data = nullptr;
  uint64_t first = 0, second = 0;  // element range
  uint32_t stride = 0;             // bytes per element
  uint32_t usage = 0;              // facet buffer usage bits
  std::vector<facet::RenderFormat> viewFormats;  // typed views
  uint32_t slot = 0;
};

// One GPU buffer written by a compute pass, with the bytes already computed
// for the current workload.
struct ComputedBuffer {
  std::unique_ptr<facet::RenderBuffer> buffer;
  uint64_t allocatedSize = 0;
  uint64_t computedSize = 0;
};

struct OutputBuffers {
  ComputedBuffer screenPosBuffer, screenTcBuffer, screenColBuffer;
  ComputedBuffer worldPosBuffer, worldNormBuffer, worldVelBuffer;
  ComputedBuffer testZIndexBuffer;
};

// The GPU copies of the uploaded arrays, in slot order; slot 14 is kept and
// never filled.
struct DrawBuffers {
  static constexpr size_t kSlots = 30;
  BufferPair positionBuffer, velocityBuffer, texcoordBuffer, texcoordVelocityBuffer, colorBuffer;
  BufferPair viewProjIndexBuffer, worldIndexBuffer, fogIndexBuffer, lightIndexBuffer, lightCountBuffer;
  BufferPair lookAtIndexBuffer, faceIndexBuffer, modifyPositionBuffer, rdpParamsBuffer, unusedBuffer;
  BufferPair extraParamsBuffer, renderParamsBuffer, rdpTileBuffer, gpuTileBuffer, viewportBuffer;
  BufferPair fogBuffer, lightBuffer, lookAtBuffer, worldTransformBuffer, viewProjTransformBuffer;
  BufferPair prevWorldTransformBuffer, invTWorldTransformBuffer, triPositionBuffer, triTexcoordBuffer, triColorBuffer;
  // The buffer pair of slot i (below kSlots).
  BufferPair& slot(size_t i);
};

// Makes v hold at least count elements (capacity reserved to twice the count
// when it grows); never shrinks.
template <typename T>
void adjustVector(std::vector<T>& v, uint64_t count) {
  if (v.capacity() < count) v.reserve(size_t(count) * 2);
  if (v.size() < count) v.resize(size_t(count));
}

class Workload {
 public:
  uint64_t frameCounter = 0;
  DrawData drawData;
  std::array<std::pair<uint64_t, uint64_t>, size_t(DrawRange::Count)> drawRanges{};
  DrawBuffers drawBuffers;
  OutputBuffers outputBuffers;
  std::vector<FramebufferPair> fbPairs;
  std::vector<CommandWarning> commandWarnings;
  std::vector<SpriteCommand> spriteCommands;
  std::vector<interop::PointLight> pointLights;
  // Uploads queued at full sync for the workload thread to record first.
  std::vector<BufferUploader::Upload> extraUploads;
  uint32_t fbPairCount = 0;
  uint32_t fbPairSubmitted = 0;
  uint32_t gameCallCount = 0;
  FramebufferStorage fbStorage;
  uint32_t viRate = 0;
  uint2 fbSize;
  uint2 viActiveSize;
  std::multimap<uint32_t, uint32_t> transformIdMap;
  std::multimap<uint32_t, uint32_t> worldAddressMap;
  std::vector<uint32_t> transformIds;
  uint64_t workloadId = 0;
  uint64_t presentId = 0;
  bool paused = false;
  // The debugger's view and camera in force for this workload.
  DebuggerRenderer debuggerRenderer;
  DebuggerCamera debuggerCamera;
  bool extraUploadsPending = false;
  uint32_t testZIndexCount = 0;
  float ditherNoiseStrength = 1.0f;
  float2 texcoordWrapPoint;

  void reset();
  void begin(uint64_t frameCounter);
  // Opens a new pair, or reuses the last one when it holds nothing; true when
  // a new pair was opened.
  bool addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                          uint32_t depthAddress);
  uint32_t currentFramebufferPairIndex() const { return fbPairCount ? fbPairCount - 1 : 0; }
  FramebufferPair& currentFramebufferPair() {
    if (fbPairs.empty()) adjustVector(fbPairs, 1);  // a workload never begun
    return fbPairs[currentFramebufferPairIndex()];
  }
  void resetDrawData();
  void resetDrawDataRanges();
  void updateDrawDataRanges();
  void nextDrawDataRanges();
  std::pair<uint64_t, uint64_t>& range(DrawRange r) { return drawRanges[size_t(r)]; }
  // The 23 uploads of the arrays' new parts, in slot order; the face-index
  // slot asks for acceleration-structure input when rayTracing is set.
  std::vector<DrawDataUpload> drawDataUploads(bool rayTracing) const;
  // Hands the new parts of the arrays to the uploader in one batch.
  void uploadDrawData(RenderWorker* worker, BufferUploader* uploader);
  // Grows the output buffers for the current vertex and test-Z counts.
  void updateOutputBuffers(RenderWorker* worker);
  void resetRSPOutputBuffers();
  void resetWorldOutputBuffers();
  // Vertices published so far (the length of worldIndices).
  uint32_t vertexCount() const { return uint32_t(drawData.worldIndices.size()); }
};

// Allocated size of an output buffer that must hold required bytes: nothing
// changes when allocated already suffices, else 1.5 x required rounded up to
// 256 bytes.
uint64_t grownBufferSize(uint64_t allocated, uint64_t required);

// Grows one output buffer to hold required bytes; never shrinks.
void updateOutputBuffer(RenderWorker* worker, ComputedBuffer& buffer, uint64_t required, uint32_t usage);


}  // namespace Tessel
