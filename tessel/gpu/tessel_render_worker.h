// A named stream of GPU work: one command queue, one command list recorded
// again and again, and one fence to wait on.
#pragma once

#include <memory>
#include <string>

#include "facet.h"

namespace Tessel {

class RenderWorker {
 public:
  // Creates a queue of `type` on `device` (not owned), its command list and a
  // fence.
  RenderWorker(facet::RenderDevice* device, const std::string& name, facet::RenderCommandListType type);
  ~RenderWorker() = default;  // fence, then list, then queue
  RenderWorker(const RenderWorker&) = delete;
  RenderWorker& operator=(const RenderWorker&) = delete;

  // Executes the command list on the queue, signalling the fence; no
  // semaphores.
  void execute();
  // Blocks until the queue has signalled the fence.
  void wait();

  facet::RenderDevice* device;
  std::string name;  // for identification only
  std::unique_ptr<facet::RenderCommandQueue> commandQueue;
  std::unique_ptr<facet::RenderCommandList> commandList;
  std::unique_ptr<facet::RenderCommandFence> commandFence;
};

// Records one batch on a worker's list: begins the list on construction and,
// on destruction, ends it, executes it and waits until the GPU has finished.
class RenderWorkerExecution {
 public:
  explicit RenderWorkerExecution(RenderWorker* worker);
  ~RenderWorkerExecution();
  RenderWorkerExecution(const RenderWorkerExecution&) = delete;
  RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;

  RenderWorker* worker;
};

}  // namespace Tessel
