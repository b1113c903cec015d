/*
 * Computes the cameras that a picture between two game frames is drawn with. process first fills
 * the drawn and previous matrix arrays of each workload with the game's own matrices, then
 * replaces the entries that the frame's scenes use with blended and, where called for, widened
 * ones. The previous arrays hold the same camera at previousWeight. collectUploads queues only the
 * drawn view-projection products and has to follow process.
 */
#include <cmath>

#include "tessel_frame_processor.h"

namespace Tessel {

namespace {

constexpr uint16_t kNoViewportOrigin = 2048;

// With row vectors the first column yields clip x, so this scales the picture horizontally and
// leaves y, z and w alone.
void scaleFirstColumn(float4x4& m, float e) {
  for (int r = 0; r < 4; ++r) m[r][0] *= e;
}

// How much to widen a projection for the configured aspect ratio. Left to
// itself, only a camera whose viewport spans the picture to its right edge
// and has no screen-edge alignment of its own is widened.
float aspectMultiplier(const Workload& w, uint32_t h, const Projection& p, const FramebufferPair& pair,
                       float aspectScale) {
  const uint8_t mode = groupSetting(viewProjGroup(w, h), GroupSetting::Aspect);
  // Mode 2 skips the viewport tests below; an aspectScale of 1.25 gives a factor of 0.8.
  if (mode == 2) return 1.0f / aspectScale;
  if (mode != 0) return 1.0f;
  const DrawData& d = w.drawData;
  if (h >= d.viewports.size() || size_t(h) * 4 + 3 >= d.clipRatios.size()) return 1.0f;
  const interop::RSPViewport& v = d.viewports[h];
  const int16_t* c = &d.clipRatios[size_t(h) * 4];
  // Each edge is the translation minus clip ratio times scale, in quarter units: translation 160,
  // scale 160 and ratio 1 give 0, ratio -1 gives 1280. The min and max below make the order of the
  // two edges irrelevant.
  const int32_t x0 = int32_t(lroundf((v.translate.x - c[0] * v.scale.x) * 4.0f));
  const int32_t y0 = int32_t(lroundf((v.translate.y - c[1] * v.scale.y) * 4.0f));
  const int32_t x1 = int32_t(lroundf((v.translate.x - c[2] * v.scale.x) * 4.0f));
  const int32_t y1 = int32_t(lroundf((v.translate.y - c[3] * v.scale.y) * 4.0f));
  const FixedRect viewport(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
  const FixedRect r = viewport.intersection(p.scissorRect);
  if (r.isEmpty()) return 1.0f;
  if (pair.scissorRect.ulx < r.ulx) return 1.0f;
  const uint16_t origin = h < d.viewportOrigins.size() ? d.viewportOrigins[h] : kNoViewportOrigin;
  // The visible part must also be strictly wider than it is tall, so a square view that touches
  // the right edge keeps its shape.
  if (origin == kNoViewportOrigin && r.lrx >= pair.scissorRect.lrx && r.lry - r.uly < r.lrx - r.ulx)
    return 1.0f / aspectScale;
  return 1.0f;
}

}  // namespace

void ProjectionProcessor::process(const FrameProcessParams& params) {
  const GameFrame& frame = *params.currentFrame;
  for (uint32_t w : frame.workloadList) {
    if (w >= params.workloads.size()) continue;
    DrawData& d = params.workloads[w].drawData;
    d.drawnViewTransforms = d.viewTransforms;
    d.drawnProjTransforms = d.projTransforms;
    d.drawnViewProjTransforms = d.viewProjTransforms;
    d.prevViewTransforms = d.viewTransforms;
    d.prevProjTransforms = d.projTransforms;
    d.prevViewProjTransforms = d.viewProjTransforms;
  }
  for (const std::vector<GameScene>* scenes : {&frame.perspectiveScenes, &frame.orthographicScenes})
    for (const GameScene& scene : *scenes)
      for (const GameIndices::Projection& p : scene.projections) processProjection(params, p);
}

void ProjectionProcessor::processProjection(const FrameProcessParams& params, const GameIndices::Projection& index) {
  Workload& w = params.workloads[index.workloadIndex];
  const FramebufferPair& pair = w.fbPairs[index.fbPairIndex];
  const Projection& p = pair.projections[index.projectionIndex];
  // A projection that is skipped here or below keeps the plain copies that process made, so its
  // entries still hold usable matrices.
  if (p.scissorRect.isNull()) return;
  DrawData& d = w.drawData;
  const uint32_t h = p.transformsIndex;
  if (h >= d.viewTransforms.size() || h >= d.projTransforms.size() || h >= d.viewProjTransforms.size()) return;

  const GameFrameMap::ViewProjectionMap* V = nullptr;
  const float4x4* prevView = nullptr;
  const float4x4* prevProj = nullptr;
  if (const GameFrameMap::WorkloadMap* M = mappedWorkload(params, index.workloadIndex)) {
    if (h < M->viewProjectionMaps.size() && M->viewProjectionMaps[h].matched) {
      V = &M->viewProjectionMaps[h];
      const DrawData& pd = params.workloads[M->prevWorkloadIndex].drawData;
      // If the previous index is out of range, prevView stays null and the camera is drawn at its
      // current pose.
      if (V->prevIndex < pd.viewTransforms.size() && V->prevIndex < pd.projTransforms.size()) {
        prevView = &pd.viewTransforms[V->prevIndex];
        prevProj = &pd.projTransforms[V->prevIndex];
      }
    }
  }
  const float e = aspectMultiplier(w, h, p, pair, params.aspectScale);

  // Starts from the game's matrices, not the drawn ones, so that two projections sharing an entry
  // do not apply the widening twice.
  float4x4 view = d.viewTransforms[h];
  float4x4 proj = d.projTransforms[h];
  scaleFirstColumn(proj, e);
  float4x4 previousView = view, previousProj = proj;
  if (prevView) {
    const RigidBody& body = V->rigidBody;
    const float4x4 current = view;
    view = body.lerp(params.weight, *prevView, current, true);
    previousView = body.lerp(params.previousWeight, *prevView, current, true);
    if (body.interpolateLinear || body.interpolateAngular) {
      float4x4 from = *prevProj;
      // Both ends of the blend get the same factor; otherwise the width of the picture would
      // change with the weight.
      scaleFirstColumn(from, e);
      const float4x4 to = proj;
      proj = lerpMatrix(from, to, params.weight);
      previousProj = lerpMatrix(from, to, params.previousWeight);
    } else {
      previousProj = proj;
    }
  }
  d.drawnViewTransforms[h] = view;
  d.drawnProjTransforms[h] = proj;
  // The product is formed from the blended parts, so it agrees with the view and projection stored
  // beside it.
  d.drawnViewProjTransforms[h] = mul(view, proj);
  d.prevViewTransforms[h] = previousView;
  d.prevProjTransforms[h] = previousProj;
  d.prevViewProjTransforms[h] = mul(previousView, previousProj);
}

void ProjectionProcessor::collectUploads(const FrameProcessParams& params,
                                         std::vector<BufferUploader::Upload>& uploads) {
  for (uint32_t w : params.currentFrame->workloadList) {
    if (w >= params.workloads.size()) continue;
    Workload& workload = params.workloads[w];
    // Queued even without a previous frame, since the widening applies then too.
    addUpload(uploads, workload.drawData.drawnViewProjTransforms.data(),
              workload.drawData.drawnViewProjTransforms.size(), sizeof(float4x4),
              workload.drawBuffers.viewProjTransformBuffer);
  }
}

}  // namespace Tessel
