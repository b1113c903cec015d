// Where the renderer state's frames leave it: full sync seals the workload
// being filled and hands it to the workload queue; the screen update turns a
// vertical retrace into a present for the present queue. Both run on the
// display-list thread under the state's mutex (recursive: a full sync may
// present early, which takes it again).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_set>

#include "tessel_framebuffer_operations.h"
#include "tessel_framebuffer_ram_upload.h"
#include "tessel_present_queue.h"
#include "tessel_raster_shader_cache.h"
#include "tessel_render_params.h"
#include "tessel_texture_manager.h"
#include "tessel_render_to_ram.h"
#include "tessel_shared_queue_resources.h"
#include "tessel_state.h"
#include "tessel_vi.h"
#include "tessel_workload_queue.h"

namespace Tessel {

class FrameSealing {
 public:
  FrameSealing(State* state, WorkloadQueue* workloadQueue, PresentQueue* presentQueue,
               SharedQueueResources* sharedResources);
  // Uninstalls the full sync it installed.
  ~FrameSealing();
  FrameSealing(const FrameSealing&) = delete;
  FrameSealing& operator=(const FrameSealing&) = delete;

  // Where a sealed workload's draw data is uploaded from: the framebuffer
  // graphics worker and the draw-data uploader.
  void setUploads(RenderWorker* worker, BufferUploader* uploader) {
    uploadWorker_ = worker;
    drawDataUploader_ = uploader;
  }
  // Where a sealed workload's transforms are uploaded from (may stay unset).
  void setTransformUploader(BufferUploader* uploader) { transformUploader_ = uploader; }
  // The synchronous render-to-RAM path (may stay unset: frames then always
  // go to the workload thread alone).
  // Render-to-RAM for the frames the game reads back; its GPU side also
  // uploads what the game's CPU writes into the framebuffers it wrote back.
  void setRenderToRAM(RenderToRAM* renderToRAM);
  const TextureManager& textureManager() const { return textureManager_; }
  // The texture cache the frames' textures are uploaded to (may stay unset).
  void setTextureCache(TextureCache* cache) { textureCache_ = cache; }
  // Where a frame's draws get their shaders: `cache` gives the raster shader
  // cache ready for submissions (null: none), `waitForPipelines` returns once
  // the frames can be drawn with the ubershader. A frame that only fills and
  // clears asks for neither. Unset: frames draw only fills and clears.
  void setRasterShaders(std::function<RasterShaderCache*()> cache, std::function<void()> waitForPipelines) {
    shaderCache_ = std::move(cache);
    waitForPipelines_ = std::move(waitForPipelines);
  }
  // What a framebuffer the game's CPU wrote is uploaded with before it is
  // shown: the shader library, the state's own render targets (those of
  // render-to-RAM), which receive the change as well, and the GPU side of the
  // state's framebuffers render-to-RAM shares. Unset: the screen update
  // uploads nothing and such an image shows once the game draws it.
  void setScreenUploads(const ShaderLibrary* shaderLibrary, RenderTargetManager* stateTargets,
                        FramebufferOperations* stateOperations);
  // Whether the render targets use the high-dynamic-range format (a render
  // flag of every call).
  void setUsesHDR(bool hdr) { usesHDR_ = hdr; }
  // Frames rendered synchronously for the game's read-backs so far.
  uint64_t synchronousFrames() const { return synchronousFrames_; }
  // Framebuffers the game's CPU changed that retraces uploaded so far.
  uint64_t cpuWrittenUploads() const { return cpuWrittenUploads_; }
  // Seals the open workload, hands it on and opens the next one.
  void fullSync();
  // One retrace (early: a finished frame shown before the retrace).
  void updateScreen(const VI& vi, bool early);

  // Whether the render threads draw the picture wider than the console's
  // (their resolution scale is wider than tall).
  bool pictureWidened() const;
  uint64_t workloadCounter() const { return workloadCounter_; }
  uint64_t presentCounter() const { return presentCounter_; }

 private:
  static void installedFullSync(State* state);
  static bool installedPictureWidened(const State* state);

  State* state_;
  WorkloadQueue* workloadQueue_;
  PresentQueue* presentQueue_;
  SharedQueueResources* shared_;
  RenderWorker* uploadWorker_ = nullptr;
  BufferUploader* drawDataUploader_ = nullptr;
  BufferUploader* transformUploader_ = nullptr;
  RenderToRAM* renderToRAM_ = nullptr;
  bool usesHDR_ = false;
  TextureCache* textureCache_ = nullptr;
  TextureManager textureManager_;
  // What the texture manager reads of the RDP, kept from frame to frame: the
  // dump folder is found once per process and stays with it.
  TextureManagerState textureState_;
  std::vector<uint64_t> evicted_;

  // Queues the specialised shader of every call that is not a fill; true when
  // there was one (the frame then draws with raster pipelines).
  bool submitShaders(const Workload& w);
  std::function<RasterShaderCache*()> shaderCache_;
  std::function<void()> waitForPipelines_;

  // Replays each pair's TMEM loads and queues the textures its calls sample.
  void uploadPairTextures(Workload& w, uint64_t loadCursor, uint64_t tileCursor);
  // The tile copy id a reinterpreting tile samples: one reinterpretation per
  // distinct key and frame, added to the pair's start operations.
  uint64_t reinterpretTileCopy(FramebufferPair& pair, const DrawCallTile& tile, const DrawCall& call,
                               TextureManagerState& textures, uint64_t frame);
  // The debugger's pause: the last workload and present are shown again;
  // true while the screen update has nothing more to do.
  bool repeatWhilePaused();
  // The framebuffer shown at `address`, when the game's CPU changed its RAM,
  // into `p`'s operations; true when a RAM write was made.
  bool uploadCPUWrittenFramebuffer(Present& p, uint32_t address, uint2 size, uint32_t siz);
  // Uploads the image's RAM as its native copy, with no operation, and
  // takes its hash.
  void takeRAMBaseline(Framebuffer& fb, uint64_t hash);
  const ShaderLibrary* shaderLibrary_ = nullptr;
  RenderTargetManager* stateTargets_ = nullptr;
  // The GPU side of the state's framebuffers, for the RAM writes.
  FramebufferOperations* stateOperations_ = nullptr;
  // Beyond this many, the copies of framebuffers no longer tracked go.
  static constexpr size_t kMaxNativeCopies = 8;
  void forgetUntrackedNativeCopies();
  std::map<uint32_t, FramebufferCopies> nativeCopies_;
  std::vector<uint32_t> fbDiscards_;

  uint64_t synchronousFrames_ = 0;
  uint64_t cpuWrittenUploads_ = 0;
  uint64_t workloadCounter_ = 0;
  uint64_t presentCounter_ = 0;
  uint64_t workloadCounterAtPresent_ = 0;
  VI lastVI_;
  uint32_t retraceCount_ = 0;
  uint64_t lastScreenHash_ = 0;
};

}  // namespace Tessel
