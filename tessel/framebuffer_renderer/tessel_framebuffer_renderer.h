// Turns one workload's framebuffer pairs into GPU work on one render worker.
// Per batch of pairs (one command list): resetFramebuffers, addFramebuffer
// for each pair that draws (framebuffer indices 0, 1, ... in that order),
// createGPUTiles in the first batch, endFramebuffers, recordSetup, then
// recordFramebuffer for each framebuffer; the caller ends the list,
// waitForUploaders, executes and waits. Once per workload before the first
// batch: updateTextureCache. After a game frame: advanceFrame.
//
// addFramebuffer translates a pair's game calls into draw instances (which
// pipeline, where a rectangle and scissor land on a target that may be wider
// and finer than the N64 picture, where the vertex test-Z work goes);
// recordFramebuffer plays them into the command list.
//
// Each instance is used by one thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "facet.h"
#include "facet_builders.h"
#include "tessel_buffer_uploader.h"
#include "tessel_fixed_rect.h"
#include "tessel_math.h"
#include "tessel_raster_descriptor_sets.h"
#include "tessel_render_target_manager.h"
#include "tessel_render_worker.h"
#include "tessel_rsp_processor.h"
#include "tessel_shader_layouts.h"
#include "tessel_shader_library.h"
#include "tessel_texture_cache.h"
#include "tessel_vertex_processor.h"
#include "tessel_workload.h"

namespace Tessel {

// The raster pipelines a batch draws with: the layout every raster pipeline
// shares, the ubershader's pipelines by depth test + 2 depth write + 4
// coverage add, its post-blend noise pipelines, and an optional look-up of a
// specialised pipeline (none, or a null answer, draws with the ubershader).
struct RasterPipelines {
  const facet::RenderPipelineLayout* layout = nullptr;
  std::array<const facet::RenderPipeline*, 8> uber{};
  const facet::RenderPipeline* postBlendAdd = nullptr;
  const facet::RenderPipeline* postBlendSub = nullptr;
  const facet::RenderPipeline* postBlendSubNegative = nullptr;
  std::function<const facet::RenderPipeline*(const ShaderDescription&)> specialized;

