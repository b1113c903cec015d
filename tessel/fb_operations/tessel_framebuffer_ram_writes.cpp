/*
 * Compares CPU-written framebuffers on the worker and keeps the differing pixels in a change pool
 * picked by the workload's position in the array. uploadRAM fills that pool, and changesOf later
 * finds it again from the same workload record, so a copy of the record won't do.
 */
#include "tessel_framebuffer_ram_writes.h"

#include <utility>

namespace Tessel {

FramebufferRAMWrites::FramebufferRAMWrites(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                                           const Workload* workloads, size_t workloadCount,
                                           NativeCopiesLookup nativeCopies)
    : worker_(worker),
      shaderLibrary_(shaderLibrary),
      workloads_(workloads),
      workloadCount_(workloadCount),
      nativeCopies_(std::move(nativeCopies)) {
  for (size_t i = 0; i < workloadCount; i++) pools_.push_back(std::make_unique<FramebufferChangePool>());
}

FramebufferChangePool* FramebufferRAMWrites::changesOf(const Workload& workload) {
  if (&workload < workloads_ || &workload >= workloads_ + workloadCount_) return nullptr;
  return pools_[size_t(&workload - workloads_)].get();
}

void FramebufferRAMWrites::uploadRAM(const RDRAMView& rdram, Workload& workload, Framebuffer* const* framebuffers, size_t count,
                                     std::vector<FramebufferOperation>& operations, std::vector<uint32_t>& discards) {
  FramebufferChangePool* pool = changesOf(workload);
  if (pool == nullptr) {
    // No place to keep the changes: the framebuffers are read in anew instead.
    for (size_t i = 0; i < count; i++) discards.push_back(framebuffers[i]->addressStart);
    return;
  }
  // A second call for the same workload drops changes that operations from the first still name.
  pool->reset();
  {
    // The comparisons need an open command list, so they run inside this scope.
    RenderWorkerExecution execution(worker_);
    Tessel::uploadRAM(worker_, framebuffers, count, *pool, rdram, true, operations_, discards, shaderLibrary_,
                      nativeCopies_);
  }
  // The free function clears the vector it fills; going through operations_ keeps what the caller
  // had already queued.
  operations.insert(operations.end(), operations_.begin(), operations_.end());
  uploads++;
}

}  // namespace Tessel
