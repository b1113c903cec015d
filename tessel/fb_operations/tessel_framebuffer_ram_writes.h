// The GPU side of the RDRAM check: framebuffers whose RAM the game's CPU
// changed while a native copy of them exists are compared with that copy on
// the framebuffer worker, and the pixels that differ go into a change kept
// for the workload being filled, which its RAM-write operations name. Each
// workload slot has a pool of its own, emptied when the check of that slot's
// next frame runs, so a frame still being drawn keeps its changes.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "tessel_framebuffer_changes.h"
#include "tessel_framebuffer_ram_upload.h"
#include "tessel_framebuffer_ram_uploader.h"
#include "tessel_render_worker.h"
#include "tessel_shader_library.h"

namespace Tessel {

class FramebufferRAMWrites : public FramebufferRAMUploader {
 public:
  // `workloads` are the `workloadCount` workload records changes are kept
  // for; every pointer must outlive this object.
  FramebufferRAMWrites(RenderWorker* worker, const ShaderLibrary* shaderLibrary, const Workload* workloads,
                       size_t workloadCount, NativeCopiesLookup nativeCopies);

  void uploadRAM(const RDRAMView& rdram, Workload& workload, Framebuffer* const* framebuffers, size_t count,
                 std::vector<FramebufferOperation>& operations, std::vector<uint32_t>& discards) override;
  // The changes the RAM-write operations of `workload` name; null for a
  // workload this object keeps none for.
  FramebufferChangePool* changesOf(const Workload& workload);

  uint64_t uploads = 0;

 private:
  RenderWorker* worker_;
  const ShaderLibrary* shaderLibrary_;
  const Workload* workloads_;
  size_t workloadCount_;
  NativeCopiesLookup nativeCopies_;
  std::vector<std::unique_ptr<FramebufferChangePool>> pools_;
  std::vector<FramebufferOperation> operations_;
};

}  // namespace Tessel
