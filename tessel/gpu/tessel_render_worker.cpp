/*
 * Runs GPU work synchronously: a scoped execution opens the worker's list, callers record into it,
 * and scope exit submits it and blocks on the fence.
 */
#include "tessel_render_worker.h"

namespace Tessel {

RenderWorker::RenderWorker(facet::RenderDevice* device, const std::string& name, facet::RenderCommandListType type)
    : device(device), name(name) {
  commandQueue = device->createCommandQueue(type);
  // The queue creates the list, so it has to exist first.
  commandList = commandQueue->createCommandList();
  commandFence = device->createCommandFence();
}

void RenderWorker::execute() {
  const facet::RenderCommandList* lists[] = {commandList.get()};
  commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait() { commandQueue->waitForCommandFence(commandFence.get()); }

RenderWorkerExecution::RenderWorkerExecution(RenderWorker* worker) : worker(worker) { worker->commandList->begin(); }

RenderWorkerExecution::~RenderWorkerExecution() {
  // The list is closed before submission, and the wait comes last because the next execution
  // begins this same list again.
  worker->commandList->end();
  worker->execute();
  worker->wait();
}

}  // namespace Tessel
