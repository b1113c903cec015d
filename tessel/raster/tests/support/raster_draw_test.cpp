/*
 * Draws a list of vertices with a raster pipeline into a small off-screen target and returns the
 * resulting colours and depths. A test creates its shaders and layout first, builds a pipeline
 * from them, optionally replaces the default textures, and then calls draw. Each draw creates its
 * own buffers, descriptor sets and targets, while the textures, shaders and layout stay in the
 * fixture between draws. Parameters are placed at entry 1 rather than 0, so a shader that ignored
 * its indices would read the wrong data. Multisampled draws are resolved before they are read back
 * and return no real depths.
 */
#include "support/raster_draw_test.h"

#include <cstring>

#include "tessel_pipeline_builder.h"
#include "tessel_raster_descriptor_sets.h"
#include "tessel_raster_pipeline_layout.h"
#include "tessel_shader_blob.h"

namespace tessel_test {

using facet::RenderFormat;
using facet::RenderTextureLayout;
namespace RenderBarrierStage = facet::RenderBarrierStage;
namespace RenderBufferFlag = facet::RenderBufferFlag;
namespace RenderTextureFlag = facet::RenderTextureFlag;
namespace SE = Tessel::ShaderElement;

// Both descriptor sets are made with this many textures, and draw reads that many entries from
// textures and from tmems, so neither vector may be shorter.
constexpr uint32_t TextureSlots = 2;

// Returns two triangles that cover the whole target, with positions in pixels from 0 to
// RasterTargetSize and w = 1. They share the edge from (n, 0) to (0, n). The texture coordinates
// run from (s0, t0) at the origin to (s1, t1) at the opposite corner, and all six vertices carry
// the same colour.
std::vector<RasterVertex> screenQuad(float z, const float color[4], float s0, float t0, float s1, float t1) {
  const float n = float(RasterTargetSize);
  auto v = [&](float x, float y, float s, float t) {
    RasterVertex vertex = {{x, y, z, 1.0f}, {s, t}, {color[0], color[1], color[2], color[3]}};
    return vertex;
  };
  return {v(0, 0, s0, t0), v(n, 0, s1, t0), v(0, n, s0, t1), v(n, 0, s1, t0), v(n, n, s1, t1), v(0, n, s0, t1)};
}

void RasterDrawTest::SetUp() {
  GpuProgramTest::SetUp();
  // A fatal failure in the base set-up only returns from that function, so it has to be checked
  // here before textures are created.
  if (HasFatalFailure()) return;
  // Slot 0 of both texture sets holds what a test sets; the rest a dummy.
  for (uint32_t i = 0; i < TextureSlots; ++i) {
    // The defaults are one opaque black texel and a single zero byte, enough for every slot to
    // hold a valid texture when a test sets none.
    setTexture(i, 1, 1, {0, 0, 0, 255});
    setTMEM(i, {0});
  }
}

void RasterDrawTest::TearDown() {
  // Everything the fixture made with the device is released before the base class tears down.
  textures.clear();
  tmems.clear();
  pixelShader.reset();
  vertexShader.reset();
  layout.reset();
  GpuProgramTest::TearDown();
}

// Must run before creation() and draw(), which use the layout and shaders made here. Calling it
// again replaces all three, so a creation obtained earlier would then hold dangling pointers.
void RasterDrawTest::createShaders(const char* pixelProgram, const char* vertexProgram) {
  const Tessel::PipelineBuilder builder(device.get(), facet::RenderShaderFormat::SPIRV);
  layout = Tessel::createRasterPipelineLayout(device.get(), library->samplerLibrary);
  vertexShader =
      builder.createShader(Tessel::findShaderBlob(vertexProgram, facet::RenderShaderFormat::SPIRV), "VSMain");
  pixelShader = builder.createShader(Tessel::findShaderBlob(pixelProgram, facet::RenderShaderFormat::SPIRV), "PSMain");
}

// Returns a starting point that a test can adjust before it builds the pipeline. Blending is on
// and depth clipping off, as for the ubershader's eight pipelines; depth test, depth write and
// coverage keep their default of false. The pointers are borrowed from the fixture.
Tessel::PipelineCreation RasterDrawTest::creation() const {
  Tessel::PipelineCreation c;
  c.device = device.get();
  c.pipelineLayout = layout.get();
  c.vertexShader = vertexShader.get();
  c.pixelShader = pixelShader.get();
  c.alphaBlend = true;
  c.noDepthClip = true;
  return c;
}

void RasterDrawTest::setTexture(uint32_t index, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba8) {
  // Grows the list only when needed, so slots can be set in any order; setting a slot again
  // releases the texture it held.
  if (textures.size() <= index) textures.resize(index + 1);
  textures[index] = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, width, height,
                                  RenderFormat::R8G8B8A8_UNORM, rgba8, 4);
}

