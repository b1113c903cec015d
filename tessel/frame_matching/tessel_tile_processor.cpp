/*
 * Blends the matched tiles of each mapped workload from their start towards the current rectangle,
 * then queues the result for rdpTileBuffer. process has to run before collectUploads, which passes
 * on the data of drawnRdpTiles. Without a previous frame both do nothing.
 */
#include "tessel_frame_processor.h"

namespace Tessel {

void TileProcessor::process(const FrameProcessParams& params) {
  if (!params.previousFrame) return;
  for (uint32_t w : params.currentFrame->workloadList) {
    const GameFrameMap::WorkloadMap* M = mappedWorkload(params, w);
    if (!M) continue;
    DrawData& d = params.workloads[w].drawData;
    // The full copy lets unmatched tiles, and tiles past the end of tileMaps, keep their current
    // rectangle.
    d.drawnRdpTiles = d.rdpTiles;
    const size_t n = std::min(d.drawnRdpTiles.size(), M->tileMaps.size());
    for (size_t i = 0; i < n; ++i) {
      const GameFrameMap::TileMap& T = M->tileMaps[i];
      if (!T.matched) continue;
      interop::RDPTile& t = d.drawnRdpTiles[i];
      float* coords[4] = {&t.uls, &t.ult, &t.lrs, &t.lrt};
      // Weight 0 gives start and 1 the current value: from -16 to 0 at 0.5 gives -8.
      for (int k = 0; k < 4; ++k) *coords[k] = T.start[k] + (*coords[k] - T.start[k]) * params.weight;
    }
  }
}

void TileProcessor::collectUploads(const FrameProcessParams& params, std::vector<BufferUploader::Upload>& uploads) {
  if (!params.previousFrame) return;
  for (uint32_t w : params.currentFrame->workloadList) {
    if (!mappedWorkload(params, w)) continue;
    Workload& workload = params.workloads[w];
    addUpload(uploads, workload.drawData.drawnRdpTiles.data(), workload.drawData.drawnRdpTiles.size(),
              sizeof(interop::RDPTile), workload.drawBuffers.rdpTileBuffer);
  }
}

}  // namespace Tessel
