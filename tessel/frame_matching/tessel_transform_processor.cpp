/*
 * Builds three parallel lists per workload, the world transforms blended at weight, those blended
 * at previousWeight and the inverses of the first, and queues each for its own buffer. process
 * fills what collectUploads reads, so it runs first. A workload without a mapping still gets full
 * lists, made from its current transforms.
 */
#include "tessel_frame_processor.h"

namespace Tessel {

void TransformProcessor::process(const FrameProcessParams& params) {
  for (uint32_t w : params.currentFrame->workloadList) {
    if (w >= params.workloads.size()) continue;
    DrawData& d = params.workloads[w].drawData;
    // The loop below appends, so a second run without clearing would double the lists.
    d.drawnWorldTransforms.clear();
    d.prevWorldTransforms.clear();
    d.invTWorldTransforms.clear();
    const GameFrameMap::WorkloadMap* M = mappedWorkload(params, w);
    const DrawData* pd = M ? &params.workloads[M->prevWorkloadIndex].drawData : nullptr;
    for (uint32_t i = 0; i < d.worldTransforms.size(); ++i) {
      const float4x4& cur = d.worldTransforms[i];
      // These defaults stand when there is no match or the previous index is out of range.
      float4x4 interpolated = cur, previous = cur;
      if (M && i < M->transformMaps.size() && M->transformMaps[i].matched &&
          M->transformMaps[i].prevIndex < pd->worldTransforms.size()) {
        const GameFrameMap::TransformMap& T = M->transformMaps[i];
        const float4x4& prev = pd->worldTransforms[T.prevIndex];
        // Both blends use the same two matrices and differ by weight alone.
        previous = T.rigidBody.lerp(params.previousWeight, prev, cur, true);
        interpolated = T.rigidBody.lerp(params.weight, prev, cur, true);
      }
      d.drawnWorldTransforms.push_back(interpolated);
      d.prevWorldTransforms.push_back(previous);
      // Inverts the blended matrix, not cur, to agree with what is drawn.
      d.invTWorldTransforms.push_back(inverse(interpolated));
    }
  }
}

void TransformProcessor::collectUploads(const FrameProcessParams& params,
                                        std::vector<BufferUploader::Upload>& uploads) {
  for (uint32_t w : params.currentFrame->workloadList) {
    if (w >= params.workloads.size()) continue;
    Workload& workload = params.workloads[w];
    DrawData& d = workload.drawData;
    DrawBuffers& b = workload.drawBuffers;
    addUpload(uploads, d.drawnWorldTransforms.data(), d.drawnWorldTransforms.size(), sizeof(float4x4),
              b.worldTransformBuffer);
    addUpload(uploads, d.prevWorldTransforms.data(), d.prevWorldTransforms.size(), sizeof(float4x4),
              b.prevWorldTransformBuffer);
    addUpload(uploads, d.invTWorldTransforms.data(), d.invTWorldTransforms.size(), sizeof(float4x4),
              b.invTWorldTransformBuffer);
  }
}

}  // namespace Tessel