void RasterDrawTest::setTMEM(uint32_t index, const std::vector<uint8_t>& bytes) {
  if (tmems.size() <= index) tmems.resize(index + 1);
  // The bytes become a one-dimensional texture with one unsigned 8-bit texel per byte, so its
  // width is the length of the vector.
  tmems[index] = uploadTexture(facet::RenderTextureDimension::TEXTURE_1D, uint32_t(bytes.size()), 1,
                               RenderFormat::R8_UINT, bytes, 1);
}

// Makes a 2x2 texture with a 1x1 second level, each level filled with one colour. Giving the
// levels different colours lets a test tell from the output which level was sampled.
void RasterDrawTest::setTwoLevelTexture(uint32_t index, const std::array<uint8_t, 4>& level0,
                                        const std::array<uint8_t, 4>& level1) {
  if (textures.size() <= index) textures.resize(index + 1);
  textures[index] = device->createTexture(facet_test::texture2D(2, 2, RenderFormat::R8G8B8A8_UNORM, 0, 2));
  std::vector<uint8_t> bytes;
  // The four texels of level 0 take 4 * 4 = 16 bytes, so the single texel of level 1 begins at
  // byte 16. The second copy below passes that same 16.
  for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), level0.begin(), level0.end());
  bytes.insert(bytes.end(), level1.begin(), level1.end());
  // The buffer goes into a fixture member rather than a local, so it outlives this function along
  // with the copy commands that refer to it.
  keptBuffers.push_back(createBuffer(256, facet::RenderHeapType::UPLOAD));
  facet::RenderBuffer* upload = keptBuffers.back().get();
  writeBuffer(upload, bytes.data(), bytes.size());
  facet::RenderTexture* texture = textures[index].get();
  run([&](facet::RenderCommandList* list) {
    facet::RenderTextureBarrier toCopy = {texture, RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(facet_test::subresourceLocation(texture, 0),
                            facet_test::footprintLocation(upload, RenderFormat::R8G8B8A8_UNORM, 2, 2, 2), 0, 0, 0,
                            nullptr);
    list->copyTextureRegion(facet_test::subresourceLocation(texture, 1),
                            facet_test::footprintLocation(upload, RenderFormat::R8G8B8A8_UNORM, 1, 1, 1, 16), 0, 0,
                            0, nullptr);
    // Draws bind their textures in the shader-read layout, so both levels must be moved out of the
    // copy layout here.
    facet::RenderTextureBarrier toRead = {texture, RenderTextureLayout::SHADER_READ};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
  });
}

