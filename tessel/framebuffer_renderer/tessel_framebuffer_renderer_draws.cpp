// Draw-call translation: one framebuffer pair's game calls become the draw
// instances of one raster scene.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessel_color_converter.h"
#include "tessel_framebuffer_renderer.h"

namespace Tessel {

namespace {

// An origin at or above this value means the edge has no anchor: it is scaled about the middle of
// the framebuffer and is not snapped. Origins below it count in 1024ths of the framebuffer's
// width.
constexpr uint16_t kNoOrigin = 2048;

// The environment is read on the first call and the answer kept, so setting the variable later has
// no effect. Any value turns the trace on, "0" included.
bool descTrace() {
  static const bool on = std::getenv("QAVO_DESC_TRACE") != nullptr;
  return on;
}

// The snapping step of anchored edges: the vertical scale in whole pixels,
// at least 1 (a scale below 0.5 would round to 0 and the remainder divide by
// zero).
int32_t snapStep(float scaleY) { return std::max(1, int32_t(std::lroundf(scaleY))); }

}  // namespace

// Maps a rectangle of the game's framebuffer to target pixels. The side edges are pulled towards
// their anchors by t and then scaled: with fbWidth 320, no origins, t 0.75 and s.x 2, edges 0 and
// 320 become 40 and 280, then 80 and 560. With t 1 the anchor cancels out. The left side rounds
// down and the right side up, so partly covered columns stay in, while rows round to the nearest
// pixel.
facet::RenderRect convertFixedRect(const FixedRect& rect, float2 s, uint32_t fbWidth, float t, float K,
                                   int32_t misalignment, uint16_t leftOrigin, uint16_t rightOrigin) {
  if (rect.isNull()) return {0, 0, 0, 0};
  const int32_t w = int32_t(fbWidth), h = w / 2;
  // K blends between the framebuffer's middle (0) and the origin's own position (1). For width
  // 320, origin 1024 and K 0.5 the anchor is 320 * 0.5 + 160 * 0.5 = 240.
  auto anchor = [&](uint16_t origin) {
    if (origin >= kNoOrigin) return float(h);
    return float(std::lroundf(float((int32_t(origin) * w) / 1024) * K + (1.0f - K) * float(h)));
  };
  const float a = anchor(leftOrigin), b = anchor(rightOrigin);
  int32_t x0 = int32_t(std::floor(((float(rect.left(true)) - a) * t + a) * s.x));
  int32_t x1 = int32_t(std::ceil(((float(rect.right(true)) - b) * t + b) * s.x));
  const int32_t y0 = int32_t(std::lroundf(float(rect.top(true)) * s.y));
  const int32_t y1 = int32_t(std::lroundf(float(rect.bottom(true)) * s.y));
  const int32_t step = snapStep(s.y);
  // An anchored edge moves to a multiple of the step before the misalignment is taken off: 103
  // with step 4 gives 100. The remainder has the sign of the edge, so a negative edge moves
  // towards zero, -5 to -4.
  if (leftOrigin < kNoOrigin) x0 = x0 - (x0 % step) - misalignment;
  if (rightOrigin < kNoOrigin) x1 = x1 - (x1 % step) - misalignment;
  return {x0, y0, x1, y1};
}

facet::RenderViewport convertViewportRect(const FixedRect& rect, float2 s, uint32_t fbWidth, float t, float K,
                                          float misalignment, uint16_t leftOrigin, uint16_t rightOrigin) {
  const int32_t w = int32_t(fbWidth);
  auto anchor = [&](uint16_t origin) {
    if (origin >= kNoOrigin) return float(w) * 0.5f;
    return float((int32_t(origin) * w) / 1024) * K + float(w / 2) * (1.0f - K);
  };
  const float a = anchor(leftOrigin), b = anchor(rightOrigin);
  float x0 = std::roundf(((float(rect.left(true)) - a) * t + a) * s.x);
  float x1 = std::roundf(((float(rect.right(true)) - b) * t + b) * s.x);
  const float y0 = std::roundf(float(rect.top(true)) * s.y);
  const float y1 = std::roundf(float(rect.bottom(true)) * s.y);
  if (leftOrigin < kNoOrigin) x0 = x0 - std::fmod(x0, s.y) - misalignment;
  if (rightOrigin < kNoOrigin) x1 = x1 - std::fmod(x1, s.y) - misalignment;
  facet::RenderViewport v;
  v.x = x0, v.y = y0, v.width = x1 - x0, v.height = y1 - y0;
  v.minDepth = 0.0f, v.maxDepth = 1.0f;
  return v;
}

// Returns target / source if the pair's scissor looks like a full screen, otherwise 1. A 320x240
// scissor with source 4:3 and target 16:9 gives 1.333. A null scissor has no size, matches nothing
// and gives 1.
float pairAspectScale(const FixedRect& u, uint32_t fbWidth, uint32_t fbHeight, uint2 viFbSize, float source,
                      float target) {
  const int32_t W = u.isNull() ? 0 : u.width(false, true), H = u.isNull() ? 0 : u.height(false, true);
  // The tolerance is ten percent of the ratio: 320x224 is 1.429, about 7 percent above 4:3, and
  // still matches.
  auto matches = [&](float r) { return W > 0 && H > 0 && std::fabs(float(W) / float(H) / r - 1.0f) < 0.1f; };
  bool fullScreen = matches(source);
  // Narrower images get no second chance, or a small off-screen picture that fills its own
  // framebuffer would pass for the screen. The further tests accept a scissor shaped like the
  // framebuffer, or one on an image as wide as viFbSize that covers 90 percent of the width and
  // half the height: for 320x240, at least 288 by 120.
  if (!fullScreen && fbWidth >= 256) {
    fullScreen = matches(fbHeight != 0 ? float(fbWidth) / float(fbHeight) : source) ||
                 (viFbSize.x == fbWidth && viFbSize.y != 0 && W > 0 && H > 0 &&
                  uint64_t(W) * 10 >= uint64_t(fbWidth) * 9 && uint64_t(H) * 2 >= viFbSize.y);
  }
  return fullScreen ? target / source : 1.0f;
}

// Fills the next pooled Framebuffer record and appends one instance per game call taken to the
// shared list. recordFramebuffer later replays the record by its index, so the order of calls here
// decides the indices. The vertex views and pipelines are members that this method overwrites, so
// pairs waiting to be recorded must share one workload and one pipeline set.
void FramebufferRenderer::addFramebuffer(const DrawParams& p) {
  const Workload& w = *p.curWorkload;
  const DrawData& d = w.drawData;
  const FramebufferPair& pair = w.fbPairs[p.fbPairIndex];
  framebufferCount++;
  while (framebuffers.size() < framebufferCount) {
    if (descTrace()) {
      std::fprintf(stderr, "[descpool] FB GROW count=%u vecSize=%d res=%ux%u target=%ux%u\n", framebufferCount,
                   int(framebuffers.size()), uint32_t(float(p.targetWidth) / p.resolutionScale.x),
                   uint32_t(float(p.targetHeight) / p.resolutionScale.y), p.targetWidth, p.targetHeight);
      std::fflush(stderr);
    }
    Framebuffer record;
    facet::RenderBufferDesc desc;
    // FramebufferParams has to fit in this size, because the memcpy below copies it without a
    // check.
    desc.size = 256;
    desc.heapType = facet::RenderHeapType::UPLOAD;
    desc.flags = facet::RenderBufferFlag::CONSTANT;
    record.paramsBuffer = p.worker->device->createBuffer(desc);
    // The two sets differ in the background depth: the read set shows the pair's depth texture,
    // the write set a dummy, since a depth texture cannot be sampled while it is bound for
    // writing.
    record.depthReadSet = std::make_unique<FramebufferDescriptorSet>(p.worker->device);
    record.depthWriteSet = std::make_unique<FramebufferDescriptorSet>(p.worker->device);
    framebuffers.push_back(std::move(record));
  }
  // Taken after the loop, because push_back may move the records and leave an earlier reference
  // dangling.
  Framebuffer& fb = framebuffers[framebufferCount - 1];

  // Framebuffer parameters and set 3.
  FramebufferParams params;
  // Target size divided by scale gives the size in the game's pixels: 1280x960 at scale 4 is
  // 320x240.
  params.resolution = {float(p.targetWidth) / p.resolutionScale.x, float(p.targetHeight) / p.resolutionScale.y};
  params.resolutionScale = p.resolutionScale;
  params.horizontalMisalignment = p.horizontalMisalignment;
  if (void* mapped = fb.paramsBuffer->map(0, nullptr)) {
    std::memcpy(mapped, &params, sizeof(params));
    fb.paramsBuffer->unmap(0, nullptr);
  }
  RenderFramebufferStorage* storage = p.fbStorage;
  RenderTarget* color = storage->colorTarget;
  RenderTarget* depth = storage->depthTarget;
  for (FramebufferDescriptorSet* set : {fb.depthReadSet.get(), fb.depthWriteSet.get()}) {
    set->descriptorSet->setBuffer(set->fbParams, fb.paramsBuffer.get(), sizeof(params), nullptr, nullptr);
    if (color)
      set->descriptorSet->setTexture(set->colorImage, color->getResolvedTexture(),
                                     facet::RenderTextureLayout::SHADER_READ, color->getResolvedTextureView());
    else
      set->descriptorSet->setTexture(set->colorImage, colorDummyTexture.get(), facet::RenderTextureLayout::SHADER_READ,
                                     colorDummyView.get());
  }
  if (depth)
    fb.depthReadSet->descriptorSet->setTexture(fb.depthReadSet->backgroundDepth, depth->texture.get(),
                                               facet::RenderTextureLayout::DEPTH_READ, depth->textureView.get());
  fb.depthWriteSet->descriptorSet->setTexture(fb.depthWriteSet->backgroundDepth, depthDummyTexture.get(),
                                              facet::RenderTextureLayout::DEPTH_READ, depthDummyView.get());

  pipelines = p.pipelines;

  // Vertex inputs: the screen-space outputs and the raw triangle buffers.
  const uint32_t vertexCount = w.vertexCount();
  const uint32_t rawVertexCount = uint32_t(d.triPositions.size() / 4);
  // The transformed and the raw vertex buffers share these strides, so the recorder can switch
  // between them with the same slots.
  inputSlots = {facet::RenderInputSlot{0, 16}, facet::RenderInputSlot{1, 8}, facet::RenderInputSlot{2, 16}};
  const OutputBuffers& out = w.outputBuffers;
  vertexViews = {facet::RenderVertexBufferView{out.screenPosBuffer.buffer.get(), 16 * vertexCount},
                 facet::RenderVertexBufferView{out.screenTcBuffer.buffer.get(), 8 * vertexCount},
                 facet::RenderVertexBufferView{out.screenColBuffer.buffer.get(), 16 * vertexCount}};
  const DrawBuffers& in = w.drawBuffers;
  rawVertexViews = {facet::RenderVertexBufferView{in.triPositionBuffer.defaultBuffer.get(), 16 * rawVertexCount},
                    facet::RenderVertexBufferView{in.triTexcoordBuffer.defaultBuffer.get(), 8 * rawVertexCount},
                    facet::RenderVertexBufferView{in.triColorBuffer.defaultBuffer.get(), 16 * rawVertexCount}};
  faceIndexView = {in.faceIndexBuffer.defaultBuffer.get(), uint32_t(d.faceIndices.size() * 4),
                   facet::RenderFormat::R32_UINT};
  testZIndexView = {out.testZIndexBuffer.buffer.get(), uint32_t(w.testZIndexCount * 4), facet::RenderFormat::R32_UINT};
  testZIndexBuffer = out.testZIndexBuffer.buffer.get();

  fb.rasterScenes.clear();
  fb.sceneOrder.clear();
  fb.fbStorage = storage;

  const float u = pairAspectScale(pair.scissorRect, p.fbWidth, p.fbHeight, w.fbSize, p.aspectRatioSource,
                                  p.aspectRatioTarget);
  const float P = 1.0f / u;
  const float K = p.extAspectWeight;
  const float2 s = p.resolutionScale;
  // J is the target's width, G the width the framebuffer would have at the vertical scale, and E
  // the margin this leaves on either side. With fbWidth 320 and s {6, 4}, J is 1920, G 1280 and E
  // 320.
  const float J = s.x * float(p.fbWidth), G = s.y * float(p.fbWidth), B = float(p.targetHeight);
  const float E = (J - G) / 2;
  fb.viewport = {0.0f, 0.0f, J, B, 0.0f, 1.0f};
  // Clip space spans 2 units over J pixels, so 1 / J moves the picture half a pixel right, and -1
  // / B half a pixel down.
  const float2 defaultScale = {1.0f, 1.0f}, defaultOffset = {1.0f / J, -1.0f / B};
  const float misalignment = p.horizontalMisalignment;
  const FixedRect& pairScissor = pair.scissorRect;
  auto reachesPairSides = [&](const FixedRect& r) {
    return !r.isNull() && r.ulx <= pairScissor.ulx && r.lrx >= pairScissor.lrx;
  };

  RasterScene scene;
  uint32_t processed = 0;
  // The open test-Z instance and the test-Z output written so far in this pair.
  bool testZOpen = false;
  // An index rather than a pointer, because the instances vector may reallocate as it grows.
  uint32_t testZInstance = 0, testZOutput = 0;
  for (uint32_t pi = 0; pi < pair.projectionCount && processed < p.maxGameCall; pi++) {
    const Projection& proj = pair.projections[pi];
    // Calls of such a projection get no instance and do not count towards maxGameCall.
    if (proj.scissorRect.isNull()) continue;
    float2 screenScale = defaultScale, screenOffset = defaultOffset;
    float t = P;
    facet::RenderViewport projViewport = fb.viewport;
    const bool viewportProjection = proj.usesViewport();
    if (viewportProjection) {
      const uint32_t vi = proj.transformsIndex;
      const interop::RSPViewport vp = vi < d.viewports.size() ? d.viewports[vi] : interop::RSPViewport{};
      // An edge is translate minus ratio times scale, times 4 for quarter pixels. With these
      // default ratios, translate 160 and scale 160 give 0 and 320, stored as 0 and 1280.
      int16_t r[4] = {1, 1, -1, -1};
      if (4 * size_t(vi) + 3 < d.clipRatios.size()) std::copy_n(&d.clipRatios[4 * size_t(vi)], 4, r);
      const uint16_t origin = vi < d.viewportOrigins.size() ? d.viewportOrigins[vi] : kNoOrigin;
      int32_t l = int32_t(std::lroundf((vp.translate.x - r[0] * vp.scale.x) * 4));
      int32_t tp = int32_t(std::lroundf((vp.translate.y - r[1] * vp.scale.y) * 4));
      int32_t rt = int32_t(std::lroundf((vp.translate.x - r[2] * vp.scale.x) * 4));
      int32_t bt = int32_t(std::lroundf((vp.translate.y - r[3] * vp.scale.y) * 4));
      const FixedRect clip(std::min(l, rt), std::min(tp, bt), std::max(l, rt), std::max(tp, bt));
      const FixedRect inter = clip.intersection(proj.scissorRect);
      const bool fullWidth = !inter.isEmpty() && inter.ulx <= pairScissor.ulx && inter.lrx >= pairScissor.lrx;
      uint16_t viewportOrigin = kNoOrigin;
      // An unanchored view across the whole pair keeps the full target width if it is wider than
      // tall, or if its transform group has setting 10 at 2. Otherwise x shrinks by G / J, 1280 /
      // 1920 = 0.667 in the example above, which keeps the picture's proportions.
      if (origin >= kNoOrigin && fullWidth) {
        const bool wider = inter.width(true, true) > inter.height(true, true);
        const uint32_t group = vi < d.projTransformGroupIndices.size() ? d.projTransformGroupIndices[vi] : 0;
        const bool always = group < d.transformGroups.size() && d.transformGroups[group].settings[10] == 2;
        if (wider || always) {
          t = 1.0f;
        } else {
          t = P;
          screenScale.x = G / J;
        }
      } else {
        t = P;
        screenScale.x = G / J;
        if (origin < kNoOrigin) {
          viewportOrigin = origin;
          // In pixels the shift comes to K * E * (origin / 512 - 1), then half the target's width
          // takes it to clip space. With K 1, E 320 and J 1920, origin 0 gives -0.333, 512 gives 0
          // and 1024 gives 0.333, plus the half pixel.
          screenOffset.x = (float(origin) * E / 512 * K + (1 - K) * E - E) / (J / 2) + 1 / J;
        }
      }
      // This area does not become the raster viewport, which stays fb.viewport. It narrows the
      // scissors of the projection's draws further down, in place of the clipping a smaller
      // viewport would do.
      projViewport = convertViewportRect(clip, s, p.fbWidth, t, K, 0.0f, viewportOrigin, viewportOrigin);
    }

    for (uint32_t ci = 0; ci < proj.gameCallCount && processed < p.maxGameCall; ci++, processed++) {
      const GameCall& call = proj.gameCalls[ci];
      const DrawCall& c = call.callDesc;
      // Calls that draw nothing are entered too, just as they get an instance below. Both lists
      // must grow in step, because the recorder passes the instance index to the shaders as the
      // render index.
      renderIndices.push_back({c.callIndex, call.rspFaceStart, c.tileIndex, c.tileCount, 0});
      InstanceDrawCall inst;
      // A rectangle in fill mode fills with the fill colour: a clear of its area.
      const bool fill = proj.type == Projection::Type::Rectangle && ((c.otherModeH >> 20) & 3) == 3;
      if (fill) {
        inst.type = InstanceDrawCall::Type::Clear;
        // The fill colour holds one 32-bit pixel or two 16-bit ones, and the upper one is used in
        // the 16-bit cases. Without a colour target the value is decoded as depth.
        if (!color)
          inst.clearValue = float4(ColorConverter::D16::toF(uint16_t(c.fillColor >> 16)));
        else if (pair.colorImage.siz == 3)
          inst.clearValue = ColorConverter::RGBA32::toRGBAF(c.fillColor);
        else
          inst.clearValue = ColorConverter::RGBA16::toRGBCVGF(uint16_t(c.fillColor >> 16), shaderLibrary->usesHDR);
        // A fill from side to side keeps its full width; a narrower one is squeezed by P like the
        // content around it. The scissor below takes the same factor so that both stay aligned.
        const bool whole = reachesPairSides(c.rect);
        facet::RenderRect r = convertFixedRect(c.rect, s, p.fbWidth, whole ? 1.0f : P, K,
                                               whole ? 0 : int32_t(misalignment), c.rectLeftOrigin, c.rectRightOrigin);
        // The RDP fills only inside the scissor, and a clear may not leave the target.
        const facet::RenderRect sc = convertFixedRect(c.scissorRect, s, p.fbWidth, whole ? 1.0f : P, K,
                                                      whole ? 0 : int32_t(misalignment), c.scissorLeftOrigin,
                                                      c.scissorRightOrigin);
        // A null scissor converts to a zero rectangle, which would empty the clear, so it must not
        // take part.
        if (!c.scissorRect.isNull()) {
          r.left = std::max(r.left, sc.left), r.top = std::max(r.top, sc.top);
          r.right = std::min(r.right, sc.right), r.bottom = std::min(r.bottom, sc.bottom);
        }
        RenderTarget* target = color ? color : depth;
        r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
        r.right = std::min(r.right, int32_t(target->width)), r.bottom = std::min(r.bottom, int32_t(target->height));
        // An area clipped away becomes None, so no empty or inverted rectangle reaches the clear
        // command.
        if (r.right <= r.left || r.bottom <= r.top) inst.type = InstanceDrawCall::Type::None;
        inst.clearRect = r;
      } else if (c.vertexTestZMode == 1) {
        inst.type = InstanceDrawCall::Type::VertexTestZ;
        // The source indices start one triangle past this call's own face start. The index count
        // begins at 0 and grows with the draws that follow until a mode 2 call closes the test.
        inst.testZ = {s, c.vertexTestZIndex, call.rspFaceStart + 3, testZOutput, 0};
        testZOpen = true;
        testZInstance = uint32_t(instances.size());
      } else if (c.vertexTestZMode == 2) {
        inst.type = InstanceDrawCall::Type::None;
        testZOpen = false;
      } else {
        inst.shaderDesc = call.shaderDesc;
        // The ubershader pipeline stands in whenever the lookup is turned off or returns null.
        const facet::RenderPipeline* specialized = nullptr;
        if (!p.ubershadersOnly && p.pipelines->specialized) specialized = p.pipelines->specialized(call.shaderDesc);
        inst.pipeline = specialized ? specialized : p.pipelines->uberFor(c.otherModeL, c.otherModeH);
        inst.flags = testZOpen ? 1 : 0;
        inst.triangleCount = c.triangleCount;
        inst.screenScale = screenScale;
        inst.screenOffset = screenOffset;
        float callT = t;
        float callMisalignment = 0.0f;
        switch (proj.type) {
          case Projection::Type::Perspective:
          case Projection::Type::Orthographic:
            inst.type = InstanceDrawCall::Type::IndexedTriangles;
            inst.vertexStart = testZOpen ? testZOutput : call.rspFaceStart;
            break;
          case Projection::Type::Rectangle: {
            inst.type = InstanceDrawCall::Type::Rectangle;
            inst.vertexStart = call.rdpFaceStart;
            bool fromFramebuffer = false;
            for (uint32_t k = 0; k < c.tileCount && size_t(c.tileIndex) + k < d.drawCallTiles.size(); k++)
              fromFramebuffer = fromFramebuffer || d.drawCallTiles[c.tileIndex + k].tileCopyUsed;
            // Rectangles that sample a tile copy, and unanchored ones reaching both sides of the
            // pair, keep the full width. A rectAspect of 1 or 2 then overrides this guess either
            // way.
            bool stretched = fromFramebuffer || (c.rectLeftOrigin >= kNoOrigin && c.rectRightOrigin >= kNoOrigin &&
                                                 reachesPairSides(c.rect));
            if (c.rectAspect == 1) stretched = true;
            if (c.rectAspect == 2) stretched = false;
            callT = stretched ? 1.0f : P;
            callMisalignment = stretched ? 0.0f : misalignment;
            const facet::RenderViewport v = convertViewportRect(c.rect, s, p.fbWidth, callT, K, callMisalignment,
                                                                c.rectLeftOrigin, c.rectRightOrigin);
            // Scale is the rectangle's share of the viewport and offset is its centre in clip
            // space. With J 1920, a rectangle at x 0 and 960 wide gets scale 0.5 and offset (480 -
            // 960) / 960 = -0.5, plus the half pixel.
            inst.screenScale = {v.width / fb.viewport.width, v.height / fb.viewport.height};
            inst.screenOffset = {(v.x + v.width / 2 - J / 2) / (J / 2) + 1 / J,
                                 -1 / B + (B / 2 - (v.y + v.height / 2)) / (B / 2)};
            if (p.postBlendNoise) {
              // Noise applies to draws whose RGB dither mode is noise and that neither compare nor
              // update depth. The recorder looks at flag 4 only when flag 2 is set.
              const bool noise = ((c.otherModeH >> 6) & 3) == 2 && !(c.otherModeL & 0x30);
              if (noise) inst.flags |= 2;
              if (p.postBlendNoiseNegative) inst.flags |= 4;
            }
            break;
          }
          case Projection::Type::Triangle:
          default:
            inst.type = InstanceDrawCall::Type::RawTriangles;
            inst.vertexStart = call.rdpFaceStart;
            callT = P;
            break;
        }
        if (c.scissorAspect == 1) callT = 1.0f, callMisalignment = 0.0f;
        else if (c.scissorAspect == 2) callT = P, callMisalignment = misalignment;
        inst.scissor = convertFixedRect(c.scissorRect, s, p.fbWidth, callT, K, int32_t(callMisalignment),
                                        c.scissorLeftOrigin, c.scissorRightOrigin);
        if (viewportProjection) {
          inst.scissor.left = std::max(inst.scissor.left, int32_t(std::floor(projViewport.x)));
          inst.scissor.top = std::max(inst.scissor.top, int32_t(std::floor(projViewport.y)));
          inst.scissor.right =
              std::min(inst.scissor.right, int32_t(std::ceil(projViewport.x + projViewport.width)));
          inst.scissor.bottom =
              std::min(inst.scissor.bottom, int32_t(std::ceil(projViewport.y + projViewport.height)));
          if (testZOpen) {
            // The open test must cover the indices of this draw, and the next draw starts where
            // this one ends: draws of 10 and 4 triangles start at 0 and 30, and the count reaches
            // 42.
            instances[testZInstance].testZ.indexCount += 3 * c.triangleCount;
            testZOutput += 3 * c.triangleCount;
          }
        }
      }
      scene.push_back(uint32_t(instances.size()));
      instances.push_back(inst);
    }
  }
  if (!scene.empty()) {
    fb.sceneOrder.push_back({uint32_t(fb.rasterScenes.size()), false});
    fb.rasterScenes.push_back(std::move(scene));
  }
}

}  // namespace Tessel
