/*
 * Shared base of the processors: upload asks the derived class for its arrays and submits them
 * together, so process has to have filled those arrays first.
 */
#include "tessel_frame_processor.h"

namespace Tessel {

void FrameProcessor::setup(RenderWorker* worker) {
  // The old uploader is destroyed before its replacement is built, so two never exist at once.
  uploader_.reset();
  uploader_ = std::make_unique<BufferUploader>(worker->device);
}

void FrameProcessor::upload(const FrameProcessParams& params) {
  requests_.clear();
  collectUploads(params, requests_);
  if (requests_.empty() || !uploader_) return;
  uploader_->submit(params.worker, requests_);
}

const GameFrameMap::WorkloadMap* FrameProcessor::mappedWorkload(const FrameProcessParams& params, uint32_t w) {
  if (!params.previousFrame || !params.currentFrame || w >= params.currentFrame->workloadMaps.size()) return nullptr;
  const GameFrameMap::WorkloadMap& map = params.currentFrame->workloadMaps[w];
  // Null tells the caller there is no usable previous workload.
  return map.mapped && map.prevWorkloadIndex < params.workloads.size() ? &map : nullptr;
}

void FrameProcessor::addUpload(std::vector<BufferUploader::Upload>& uploads, const void* data, size_t count,
                               uint64_t stride, BufferPair& target) {
  uploads.push_back({data, 0, count, stride, 4, {}, &target});
}

}  // namespace Tessel