// Uploads the inputs, fills the four descriptor sets, records one draw and reads the target back.
// The pipeline must have been made with this fixture's layout and with the same sample count as
// the input, since the targets are created with that count.
RasterDrawOutput RasterDrawTest::draw(facet::RenderPipeline* pipeline, const RasterDrawInput& input) {
  const uint32_t n = RasterTargetSize;
  auto upload = [&](const void* data, size_t size, uint32_t flags) {
    // Buffers are at least 256 bytes, because the two constant buffers are bound with a size of
    // 256 whatever their structure takes. The minimum also gives empty input a real buffer, and
    // the write is skipped for it.
    auto buffer = createBuffer(std::max<size_t>(size, 256), facet::RenderHeapType::UPLOAD, flags);
    if (size > 0) writeBuffer(buffer.get(), data, size);
    return buffer;
  };
  // Draw 1 of two, instance 1 of two: the indices really are followed.
  std::vector<SE::RDPParams> rdp(2);
  // Entry 0 keeps its default values; the push constant further down selects index 1.
  rdp[1] = input.rdp;
  std::vector<SE::RenderParams> params(2);
  params[1] = input.params;
  std::vector<SE::RenderIndices> indices(2);
  indices[1].instanceIndex = 1;
  // Tile 0 is a blank placeholder, so the draw's tiles begin at 1. With two input tiles the vector
  // holds three, the draw uses 1 and 2, and the count is 2 because the placeholder is left out.
  indices[1].rdpTileIndex = 1;
  indices[1].rdpTileCount = uint32_t(input.rdpTiles.size());
  indices[1].highlightColor = input.highlightColor;
  std::vector<SE::RDPTile> rdpTiles(1);
  rdpTiles.insert(rdpTiles.end(), input.rdpTiles.begin(), input.rdpTiles.end());
  std::vector<SE::GPUTile> gpuTiles(1);
  gpuTiles.insert(gpuTiles.end(), input.gpuTiles.begin(), input.gpuTiles.end());
  const Tessel::FrameParams frame = {input.frameCount, input.viewUbershaders, input.ditherNoiseStrength};
  const Tessel::FramebufferParams fbParams = {
      {float(n), float(n)}, {input.resolutionScale, input.resolutionScale}, input.horizontalMisalignment};

  auto frameBuffer = upload(&frame, sizeof(frame), RenderBufferFlag::CONSTANT);
  auto rdpBuffer = upload(rdp.data(), rdp.size() * sizeof(SE::RDPParams), RenderBufferFlag::STORAGE);
  auto rdpTileBuffer = upload(rdpTiles.data(), rdpTiles.size() * sizeof(SE::RDPTile), RenderBufferFlag::STORAGE);
  auto gpuTileBuffer = upload(gpuTiles.data(), gpuTiles.size() * sizeof(SE::GPUTile), RenderBufferFlag::STORAGE);
  auto indexBuffer = upload(indices.data(), indices.size() * sizeof(SE::RenderIndices), RenderBufferFlag::STORAGE);
  auto paramBuffer = upload(params.data(), params.size() * sizeof(SE::RenderParams), RenderBufferFlag::STORAGE);
  auto fbBuffer = upload(&fbParams, sizeof(fbParams), RenderBufferFlag::CONSTANT);

  Tessel::FramebufferRendererDescriptorCommonSet common(library->samplerLibrary, device->getCapabilities().raytracing,
                                                        device.get());
  auto structured = [&](uint32_t position, facet::RenderBuffer* buffer, uint32_t stride, size_t count) {
    const facet::RenderBufferStructuredView view = {stride, 0};
    // The range covers exactly the elements present, not the padding that the 256-byte minimum may
    // have added.
    common.descriptorSet->setBuffer(position, buffer, stride * count, &view, nullptr);
  };
  common.descriptorSet->setBuffer(common.FrParams, frameBuffer.get(), 256, nullptr, nullptr);
  structured(common.instanceRDPParams, rdpBuffer.get(), sizeof(SE::RDPParams), rdp.size());
  structured(common.RDPTiles, rdpTileBuffer.get(), sizeof(SE::RDPTile), rdpTiles.size());
  structured(common.GPUTiles, gpuTileBuffer.get(), sizeof(SE::GPUTile), gpuTiles.size());
  structured(common.instanceRenderIndices, indexBuffer.get(), sizeof(SE::RenderIndices), indices.size());
  structured(common.DynamicRenderParams, paramBuffer.get(), sizeof(SE::RenderParams), params.size());
  Tessel::FramebufferRendererDescriptorTextureSet textureSet(device.get(), TextureSlots);
  Tessel::FramebufferRendererDescriptorTextureSet tmemSet(device.get(), TextureSlots);
  for (uint32_t i = 0; i < TextureSlots; ++i) {
    textureSet.descriptorSet->setTexture(i, textures[i].get(), RenderTextureLayout::SHADER_READ, nullptr);
    tmemSet.descriptorSet->setTexture(i, tmems[i].get(), RenderTextureLayout::SHADER_READ, nullptr);
  }
  const bool multisampled = input.sampleCount > 1;
  facet::RenderMultisampling samples;
  // The colour target, the depth target and the multisampled background below all share this
  // description, so they have the same number of samples.
  samples.sampleCount = input.sampleCount;
  std::unique_ptr<facet::RenderTexture> background;
  std::unique_ptr<facet::RenderFramebuffer> backgroundFramebuffer;
  if (multisampled) {
    // A multisampled depth target cleared to the background depth.
    facet::RenderTextureDesc desc =
        facet_test::texture2D(n, n, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    desc.multisampling = samples;
    // A multisampled texture cannot be filled by a buffer copy, so this one is made as a depth
    // target and given its value by a clear when the commands are recorded.
    background = device->createTexture(desc);
    facet::RenderFramebufferDesc backgroundDesc;
    backgroundDesc.depthAttachment = background.get();
    backgroundFramebuffer = device->createFramebuffer(backgroundDesc);
  } else {
    // With single sampling the background is an ordinary float texture, every texel holding
    // backgroundDepth. The floats are copied to bytes unchanged because the upload helper takes
    // bytes.
    std::vector<float> backgroundTexels(n * n, input.backgroundDepth);
    std::vector<uint8_t> backgroundBytes(backgroundTexels.size() * 4);
    std::memcpy(backgroundBytes.data(), backgroundTexels.data(), backgroundBytes.size());
    background = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, n, n, RenderFormat::R32_FLOAT,
                               backgroundBytes, 4);
  }
  facet::RenderDescriptorSetBuilder fbSetBuilder;
  Tessel::describeRasterFramebufferSet(fbSetBuilder);
  auto fbSet = fbSetBuilder.create(device.get());
  fbSet->setBuffer(0, fbBuffer.get(), 256, nullptr, nullptr);
  fbSet->setTexture(1, textures[0].get(), RenderTextureLayout::SHADER_READ, nullptr);
  // The layout named here must be the one the texture is in when the draw runs: the clear pass
  // below leaves the multisampled one in DEPTH_READ, and the uploaded one is bound as SHADER_READ.
  fbSet->setTexture(2, background.get(),
                    multisampled ? RenderTextureLayout::DEPTH_READ : RenderTextureLayout::SHADER_READ, nullptr);

  // The three vertex streams of the raster input layout.
  std::vector<float> positions, texcoords, colors;
  // Splits each vertex into the three streams the pipeline reads: 4 floats of position, 2 of
  // texture coordinates and 4 of colour, or 16, 8 and 16 bytes per vertex.
  for (const RasterVertex& v : input.vertices) {
    positions.insert(positions.end(), v.position, v.position + 4);
    texcoords.insert(texcoords.end(), v.texcoord, v.texcoord + 2);
    colors.insert(colors.end(), v.color, v.color + 4);
  }
  auto positionBuffer = upload(positions.data(), positions.size() * 4, RenderBufferFlag::VERTEX);
  auto texcoordBuffer = upload(texcoords.data(), texcoords.size() * 4, RenderBufferFlag::VERTEX);
  auto colorBuffer = upload(colors.data(), colors.size() * 4, RenderBufferFlag::VERTEX);

  facet::RenderTextureDesc colorDesc =
      facet_test::texture2D(n, n, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
  facet::RenderTextureDesc depthDesc =
      facet_test::texture2D(n, n, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
  colorDesc.multisampling = samples;
  depthDesc.multisampling = samples;
  auto color = device->createTexture(colorDesc);
  auto depth = device->createTexture(depthDesc);
  // A multisampled target cannot be copied straight to a buffer, so its samples are first resolved
  // into this single-sampled texture.
  auto resolved = multisampled ? device->createTexture(facet_test::texture2D(n, n, RenderFormat::R8G8B8A8_UNORM,
                                                                             RenderTextureFlag::RENDER_TARGET))
                               : nullptr;
  facet::RenderFramebufferDesc fbDesc;
  const facet::RenderTexture* attachment = color.get();
  fbDesc.colorAttachments = &attachment;
  fbDesc.colorAttachmentsCount = 1;
  fbDesc.depthAttachment = depth.get();
  auto framebuffer = device->createFramebuffer(fbDesc);

  Tessel::RasterParams push = {};
  // Selects entry 1 of the render indices, whose instanceIndex and rdpTileIndex in turn point at
  // entry 1 of the other buffers.
  push.renderIndex = 1;
  push.screenScale = {1, 1};
  run([&](facet::RenderCommandList* list) {
    if (multisampled) {
      // The background has to be writable for its clear and readable for the draw, so it changes
      // layout twice. This must be finished before the main framebuffer is bound, because the
      // clear acts on whichever framebuffer is current.
      facet::RenderTextureBarrier toWrite = {background.get(), RenderTextureLayout::DEPTH_WRITE};
      list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
      list->setFramebuffer(backgroundFramebuffer.get());
      list->clearDepthStencil(true, false, input.backgroundDepth, 0, nullptr, 0);
      facet::RenderTextureBarrier toRead = {background.get(), RenderTextureLayout::DEPTH_READ};
      list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    }
    // The targets need their write layouts before the clears and the draw touch them.
    facet::RenderTextureBarrier barriers[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                              {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    list->setFramebuffer(framebuffer.get());
    const facet::RenderColor clear = {input.clearColor[0], input.clearColor[1], input.clearColor[2],
                                      input.clearColor[3]};
    list->clearColor(0, clear, nullptr, 0);
    list->clearDepthStencil(true, false, input.clearDepth, 0, nullptr, 0);
    const facet::RenderViewport viewport = {0, 0, float(n), float(n), 0, 1};
    const facet::RenderRect scissor = {0, 0, int32_t(n), int32_t(n)};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout.get());
    list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
    // The set numbers are fixed by the pipeline layout: 0 holds the common buffers, 1 the
    // textures, 2 the TMEM textures and 3 the framebuffer parameters with the background.
    list->setGraphicsDescriptorSet(common.descriptorSet.get(), 0);
    list->setGraphicsDescriptorSet(textureSet.descriptorSet.get(), 1);
    list->setGraphicsDescriptorSet(tmemSet.descriptorSet.get(), 2);
    list->setGraphicsDescriptorSet(fbSet.get(), 3);
    const facet::RenderVertexBufferView views[] = {
        {{positionBuffer.get(), 0}, uint32_t(positions.size() * 4)},
        {{texcoordBuffer.get(), 0}, uint32_t(texcoords.size() * 4)},
        {{colorBuffer.get(), 0}, uint32_t(colors.size() * 4)}};
    // The views follow the order of RasterInputSlots: positions, texture coordinates, colours.
    // Exchanging two of them would feed the shader the wrong stream.
    list->setVertexBuffers(0, views, 3, Tessel::RasterInputSlots);
    list->drawInstanced(uint32_t(input.vertices.size()), 1, 0, 0);
    if (multisampled) {
      // The resolve comes after the draw in the same command list, and both textures need their
      // resolve layouts first.
      facet::RenderTextureBarrier toResolve[] = {{color.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                 {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
      list->barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
      list->resolveTexture(resolved.get(), color.get());
    }
  });
  RasterDrawOutput output;
  const std::vector<uint8_t> colorBytes =
      readTexture(multisampled ? resolved.get() : color.get(), n, n, RenderFormat::R8G8B8A8_UNORM, 4);
  for (uint32_t i = 0; i < n * n; ++i) {
    // Bytes are turned back into the range 0 to 1, so 51 becomes 0.2. Comparisons should allow for
    // the 8-bit rounding of about 0.002. Pixel (x, y) is at index y * n + x.
    output.colors.push_back({colorBytes[4 * i] / 255.0f, colorBytes[4 * i + 1] / 255.0f,
                             colorBytes[4 * i + 2] / 255.0f, colorBytes[4 * i + 3] / 255.0f});
  }
  // The list always has n * n entries. For multisampled draws they stay zero, because only the
  // colour is resolved, so a test must not take them for measured depths.
  output.depths.resize(n * n);
  if (!multisampled) {
    const std::vector<uint8_t> depthBytes = readTexture(depth.get(), n, n, RenderFormat::D32_FLOAT, 4);
    std::memcpy(output.depths.data(), depthBytes.data(), depthBytes.size());
  }
  return output;
}

}  // namespace tessel_test
