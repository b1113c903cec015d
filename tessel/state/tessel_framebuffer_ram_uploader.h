// Where the RDRAM check sends the framebuffers whose RAM the game's CPU
// changed while the GPU holds a native copy of them (render-to-RAM wrote
// them back into RAM): the GPU side compares their RAM with the copies and
// gives RAM-write operations, whose changes it keeps for the workload being
// filled, or the addresses of framebuffers the CPU redrew so widely that
// they are better discarded. The application installs one; without it such
// framebuffers are discarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessel_framebuffer_manager.h"
#include "tessel_framebuffer_operation.h"
#include "tessel_rdram_view.h"
#include "tessel_workload.h"

namespace Tessel {

class FramebufferRAMUploader {
 public:
  virtual ~FramebufferRAMUploader() = default;
  // Runs the comparisons on the GPU and waits for them; `operations` and
  // `discards` are appended to.
  virtual void uploadRAM(const RDRAMView& rdram, Workload& workload, Framebuffer* const* framebuffers, size_t count,
                         std::vector<FramebufferOperation>& operations, std::vector<uint32_t>& discards) = 0;
};

}  // namespace Tessel