  // The ubershader pipeline for an other mode: depth test when Z_CMP is set
  // and the Z mode is not decal, depth write with Z_UPD, coverage add with
  // bit 8; copy mode neither tests nor writes depth.
  const facet::RenderPipeline* uberFor(uint32_t otherModeL, uint32_t otherModeH) const;
};

class RasterShaderUber;
class RasterShaderCache;

// The ubershader's layout and pipelines (it must have finished building
// them); no specialised shaders.
RasterPipelines rasterPipelinesOf(const RasterShaderUber& ubershader);
// The cache's ubershader, and its specialised shaders as they become ready
// (a look-up per draw; a description not built yet draws with the
// ubershader). The cache must outlive the result.
RasterPipelines rasterPipelinesOf(RasterShaderCache& cache);

// A framebuffer tile copy as the GPU side keeps it: its texture, the
// allocated and used size, the per-axis upper-left scale flags, texel shift
// and mask.
struct FramebufferTileCopy {
  facet::RenderTexture* texture = nullptr;
  uint32_t allocatedWidth = 0, allocatedHeight = 0;
  uint32_t usedWidth = 0, usedHeight = 0;
  bool ulScaleS = false, ulScaleT = false;
  uint2 texelShift;
  uint2 texelMask;
};

using TileCopyMap = std::unordered_map<uint64_t, FramebufferTileCopy>;

// A vector of instance indices of the batch.
using RasterScene = std::vector<uint32_t>;

// One game call as the GPU draws it: a type and the data of that type.
struct InstanceDrawCall {
  enum class Type : uint32_t { None = 0, IndexedTriangles = 2, RawTriangles = 3, Rectangle = 4, Clear = 5, VertexTestZ = 6 };
  Type type = Type::None;
  // Types 2, 3 and 4.
  ShaderDescription shaderDesc;
  const facet::RenderPipeline* pipeline = nullptr;
  float2 screenScale = {1.0f, 1.0f};
  float2 screenOffset;
  facet::RenderRect scissor;
  uint32_t vertexStart = 0;
  uint32_t triangleCount = 0;
  uint32_t flags = 0;  // bit 0 indices from the test-Z output, 1 post-blend noise, 2 negative noise
  // Type 5.
  facet::RenderRect clearRect;
  float4 clearValue;
  // Type 6.
  RSPVertexTestZCB testZ = {};
};

// Placement of a quarter-pixel rectangle on the target. Origins are 1/1024
// of the framebuffer width; 2048 or more means none.
facet::RenderRect convertFixedRect(const FixedRect& rect, float2 resolutionScale, uint32_t fbWidth, float t,
                                   float extAspectWeight, int32_t misalignment, uint16_t leftOrigin,
                                   uint16_t rightOrigin);
facet::RenderViewport convertViewportRect(const FixedRect& rect, float2 resolutionScale, uint32_t fbWidth, float t,
                                          float extAspectWeight, float misalignment, uint16_t leftOrigin,
                                          uint16_t rightOrigin);
// The horizontal scale u of a pair on a target of another aspect: the target
// over the source aspect when the pair counts as full-screen, else 1.
float pairAspectScale(const FixedRect& scissorUnion, uint32_t fbWidth, uint32_t fbHeight, uint2 viFbSize,
                      float aspectRatioSource, float aspectRatioTarget);

// Row 3 of a matrix (its translation); row 2 divided by the length of its
// first three components; four floats as a facet colour.
float4 viewPositionFrom(const float4x4& m);
float4 viewDirectionFrom(const float4x4& m);
facet::RenderColor toRenderColor(const float4& c);

// Descriptor set of the vertex test-Z pass: screen positions, source face
// indices, destination indices.
struct RSPVertexTestZDescriptorSet : facet::RenderDescriptorSetBase {
  uint32_t screenPos = 0, srcFaceIndices = 0, dstFaceIndices = 0;
  explicit RSPVertexTestZDescriptorSet(facet::RenderDevice* device);
};

// Descriptor set of the smooth-normal pass.
struct RSPSmoothNormalDescriptorSet : facet::RenderDescriptorSetBase {
  uint32_t srcWorldPos = 0, srcCol = 0, srcFaceIndices = 0, dstWorldNorm = 0;
  explicit RSPSmoothNormalDescriptorSet(facet::RenderDevice* device);
};

// Set 3 of a raster draw: the framebuffer parameters, the colour image and
// the depth image.
struct FramebufferDescriptorSet : facet::RenderDescriptorSetBase {
  uint32_t fbParams = 0, colorImage = 0, backgroundDepth = 0;
  explicit FramebufferDescriptorSet(facet::RenderDevice* device);
};

class FramebufferRenderer {
 public:
  struct DrawParams {
    RenderWorker* worker = nullptr;
    RenderFramebufferStorage* fbStorage = nullptr;  // always with a depth target
    const Workload* curWorkload = nullptr;
    uint32_t fbPairIndex = 0;
    uint32_t fbWidth = 0;
    uint32_t fbHeight = 0;
    uint32_t targetWidth = 0, targetHeight = 0;
    const RasterPipelines* pipelines = nullptr;
    float2 resolutionScale = {1.0f, 1.0f};
    float aspectRatioSource = 4.0f / 3.0f;
    float aspectRatioTarget = 4.0f / 3.0f;
    float extAspectWeight = 0.0f;
    float horizontalMisalignment = 0.0f;
    bool ubershadersOnly = false;
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
    uint32_t maxGameCall = UINT32_MAX;
  };

  struct Framebuffer {
    std::unique_ptr<facet::RenderBuffer> paramsBuffer;
    std::unique_ptr<FramebufferDescriptorSet> depthReadSet;
    std::unique_ptr<FramebufferDescriptorSet> depthWriteSet;
    RenderFramebufferStorage* fbStorage = nullptr;
    std::vector<RasterScene> rasterScenes;
    std::vector<std::pair<uint32_t, bool>> sceneOrder;
    facet::RenderViewport viewport;
  };

  struct DynamicTextureView {
    facet::RenderTexture* texture = nullptr;
    uint32_t index = 0;
    facet::RenderTextureView* view = nullptr;
  };

  struct SmoothNormalDispatch {
    uint32_t indexStart = 0, indexCount = 0;
  };

