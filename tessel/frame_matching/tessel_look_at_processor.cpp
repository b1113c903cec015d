/*
 * Moves the look-at vectors of each mapped workload to a point between the previous and the
 * current game frame. process copies the current records and steps the matched ones back along the
 * deltas that scene matching stored; collectUploads then queues the copies, so process has to run
 * first. Without a previous frame neither does anything.
 */
#include "tessel_frame_processor.h"

namespace Tessel {

void LookAtProcessor::process(const FrameProcessParams& params) {
  if (!params.previousFrame) return;
  for (uint32_t w : params.currentFrame->workloadList) {
    const GameFrameMap::WorkloadMap* M = mappedWorkload(params, w);
    if (!M) continue;
    DrawData& d = params.workloads[w].drawData;
    d.drawnLookAts = d.lookAts;
    const size_t n = std::min(d.drawnLookAts.size(), M->lookAtMaps.size());
    const float back = 1.0f - params.weight;
    for (size_t i = 0; i < n; ++i) {
      const GameFrameMap::LookAtMap& L = M->lookAtMaps[i];
      if (!L.matched) continue;
      // Weight 1 leaves the new vector, weight 0 gives the previous one, and 0.25 takes off three
      // quarters of the delta.
      d.drawnLookAts[i].x = d.drawnLookAts[i].x - L.deltaX.xyz() * back;
      d.drawnLookAts[i].y = d.drawnLookAts[i].y - L.deltaY.xyz() * back;
    }
  }
}

void LookAtProcessor::collectUploads(const FrameProcessParams& params,
                                     std::vector<BufferUploader::Upload>& uploads) {
  if (!params.previousFrame) return;
  for (uint32_t w : params.currentFrame->workloadList) {
    if (!mappedWorkload(params, w)) continue;
    Workload& workload = params.workloads[w];
    addUpload(uploads, workload.drawData.drawnLookAts.data(), workload.drawData.drawnLookAts.size(),
              sizeof(interop::RSPLookAt), workload.drawBuffers.lookAtBuffer);
  }
}

}  // namespace Tessel
