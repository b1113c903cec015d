/*
 * Moves shader descriptions from the drawing side to background threads and hands back finished
 * shaders. submit filters by hash and queues, compilationLoop takes one description at a time,
 * builds it with no lock held and stores the result, and getGPUShader looks it up under the same
 * hash. Submitted hashes, the queue with its busy count, and the shader map each have their own
 * mutex, and no two of these are held together. With the default builder, setup must come before
 * the first submit, since specialize reads what setup stores.
 */
#include "tessel_raster_shader_cache.h"

#include <algorithm>

#include "tessel_thread.h"

namespace Tessel {

RasterShaderCache::RasterShaderCache(uint32_t threadCount, uint32_t pipelineThreadCount)
    : RasterShaderCache(threadCount, pipelineThreadCount,
                        [this](const ShaderDescription& description) { return specialize(description); }) {}

RasterShaderCache::RasterShaderCache(uint32_t threadCount, uint32_t pipelineThreadCount, ShaderBuilder builder)
    : builder(std::move(builder)),
      threadCount(std::max(threadCount, 1u)),
      pipelineThreadCount(std::max(pipelineThreadCount, 1u)) {
  shaderCompiler = std::make_unique<ShaderCompiler>();
  // The member is used because the parameter of the same name may still be 0. Threads count as
  // busy until their first wait, so a waitForAll right after construction waits for them to get
  // there. The value must be set before a thread starts, as threads change it.
  busyThreadCount = int32_t(this->threadCount);
  for (uint32_t i = 0; i < this->threadCount; ++i) {
    auto thread = std::make_unique<CompilationThread>();
    thread->cache = this;
    // Set before the thread starts, so a stop made at any moment is seen.
    thread->threadRunning = true;
    // The unique_ptr is moved into the vector below, but the object it owns stays at this address,
    // so the thread can keep the plain pointer.
    CompilationThread* self = thread.get();
    thread->thread = std::thread([this, self] { compilationLoop(self); });
    compilationThreads.push_back(std::move(thread));
  }
}

RasterShaderCache::~RasterShaderCache() {
  // Must come first: a build in progress uses the compiler, the ubershader's layout and the shader
  // map, which are torn down next.
  stopThreads();
  shaderCompiler.reset();
  {
    std::lock_guard<std::mutex> lock(shaderMutex);
    shaderMap.clear();
  }
  shaderUber.reset();
}

void RasterShaderCache::setup(facet::RenderDevice* device, facet::RenderShaderFormat shaderFormat,
                              const ShaderLibrary& shaderLibrary, const facet::RenderMultisampling& multisampling) {
  // These fields are written without a lock although specialize reads them on the compilation
  // threads. A later submit makes them visible there through the queue mutex.
  this->multisampling = multisampling;
  this->device = device;
  this->shaderFormat = shaderFormat;
  auto previous = std::move(shaderUber);
  shaderUber = std::make_unique<RasterShaderUber>(device, shaderFormat, multisampling, shaderLibrary,
                                                  pipelineThreadCount);
  previous.reset();
  if (shaderFormat == facet::RenderShaderFormat::SPIRV) optimizerCacheSPIRV.initialize();
}

std::unique_ptr<RasterShader> RasterShaderCache::specialize(const ShaderDescription& description) {
  const facet::RenderPipelineLayout* layout = shaderUber != nullptr ? shaderUber->pipelineLayout.get() : nullptr;
  return RasterShader::build(device, description, layout, shaderFormat, multisampling, *shaderCompiler,
                             optimizerCacheSPIRV);
}

void RasterShaderCache::stopThreads() {
  {
    std::lock_guard<std::mutex> lock(descriptionQueueMutex);
    descriptionQueue.clear();
    // Lowered under the queue mutex so that a thread between testing its wait condition and
    // falling asleep cannot miss the notification. The joins happen after the lock is released,
    // because a waking thread needs the mutex to leave its wait.
    for (auto& thread : compilationThreads) thread->threadRunning = false;
  }
  descriptionQueueCondition.notify_all();
  for (auto& thread : compilationThreads) {
    if (thread->thread.joinable()) thread->thread.join();
  }
  compilationThreads.clear();
}

void RasterShaderCache::compilationLoop(CompilationThread* self) {
  Thread::setCurrentThreadName("Tessel Shader");
  Thread::setCurrentThreadPriority(Thread::Priority::Idle);
  while (self->threadRunning) {
    std::unique_lock<std::mutex> lock(descriptionQueueMutex);
    --busyThreadCount;
    idleCondition.notify_all();
    descriptionQueueCondition.wait(lock, [&] { return !descriptionQueue.empty() || !self->threadRunning; });
    // Counted as busy before the mutex is released, so waitForAll cannot see zero busy threads
    // while a description has left the queue and is not yet built.
    ++busyThreadCount;
    // The wait ends with an empty queue only when the thread has been told to stop.
    if (descriptionQueue.empty()) break;
    const ShaderDescription description = descriptionQueue.front();
    descriptionQueue.pop_front();
    lock.unlock();

    std::unique_ptr<RasterShader> shader = builder ? builder(description) : nullptr;
    // A failed build stores nothing, and its hash stays submitted, so it is not tried again before
    // destroyAll. A shader is stored before the loop comes round and lowers the busy count, so it
    // is in the map when waitForAll returns.
    if (shader != nullptr) {
      std::lock_guard<std::mutex> shaderLock(shaderMutex);
      shaderMap[description.hash()] = std::move(shader);
    }
  }
}

void RasterShaderCache::submit(const ShaderDescription& description) {
  const uint64_t hash = description.hash();
  {
    std::lock_guard<std::mutex> lock(submittedMutex);
    if (!submittedHashes.insert(hash).second) return;
  }
  {
    std::lock_guard<std::mutex> lock(descriptionQueueMutex);
    descriptionQueue.push_back(description);
  }
  // Threads that wake to find the queue already emptied go back to sleep inside the wait, without
  // touching the busy count.
  descriptionQueueCondition.notify_all();
}

RasterShader* RasterShaderCache::getGPUShader(const ShaderDescription& description) {
  const uint64_t hash = description.hash();
  std::lock_guard<std::mutex> lock(shaderMutex);
  auto found = shaderMap.find(hash);
  return found != shaderMap.end() ? found->second.get() : nullptr;
}

uint32_t RasterShaderCache::shaderCount() {
  std::lock_guard<std::mutex> lock(shaderMutex);
  return uint32_t(shaderMap.size());
}

void RasterShaderCache::waitForAll() {
  std::unique_lock<std::mutex> lock(descriptionQueueMutex);
  descriptionQueue.clear();
  // Waits on the threads instead of polling: the caller runs at normal
  // priority, the compilation threads at idle priority, and a poll would
  // keep them from the processor it waits for.
  idleCondition.wait(lock, [&] { return busyThreadCount <= 0; });
}

// A build still running would store its shader after this clear, so call waitForAll first.
void RasterShaderCache::destroyAll() {
  {
    std::lock_guard<std::mutex> lock(shaderMutex);
    shaderMap.clear();
  }
  std::lock_guard<std::mutex> lock(submittedMutex);
  submittedHashes.clear();
}

uint32_t RasterShaderCache::compilationThreadCountFor(uint32_t hardwareThreads) {
  // 16 gives 8 and 3 gives 1; 0, which the standard library may report for an unknown host, also
  // gives 1.
  return hardwareThreads < 2 ? 1 : hardwareThreads / 2;
}

uint32_t RasterShaderCache::pipelineThreadCountFor(uint32_t hardwareThreads) {
  // Testing before subtracting keeps 0 and 1 from wrapping round to a huge unsigned count. 16
  // gives 14.
  return hardwareThreads >= 3 ? hardwareThreads - 2 : 1;
}

}  // namespace Tessel