  // The flag and the graphics API of the original interface have no use
  // here and are left out.
  FramebufferRenderer(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
  ~FramebufferRenderer();
  FramebufferRenderer(const FramebufferRenderer&) = delete;
  FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

  // Starts a batch: empties the instances, stores the frame parameters and
  // creates the dummy targets when they are missing.
  void resetFramebuffers(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                         const facet::RenderMultisampling& multisampling);
  // Copies the texture cache's slot list under its map lock.
  void updateTextureCache(TextureCache* textureCache);
  // Drops the dummies; the next reset recreates them with the new samples.
  void updateMultisampling();
  // One GPU tile per valid draw tile.
  void createGPUTiles(const DrawCallTile* drawTiles, uint32_t count, ShaderElement::GPUTile* gpuTiles,
                      const TileCopyMap& tileCopies, TextureCache* textureCache, uint64_t frame);
  uint32_t getTextureIndex(RenderTarget* target);
  uint32_t getTextureIndex(const FramebufferTileCopy& tileCopy);
  uint32_t getDestinationIndex();
  // Translates one pair into a raster scene of the current batch.
  void addFramebuffer(const DrawParams& params);
  // Uploads the render indices and frame parameters and writes the sets.
  void endFramebuffers(RenderWorker* worker, const DrawBuffers* drawBuffers, const OutputBuffers* outputBuffers);
  void updateShaderViews(RenderWorker* worker, const DrawBuffers* drawBuffers, const OutputBuffers* outputBuffers);
  void updateShaderDescriptorSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                 const OutputBuffers* outputBuffers);
  void updateRSPVertexTestZSet(RenderWorker* worker, const DrawBuffers* drawBuffers, const OutputBuffers* outputBuffers);
  void updateRSPSmoothNormalSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                const OutputBuffers* outputBuffers);
  // The frame's preamble: dummy transitions, uploads, the vertex passes,
  // tile-copy transitions.
  void recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders, RSPProcessor* rspProcessor,
                   VertexProcessor* vertexProcessor, const OutputBuffers* outputBuffers);
  // Records framebuffer `index` of the batch.
  void recordFramebuffer(RenderWorker* worker, uint32_t index);
  void submitRasterScene(RenderWorker* worker, const Framebuffer& framebuffer, RenderFramebufferStorage* storage,
                         const RasterScene& scene, bool& depthRead);
  bool submitDepthAccess(RenderWorker* worker, RenderFramebufferStorage* storage, bool depthRead, bool& current);
  void submitRSPSmoothNormalCompute(RenderWorker* worker, const OutputBuffers* outputBuffers);
  void waitForUploaders();
  void advanceFrame() { frameParams.frameCount++; }

  std::vector<uint32_t> textureVersions;
  std::vector<Texture*> textures;
  std::vector<Texture*> replacementTextures;
  std::vector<uint32_t> freeTextureIndices;
  uint32_t textureCount = 0;
  uint32_t textureMapVersion = 0;
  bool replacementsEnabled = false;
  std::vector<InstanceDrawCall> instances;
  std::vector<ShaderElement::RenderIndices> renderIndices;
  std::vector<DynamicTextureView> dynamicTextureViews;
  std::vector<facet::RenderTextureBarrier> dynamicTextureBarriers;
  std::unique_ptr<BufferUploader> bufferUploader;
  std::vector<SmoothNormalDispatch> smoothNormalDispatches;
  std::array<facet::RenderInputSlot, 3> inputSlots{};
  std::array<facet::RenderVertexBufferView, 3> vertexViews{};     // screen-space output buffers
  std::array<facet::RenderVertexBufferView, 3> rawVertexViews{};  // raw triangle buffers
  facet::RenderIndexBufferView faceIndexView;
  facet::RenderIndexBufferView testZIndexView;
  facet::RenderBuffer* testZIndexBuffer = nullptr;
  BufferPair renderIndicesBuffer;
  BufferPair frameParamsBuffer;
  const RasterPipelines* pipelines = nullptr;
  std::unique_ptr<FramebufferRendererDescriptorCommonSet> commonSet;
  std::unique_ptr<FramebufferRendererDescriptorTextureSet> textureSet;
  uint32_t textureSetSize = 0;
  std::unique_ptr<facet::RenderTexture> colorDummyTexture;
  std::unique_ptr<facet::RenderTexture> depthDummyTexture;
  std::unique_ptr<facet::RenderTextureView> colorDummyView;
  std::unique_ptr<facet::RenderTextureView> depthDummyView;
  bool colorDummyReady = false;
  bool depthDummyReady = false;
  std::vector<uint32_t> appliedTextureVersions;
  uint32_t appliedTextureMapVersion = 0;
  bool appliedReplacementsEnabled = false;
  std::unique_ptr<RSPVertexTestZDescriptorSet> testZSet;
  std::unique_ptr<RSPSmoothNormalDescriptorSet> smoothNormalSet;
  FrameParams frameParams = {0, 0, 1.0f};
  const ShaderLibrary* shaderLibrary;
  std::vector<Framebuffer> framebuffers;
  uint32_t framebufferCount = 0;
  std::vector<BufferUploader*> recordedUploaders;
  // Texture descriptors written by the last updateShaderDescriptorSet (for
  // the tests and the inspector).
  uint32_t textureDescriptorWrites = 0;

 private:
  facet::RenderDevice* device_;
};

}  // namespace Tessel
