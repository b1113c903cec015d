// What the per-frame processors share: the parameters of one presented
// frame and the uploader each processor owns. The processors turn the
// matching results of a game frame into the matrices, tiles and look-ats of
// one presented frame on the CPU, then upload them into the workloads' GPU
// buffers.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "tessel_buffer_uploader.h"
#include "tessel_game_frame.h"
#include "tessel_render_worker.h"
#include "tessel_workload.h"

namespace Tessel {

struct FrameProcessParams {
  RenderWorker* worker = nullptr;
  std::span<Workload> workloads;
  const GameFrame* currentFrame = nullptr;
  // The frame the current one was matched against; absent on the first.
  const GameFrame* previousFrame = nullptr;
  // 0 shows the previous game frame, 1 the current one.
  float weight = 1.0f;
  // The weight of the presented frame before this one.
  float previousWeight = 1.0f;
  // Projection processor only: how much the configured aspect ratio widens
  // the picture (1 = not at all).
  float aspectScale = 1.0f;
};

class FrameProcessor {
 public:
  using ProcessParams = FrameProcessParams;
  virtual ~FrameProcessor() = default;
  // Creates the uploader for the worker's device, replacing any earlier one.
  void setup(RenderWorker* worker);
  // Computes the presented frame's arrays in the workloads' draw data.
  virtual void process(const FrameProcessParams& params) = 0;
  // Uploads the computed arrays; nothing is submitted when there is nothing
  // to upload or no uploader was set up.
  void upload(const FrameProcessParams& params);
  BufferUploader* uploader() const { return uploader_.get(); }

 protected:
  // Appends this processor's uploads for the frame.
  virtual void collectUploads(const FrameProcessParams& params, std::vector<BufferUploader::Upload>& uploads) = 0;
  // The map of a workload when the frame was matched against a previous one.
  static const GameFrameMap::WorkloadMap* mappedWorkload(const FrameProcessParams& params, uint32_t workload);
  static void addUpload(std::vector<BufferUploader::Upload>& uploads, const void* data, size_t count,
                        uint64_t stride, BufferPair& target);

 private:
  std::unique_ptr<BufferUploader> uploader_;
  std::vector<BufferUploader::Upload> requests_;
};

// View, projection and view-projection matrices, with aspect correction.
class ProjectionProcessor : public FrameProcessor {
 public:
  void process(const FrameProcessParams& params) override;

 protected:
  void collectUploads(const FrameProcessParams& params, std::vector<BufferUploader::Upload>& uploads) override;

 private:
  void processProjection(const FrameProcessParams& params, const GameIndices::Projection& index);
};

// World transforms, the previous presented frame's and their inverses.
class TransformProcessor : public FrameProcessor {
 public:
  void process(const FrameProcessParams& params) override;

 protected:
  void collectUploads(const FrameProcessParams& params, std::vector<BufferUploader::Upload>& uploads) override;
};

// The RDP tiles' coordinates, for scrolling textures.
class TileProcessor : public FrameProcessor {
 public:
  void process(const FrameProcessParams& params) override;

 protected:
  void collectUploads(const FrameProcessParams& params, std::vector<BufferUploader::Upload>& uploads) override;
};

// The look-at vectors of texture generation.
class LookAtProcessor : public FrameProcessor {
 public:
  void process(const FrameProcessParams& params) override;

 protected:
  void collectUploads(const FrameProcessParams& params, std::vector<BufferUploader::Upload>& uploads) override;
};

}  // namespace Tessel
