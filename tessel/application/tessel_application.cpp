/*
 * Joins the emulator's memory and registers to the renderer and owns its parts. Setup builds the
 * window, device, workers, shaders and the two queues, then wires them together with raw pointers,
 * so teardown order matters. Display lists go through the interpreter into the state, frame
 * sealing passes work to the workload and present queues, and updateScreen hands it the video
 * registers. Settings and captures cross to the render threads through SharedQueueResources under
 * its mutexes. Methods that replace or read back GPU objects drain both queues first.
 */
#include "tessel_application.h"

#include "tessel_render_hooks.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tessel_configuration_json.h"
#include "tessel_dynamic_libraries.h"
#include "tessel_rdp.h"
#include "tessel_readback_copy.h"
#include "tessel_render_hooks.h"
#include "tessel_render_target.h"
#include "tessel_timer.h"
#include "plat_files.h"

namespace Tessel {

namespace {

// A register the core does not supply reads as 0, so decodeVI works with a partly filled table.
uint32_t readRegister(uint32_t* reg) { return reg != nullptr ? *reg : 0; }

}  // namespace

// Takes a snapshot of the registers in table order. Masks drop bits outside a field, so an origin
// of 0x80200000 becomes 0x200000; fields without a mask are passed on raw.
VI Application::Core::decodeVI() const {
  VI vi;
  vi.status = readRegister(viRegs[0]);
  vi.origin = readRegister(viRegs[1]) & 0xFFFFFF;
  vi.width = readRegister(viRegs[2]) & 0xFFF;
  vi.intr = readRegister(viRegs[3]) & 0x3FF;
  vi.current = readRegister(viRegs[4]) & 0x3FF;
  vi.burst = readRegister(viRegs[5]);
  vi.vSync = readRegister(viRegs[6]) & 0x3FF;
  vi.hSync = readRegister(viRegs[7]);
  vi.leap = readRegister(viRegs[8]);
  vi.hStart = readRegister(viRegs[9]);
  vi.vStart = readRegister(viRegs[10]);
  vi.vBurst = readRegister(viRegs[11]);
  vi.xScale = readRegister(viRegs[12]);
  vi.yScale = readRegister(viRegs[13]);
  return vi;
}

Application::Application(const Core& c, const ApplicationConfiguration& configuration)
    : core(c),
      appId(configuration.appId),
      dataPath(configuration.dataPath),
      detectDataPath(configuration.detectDataPath),
      useConfigurationFile(configuration.useConfigurationFile),
      forceDeveloperMode(configuration.forceDeveloperMode),
      offlineCapture(configuration.offlineCapture),
      deferRasterShaders(configuration.deferRasterShaders) {
  Timer::initialize();
  // hardware_concurrency may return 0 when the count is unknown; the thread counts derived later
  // need at least 1.
  threadCount = std::max(1u, std::thread::hardware_concurrency());
  // A detected path replaces the configured one. It must be settled before setupPaths, which
  // loadConfiguration and saveConfiguration rely on.
  if (detectDataPath) dataPath = UserPaths::detectDataPath(appId);
  userPaths.setupPaths(dataPath);
  if (!userPaths.isEmpty()) checkDirectoryCreated(userPaths.dataPath);
}

// Also runs after end(), when most of these are already empty and resetting them does nothing. The
// window and the interpreter, which end() leaves alone, are freed here.
Application::~Application() {
  // Threads first, then what they use.
  frameSealing.reset();
  renderToRAM.reset();
  stateFramebufferOperations.reset();
  stateRenderFramebuffers.reset();
  stateRenderTargets.destroyAll();
  presentQueue.reset();
  workloadQueue.reset();
  viPresentation.reset();
  frameRendering.reset();
  sharedQueueResources.reset();
  textureCache.reset();
  rasterShaderCache.reset();
  shaderLibrary.reset();
  presentGraphicsWorker.reset();
  workloadGraphicsWorker.reset();
  textureCopyWorker.reset();
  textureDirectWorker.reset();
  workloadTileUploader.reset();
  workloadMatchingUploader.reset();
  workloadExtraUploader.reset();
  tileUploader.reset();
  extraUploader.reset();
  drawDataUploader.reset();
  framebufferGraphicsWorker.reset();
  swapChain.reset();
  state.reset();
  device.reset();
  renderInterface.reset();
  appWindow.reset();
  interpreter.reset();
}

// Picks the exceptions for a device from its vendor, driver version and name; setup applies them
// only when Direct3D 12 is active. The version limits are inclusive. For vendor 0x10DE, Vulkan is
// forced only when the API is Automatic, whereas the oldest drivers of the other two vendors force
// it even over an explicit choice.
DeviceWorkaround deviceWorkaround(const facet::RenderDeviceDescription& d, bool preferHDR,
                                  const UserConfiguration& c) {
  using API = UserConfiguration::GraphicsAPI;
  DeviceWorkaround w;
  const bool automaticAPI = c.graphicsAPI == API::Automatic;
  auto named = [&](const char* text) { return d.name.find(text) != std::string::npos; };
  if (d.vendor == 0x10DE) {
    if (c.hardwareResolve == UserConfiguration::HardwareResolve::Automatic && d.driverVersion >= 0x200000000F19BEull)
      w.hardwareResolveOff = true;
    if (automaticAPI && d.driverVersion <= 0x1E0000000E1D5Aull) w.useVulkan = true;
  } else if (d.vendor == 0x1002) {
    // The first matching case wins here. A driver at or below this limit goes to Vulkan whatever
    // the model, so the name tests below see only newer drivers.
    if (d.driverVersion <= 0x1800142B080004ull) {
      w.useVulkan = true;
    } else if (named("AMD Radeon RX 90")) {
      // With Automatic, this family uses Vulkan on any driver that gets here; an explicit choice
      // is overridden only up to the limit.
      w.useVulkan = automaticAPI || d.driverVersion <= 0x200000794103ECull;
    } else if (automaticAPI && c.internalColorFormat == UserConfiguration::InternalColorFormat::Automatic &&
               (named("AMD Radeon RX 7") || named("AMD Radeon(TM) RX 7")) && preferHDR) {
      w.useVulkan = true;
    }
  } else if (d.vendor == 0x8086) {
    if (d.driverVersion <= 0x1F000000650843ull) w.useVulkan = true;
  }
  return w;
}

// Tries the resolved API and, for Automatic only, the other one if no device came out. It leaves
// activeGraphicsAPI at the API last tried, which setup then passes to the queues.
uint32_t Application::createDevice() {
  using API = UserConfiguration::GraphicsAPI;
  activeGraphicsAPI = UserConfiguration::resolveGraphicsAPI(userConfig.graphicsAPI);
  const int attempts = userConfig.graphicsAPI == API::Automatic ? 2 : 1;
  for (int attempt = 0; attempt < attempts && device == nullptr; attempt++) {
    if (attempt == 1) {
      if (activeGraphicsAPI == API::D3D12) {
        std::fprintf(stderr, "Unable to initialize a D3D12 device. Falling back to Vulkan.\n");
        activeGraphicsAPI = API::Vulkan;
      } else {
        std::fprintf(stderr, "Unable to initialize a Vulkan device. Falling back to D3D12.\n");
        activeGraphicsAPI = API::D3D12;
      }
      // The loop gets here only with no device, so nothing made by the first interface is still
      // held when it goes.
      renderInterface.reset();
    }
    switch (activeGraphicsAPI) {
      // Since the Direct3D 12 case yields no interface, Automatic starting there reaches Vulkan on
      // its second pass, while an explicit choice of it ends in SetupNoInterface. A Metal or
      // unknown API returns at once and gets no second pass.
      case API::Vulkan:
        renderInterface = facet::CreateVulkanInterface();
        break;
      case API::D3D12:
        // This build has no Direct3D 12 back end.
        renderInterface.reset();
        break;
      case API::Metal:
        std::fprintf(stderr, "Metal is not supported on this platform. Please select a different Graphics API.\n");
        return SetupUnsupportedAPI;
      default:
        std::fprintf(stderr, "Unknown Graphics API specified in configuration.\n");
        return SetupUnsupportedAPI;
    }
    if (renderInterface != nullptr) device = renderInterface->createDevice("");
  }
  // This also catches Automatic when Vulkan had an interface but no device: the second pass then
  // cleared the interface, so the result is SetupNoInterface and not SetupNoDevice.
  if (renderInterface == nullptr) {
    std::fprintf(stderr, "Unable to initialize graphics API.\n");
    return SetupNoInterface;
  }
  if (device == nullptr) {
    std::fprintf(stderr, "Unable to find compatible graphics device.\n");
    return SetupNoDevice;
  }
  return SetupOK;
}

// Builds everything in dependency order and returns the code of the first step that fails. Objects
// made before a failure stay in their members until end() or the destructor frees them.
uint32_t Application::setup(uint32_t threadId) {
  using API = UserConfiguration::GraphicsAPI;
  if (!DynamicLibraries::load()) {
    std::fprintf(stderr, "Failed to load dynamic libraries. Make sure the dependencies are next to the Plugin's DLL.\n");
    return SetupDynamicLibrariesFailed;
  }
  // A missing file is written with the settings in force. With configuration files switched off,
  // both calls return false and touch no disk.
  if (!loadConfiguration()) saveConfiguration();
  // Applied after loading, so a value in the file cannot switch the forced mode off again.
  if (forceDeveloperMode) userConfig.developerMode = true;

  interpreter = std::make_unique<Interpreter>();
  state = std::make_unique<State>(RDRAMView(core.rdram, core.rdramSize), core.miInterruptReg, core.checkInterrupts);
  interpreter->setup(state.get());

  appWindow = std::make_unique<ApplicationWindow>();
  // The core's window is taken when there is one; otherwise the application opens its own, and
  // SetupNoWindow comes only from that path.
  if (core.window != nullptr) {
    appWindow->setup(core.window, this, threadId);
  } else if (!appWindow->setup("Tessel", this)) {
    return SetupNoWindow;
  }
  // Must come before the shared resources are filled below, which copy the detected rate for the
  // render threads.
  appWindow->detectRefreshRate();

  if (uint32_t result = createDevice(); result != SetupOK) return result;
  const facet::RenderDeviceDescription& description = device->getDescription();
  std::printf("Device Name: %s\nDevice Vendor: 0x%X\nDriver Version: 0x%llx\n", description.name.c_str(),
              description.vendor, static_cast<unsigned long long>(description.driverVersion));
  const facet::RenderDeviceCapabilities& caps = device->getCapabilities();
  bool hardwareResolve = userConfig.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
  if (activeGraphicsAPI == API::D3D12) {
    const DeviceWorkaround w = deviceWorkaround(description, caps.preferHDR, userConfig);
    if (w.hardwareResolveOff) hardwareResolve = false;
    if (w.useVulkan) {
      std::printf("Falling back to Vulkan due to device workaround.\n");
      // The device goes before the interface that made it is replaced. The references description
      // and caps point into the old device, so they must not be used past this block; the code
      // below asks the device again.
      device.reset();
      renderInterface = facet::CreateVulkanInterface();
      if (renderInterface == nullptr) {
        std::fprintf(stderr, "Unable to initialize graphics API.\n");
        return SetupNoInterface;
      }
      activeGraphicsAPI = API::Vulkan;
      device = renderInterface->createDevice("");
      if (device == nullptr) {
        std::fprintf(stderr, "Unable to find compatible graphics device.\n");
        return SetupNoDevice;
      }
    }
  }
  std::fflush(stdout);
  // On a software driver the GPU is the CPU: the idle dispatches would only
  // take time from rendering and from the game.
  if (device->getDescription().type == facet::RenderDeviceType::CPU && userConfig.idleWorkActive) {
    userConfig.idleWorkActive = false;
    std::fprintf(stderr, "[Tessel] software device: idle GPU work off\n");
  }

  bool usesHDR = false;
  switch (userConfig.internalColorFormat) {
    case UserConfiguration::InternalColorFormat::High: usesHDR = true; break;
    // Asked of the current device, because the workaround above may have replaced the one that
    // caps refers to.
    case UserConfiguration::InternalColorFormat::Automatic: usesHDR = device->getCapabilities().preferHDR; break;
    default: usesHDR = false; break;
  }

  // Called once the device is final, after any fallback, so the hook does not see a device that is
  // then replaced. Its counterpart runs in end() while this device still exists.
  if (RenderHookInit hook = GetRenderHookInit()) hook(renderInterface.get(), device.get());

  // The uploaders come in two groups: those with a workload prefix go to the workload queue, while
  // frame sealing gets drawDataUploader and extraUploader. The two sides therefore do not share an
  // uploader.
  drawDataUploader = std::make_unique<BufferUploader>(device.get());
  extraUploader = std::make_unique<BufferUploader>(device.get());
  tileUploader = std::make_unique<BufferUploader>(device.get());
  workloadExtraUploader = std::make_unique<BufferUploader>(device.get());
  workloadMatchingUploader = std::make_unique<BufferUploader>(device.get());
  workloadTileUploader = std::make_unique<BufferUploader>(device.get());
  using Type = facet::RenderCommandListType;
  // Workers are split by user: frame sealing, render-to-RAM and the read-back share the
  // framebuffer worker, the texture cache has a direct and a copy worker, and each queue has its
  // own.
  framebufferGraphicsWorker = std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", Type::DIRECT);
  textureDirectWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", Type::DIRECT);
  textureCopyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", Type::COPY);
  workloadGraphicsWorker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics", Type::DIRECT);
  presentGraphicsWorker = std::make_unique<RenderWorker>(device.get(), "Present Graphics", Type::DIRECT);

  facet::RenderSwapChainDesc swapDesc;
  swapDesc.renderWindow = appWindow->sdlWindow;
  swapDesc.format = facet::RenderFormat::B8G8R8A8_UNORM;
  swapDesc.textureCount = userConfig.displayBuffering == 1 ? 3 : 2;
  // Screenshots copy from the swap chain's textures.
  swapDesc.copySourceEnabled = true;
  // Waiting on presents needs the device's support and the user's consent, and is left out with
  // offline capture. The same result sets the swap chain's latency and is passed to the present
  // queue, so the two agree.
  const bool presentWait = !offlineCapture && device->getCapabilities().presentWait &&
                           userConfig.presentWait != UserConfiguration::PresentWait::Disabled;
  swapDesc.presentWaitEnabled = presentWait;
  swapDesc.maxFrameLatency = presentWait ? 2 : 0;
  swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapDesc);
  if (swapChain != nullptr && swapChain->needsResize()) swapChain->resize();

  const uint32_t samples = device->getSampleCountsSupported(RenderTarget::colorBufferFormat(usesHDR)) &
                           device->getSampleCountsSupported(RenderTarget::depthBufferFormat());
  // The mask holds the counts that colour and depth formats both support. If colour allows 1, 2, 4
  // and 8 but depth only 1, 2 and 4, a request for 8 gives 0 and antialiasing is turned off. This
  // happens before the settings are copied to the state and the queues, so they see the corrected
  // value.
  if ((samples & userConfig.msaaSampleCount()) == 0) userConfig.antialiasing = UserConfiguration::Antialiasing::None;
  multisampling = facet::RenderMultisampling();
  multisampling.sampleCount = userConfig.msaaSampleCount();

  shaderLibrary = std::make_unique<ShaderLibrary>(usesHDR, hardwareResolve);
  shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
  shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);

  // Half the threads compile specialised shaders, all but two build the
  // ubershader's pipelines; draws use the ubershader until their own shader
  // is ready.
  rasterShaderCache = std::make_unique<RasterShaderCache>(RasterShaderCache::compilationThreadCountFor(threadCount),
                                                          RasterShaderCache::pipelineThreadCountFor(threadCount));
  // Cleared because setup may follow an earlier end(): the new cache has not been set up, and
  // pipelines of an old one must not count as published. With deferred shaders the first call to
  // readyRasterShaderCache does the set-up.
  rasterShadersSetUp = false;
  rasterPipelinesPublished = false;
  rasterPipelines = RasterPipelines();
  if (!deferRasterShaders) readyRasterShaderCache();

  // A quarter of the threads load textures, with a minimum of one: 16 threads give 4, while 7 or 2
  // give 1.
  textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                threadCount > 3 ? threadCount / 4 : 1, shaderLibrary.get());
  textureCache->setReplacementPoolMaxSize(replacementPoolLimit(device->getDescription().dedicatedVideoMemory));

  workloadQueue = std::make_unique<WorkloadQueue>();
  presentQueue = std::make_unique<PresentQueue>();
  sharedQueueResources = std::make_unique<SharedQueueResources>();
  SharedQueueResources& shared = *sharedQueueResources;
  {
    // The first settings are flagged as new and not yet applied, as in updateUserConfig. The
    // size-changed flag is only ever raised here, so a change already pending is not lost.
    std::lock_guard<std::mutex> lock(shared.configMutex);
    shared.userConfig = userConfig;
    shared.newConfig = true;
    shared.discardRenderTargets = false;
    shared.configApplied = false;
    shared.emulatorConfig = emulatorConfig;
    shared.enhancementConfig = enhancementConfig;
    const uint32_t w = swapChain->getWidth(), h = swapChain->getHeight();
    if (w != shared.swapChainWidth || h != shared.swapChainHeight) shared.swapChainSizeChanged = true;
    shared.swapChainWidth = w;
    shared.swapChainHeight = h;
    shared.displayRefreshRate = appWindow->getRefreshRate();
  }
  shared.renderTargetManager.setMultisampling(multisampling);
  shared.renderTargetManager.setUsesHDR(usesHDR);
  shared.offlineCapture = offlineCapture;

  // Both queues and the shared resources exist by now because each queue is given a pointer to the
  // other. The pointers do not own anything, so what they name must outlive the queue's thread.
  // The queue's setup comes after its external pointers and its renderer are in place.
  WorkloadQueue::External workloadExt;
  workloadExt.device = device.get();
  workloadExt.workerGraphics = workloadGraphicsWorker.get();
  workloadExt.extraUploader = workloadExtraUploader.get();
  workloadExt.matchingUploader = workloadMatchingUploader.get();
  workloadExt.tileUploader = workloadTileUploader.get();
  workloadExt.presentQueue = presentQueue.get();
  workloadExt.sharedResources = sharedQueueResources.get();
  workloadExt.shaderLibrary = shaderLibrary.get();
  workloadExt.graphicsAPI = activeGraphicsAPI;
  workloadQueue->ext = workloadExt;
  // Takes the address of rasterPipelines, not a copy: pipelines published later become visible
  // through it. That is why the member may change only while no workload is being rendered.
  frameRendering = std::make_unique<WorkloadFrameRendering>(workloadQueue.get(), &rasterPipelines, textureCache.get());
  workloadQueue->setFrameRenderer(frameRendering.get());
  workloadQueue->setup(workloadExt);

  PresentQueue::External presentExt;
  presentExt.window = appWindow.get();
  presentExt.device = device.get();
  presentExt.swapChain = swapChain.get();
  presentExt.presentWorker = presentGraphicsWorker.get();
  presentExt.workloadQueue = workloadQueue.get();
  presentExt.sharedResources = sharedQueueResources.get();
  presentExt.shaderLibrary = shaderLibrary.get();
  presentExt.graphicsAPI = uint32_t(activeGraphicsAPI);
  presentExt.presentWaitEnabled = presentWait;
  presentExt.offlineCapture = offlineCapture;
  presentQueue->ext = presentExt;
  viPresentation = std::make_unique<VIPresentation>(presentQueue.get());
  presentQueue->setImageRenderer(viPresentation.get());
  presentQueue->setup(presentExt);

  // The state gets its own copies, taken after setup has adjusted antialiasing and idle work. The
  // sample count flag is computed from them, so it has to follow.
  state->userConfig = userConfig;
  state->emulatorConfig = emulatorConfig;
  state->enhancementConfig = enhancementConfig;
  state->updateRenderFlagSampleCount();
  frameSealing = std::make_unique<FrameSealing>(state.get(), workloadQueue.get(), presentQueue.get(),
                                                sharedQueueResources.get());
  frameSealing->setUploads(framebufferGraphicsWorker.get(), drawDataUploader.get());
  frameSealing->setTransformUploader(extraUploader.get());
  frameSealing->setUsesHDR(usesHDR);
  frameSealing->setTextureCache(textureCache.get());
  // Passed as callbacks because the shader set-up may be deferred: the cache and its pipelines are
  // fetched when frame sealing asks for them.
  frameSealing->setRasterShaders([this] { return readyRasterShaderCache(); }, [this] { waitForRasterPipelines(); });
  // These targets are separate from the shared manager's, so they need the same sample count and
  // HDR choice set a second time.
  stateRenderTargets.setMultisampling(multisampling);
  stateRenderTargets.setUsesHDR(usesHDR);
  stateRenderFramebuffers = std::make_unique<RenderFramebufferManager>(device.get());
  RenderToRAM::Context renderToRAMContext;
  renderToRAMContext.worker = framebufferGraphicsWorker.get();
  renderToRAMContext.shaderLibrary = shaderLibrary.get();
  renderToRAMContext.targetManager = &stateRenderTargets;
  renderToRAMContext.framebufferManager = stateRenderFramebuffers.get();
  renderToRAMContext.textureCache = textureCache.get();
  stateFramebufferOperations = std::make_unique<FramebufferOperations>(state->framebufferManager);
  renderToRAMContext.framebufferOperations = stateFramebufferOperations.get();
  renderToRAMContext.pipelines = &rasterPipelines;
  renderToRAMContext.waitForPipelines = [this] { waitForRasterPipelines(); };
  // A raw pointer to the queue's workloads: that container must not reallocate while renderToRAM
  // exists. In end(), renderToRAM goes before the queue.
  renderToRAMContext.workloads = workloadQueue->workloads.data();
  renderToRAMContext.workloadCount = workloadQueue->workloads.size();
  renderToRAM = std::make_unique<RenderToRAM>(renderToRAMContext);
  frameRendering->setRAMWrites(renderToRAM->ramWrites());
  frameSealing->setRenderToRAM(renderToRAM.get());
  frameSealing->setScreenUploads(shaderLibrary.get(), &stateRenderTargets, stateFramebufferOperations.get());
  state->rdp().setGBI(state->currentGBI());
  // Background loads ask the loaded texture packs whether they replace the
  // image.
  state->rdp().hasReplacement = [cache = textureCache.get()](uint64_t hash) { return cache->hasReplacement(hash); };
  return SetupOK;
}

// The noted flag stays set, so later calls return without asking the device. The exchange lets
// just one caller print the message, even if two threads notice the loss together.
bool Application::checkDeviceLost() {
  if (deviceLostNoted.load()) return true;
  if (device == nullptr || !device->isLost()) return false;
  if (!deviceLostNoted.exchange(true)) std::fprintf(stderr, "The graphics device was lost; the game ends.\n");
  return true;
}

// Runs on the caller's thread: checks the addresses, lets the interpreter work through the list,
// then handles a pending save of the settings. isHLE selects a full display list, which ends with
// the SP interrupt; otherwise the memory holds bare RDP commands.
void Application::processDisplayLists(uint8_t* memory, uint32_t dlStartAddress, uint32_t dlEndAddress, bool isHLE) {
  if (state == nullptr || interpreter == nullptr) return;
  // A lost device draws nothing more, and while the debugger holds the
  // picture nothing is interpreted; the game still hears that its task
  // finished.
  if (checkDeviceLost() || state->debuggerInspector.paused) {
    state->dpInterrupt();
    if (isHLE) state->spInterrupt();
    return;
  }
  // The interpreter bounds every cursor to the state's RDRAM view; the start
  // pointer is formed only for an address inside it.
  const RDRAMView& rdram = state->rdram();
  // There must be room for one 8-byte command; an address outside that is passed on as a null
  // start.
  const DisplayList* start = rdram.contains(dlStartAddress, 8)
                                 ? reinterpret_cast<const DisplayList*>(memory + dlStartAddress)
                                 : nullptr;
  const DisplayList* end = nullptr;
  // The end is exclusive, so it may equal the RDRAM size: with 0x400000 bytes, 0x400000 is
  // accepted and 0x400008 leaves a null end. An end of 0 means none was given.
  if (dlEndAddress != 0 && dlEndAddress <= rdram.size()) {
    end = reinterpret_cast<const DisplayList*>(memory + dlEndAddress);
  }
  if (isHLE) {
    displayListTimer.start();
    interpreter->processDisplayLists(dlStartAddress, start, end);
    state->spInterrupt();
  } else {
    interpreter->processRDPLists(dlStartAddress, start, end);
  }
  checkDeviceLost();
  // A configuration the user changed is written once the render threads
  // have taken it up.
  if (state->configurationChanged && sharedQueueResources != nullptr) {
    // The flag is copied out under the lock and the file written after releasing it, so the render
    // threads do not wait for the disk. If the change is not applied yet, configurationChanged
    // stays set and the next list tries again.
    bool applied = false;
    {
      std::lock_guard<std::mutex> lock(sharedQueueResources->configMutex);
      applied = sharedQueueResources->configApplied;
    }
    if (applied) {
      saveConfiguration();
      state->configurationChanged = false;
    }
  }
}

// The event filter check comes before the early return, so it happens even when there is no
// picture to hand over. The registers are read at this moment, and the second device check notes a
// loss that occurred during the call.
void Application::updateScreen() {
  if (appWindow != nullptr) appWindow->sdlCheckFilterInstallation();
  if (frameSealing == nullptr || checkDeviceLost()) return;
  screenUpdateTimer.start();
  frameSealing->updateScreen(core.decodeVI(), false);
  checkDeviceLost();
}

// Copies userConfig whole for the render threads. Clearing configApplied holds back the save in
// processDisplayLists until they have taken the new settings up.
void Application::updateUserConfig(bool discardRenderTargets) {
  if (sharedQueueResources == nullptr) return;
  std::lock_guard<std::mutex> lock(sharedQueueResources->configMutex);
  sharedQueueResources->userConfig = userConfig;
  sharedQueueResources->newConfig = true;
  sharedQueueResources->discardRenderTargets = discardRenderTargets;
  sharedQueueResources->configApplied = false;
}

// Raises no flag: newConfig and configApplied stand for the user settings alone. The same holds
// for the enhancement settings below.
void Application::updateEmulatorConfig() {
  if (sharedQueueResources == nullptr) return;
  std::lock_guard<std::mutex> lock(sharedQueueResources->configMutex);
  sharedQueueResources->emulatorConfig = emulatorConfig;
}

void Application::updateEnhancementConfig() {
  if (sharedQueueResources == nullptr) return;
  std::lock_guard<std::mutex> lock(sharedQueueResources->configMutex);
  sharedQueueResources->enhancementConfig = enhancementConfig;
}

// Rebuilds whatever depends on the sample count. Needs a device with sample locations, otherwise
// it does nothing. Sealed workloads and presents are drained first, as the shaders, pipelines and
// render targets they use are destroyed below.
void Application::updateMultisampling() {
  if (device == nullptr || !device->getCapabilities().sampleLocations) return;
  workloadQueue->waitForWorkloadId(frameSealing->workloadCounter());
  presentQueue->waitForPresentId(frameSealing->presentCounter());
  workloadQueue->waitForIdle();
  presentQueue->waitForIdle();
  if (rasterShaderCache != nullptr) {
    // Compilations under way must finish before the shaders are destroyed, or they would deliver
    // into a cleared cache.
    rasterShaderCache->waitForAll();
    rasterShaderCache->destroyAll();
  }
  multisampling = facet::RenderMultisampling();
  multisampling.sampleCount = userConfig.msaaSampleCount();
  shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
  // The old ubershader goes with the next set-up; nothing may draw with it.
  rasterPipelines = RasterPipelines();
  // With both flags cleared, the next call sets the cache up again with the new sample count, and
  // the wait at the end of this method publishes the new pipelines. Leaving either flag set would
  // skip that step.
  rasterPipelinesPublished = false;
  rasterShadersSetUp = false;
  readyRasterShaderCache();
  {
    // Interpolated frames still listed as in progress refer to the targets destroyed next, so they
    // are marked done first.
    std::lock_guard<std::mutex> lock(sharedQueueResources->interpolationMutex);
    for (InterpolationProgress& p : sharedQueueResources->interpolationProgress) p.done = true;
  }
  sharedQueueResources->renderTargetManager.destroyAll();
  sharedQueueResources->renderTargetManager.setMultisampling(multisampling);
  workloadQueue->updateMultisampling();
  state->updateRenderFlagSampleCount();
  waitForRasterPipelines();
}

void Application::setFullScreen(bool fullScreen) {
  if (appWindow != nullptr) appWindow->setFullScreen(fullScreen);
}

// Returns 0 before setup and after end(), when there is no queue. Callers compare two readings to
// see whether a frame was shown in between.
uint64_t Application::presentedFrameCount() const {
  return presentQueue != nullptr ? presentQueue->presentedFrameCount() : 0;
}

uint32_t Application::detectedRefreshRate() const {
  if (sharedQueueResources == nullptr) return 0;
  std::lock_guard<std::mutex> lock(sharedQueueResources->configMutex);
  return sharedQueueResources->displayRefreshRate;
}

// Below 768 MiB of dedicated memory, including a reported 0, the limit is a fixed 512 MiB. From
// there on it is four thirds of that memory: 768 MiB gives 1 GiB, and 6 GiB gives 8 GiB.
uint64_t replacementPoolLimit(uint64_t dedicatedVideoMemory) {
  const uint64_t twice = dedicatedVideoMemory * 2;
  if (twice < 0x60000000ull) return 0x20000000ull;
  return twice / 3 * 2;
}

// Picks the source texel under the centre of output pixel i. Shrinking 640 texels to 320 pixels
// (maxIndex 639) maps 0 to 1 and 319 to 639; at equal sizes i maps to itself. The products are
// 64-bit so they cannot overflow for large sizes. count must not be 0, which the read-back checks
// beforehand.
uint32_t readbackSourceIndex(uint32_t i, uint32_t count, uint32_t maxIndex) {
  const uint64_t index = (uint64_t(2) * i + 1) * (uint64_t(maxIndex) + 1) / (uint64_t(2) * count);
  return uint32_t(std::min<uint64_t>(index, maxIndex));
}

// Keeps the top five bits of each channel and sets the alpha bit: pure red (255, 0, 0) becomes
// 0xF801.
uint16_t packRGBA5551(uint8_t r, uint8_t g, uint8_t b) {
  return uint16_t(((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | 1);
}

// Copies the rendered front picture, scaled down to the game's size, into dst, which must hold
// width x height pixels. It resolves the target, copies it into a read-back buffer and converts it
// texel by texel. The failure returns all come before the first write to dst, so on false its
// contents are unchanged.
bool Application::readbackFramebufferToRDRAM(uint32_t frontAddress, uint32_t backAddress, uint32_t width,
                                             uint32_t height, uint16_t* dst) {
  if (state == nullptr || sharedQueueResources == nullptr || workloadQueue == nullptr || presentQueue == nullptr ||
      framebufferGraphicsWorker == nullptr || device == nullptr || dst == nullptr || width == 0 || height == 0) {
    return false;
  }
  // Drained before renderTargetMutex is taken, so this thread does not hold the mutex while
  // waiting for render threads that may want it.
  workloadQueue->waitForWorkloadId(frameSealing->workloadCounter());
  presentQueue->waitForPresentId(frameSealing->presentCounter());
  workloadQueue->waitForIdle();
  presentQueue->waitForIdle();
  std::lock_guard<std::mutex> lock(sharedQueueResources->renderTargetMutex);
  // A lost device copies nothing: the buffer would hand back what it held.
  if (frontAddress == 0 || checkDeviceLost()) return false;
  RenderTargetManager& targets = sharedQueueResources->renderTargetManager;
  // Looks for an override first, then the target filed under this address and width. The hash
  // includes the width, so a target made with another width is missed there; the last loop accepts
  // any non-empty colour target at the address.
  auto findTarget = [&](uint32_t address) -> RenderTarget* {
    const RenderTargetKey key(address, width, 2, Framebuffer::Type::Color);
    auto over = targets.overrides.find(key.hash());
    if (over != targets.overrides.end() && over->second != nullptr && !over->second->isEmpty()) return over->second;
    auto own = targets.targets.find(key.hash());
    if (own != targets.targets.end() && !own->second->isEmpty()) return own->second.get();
    for (auto& entry : targets.targets) {
      RenderTarget* t = entry.second.get();
      if (!t->isEmpty() && t->type == Framebuffer::Type::Color && t->addressForName == address) return t;
    }
    return nullptr;
  };
  RenderTarget* front = findTarget(frontAddress);
  if (front == nullptr || front->width == 0 || front->height == 0) return false;
  RenderTarget* back = backAddress != 0 && backAddress != frontAddress ? findTarget(backAddress) : nullptr;
  uint32_t texelBytes = 0;
  if (front->format == facet::RenderFormat::R8G8B8A8_UNORM) {
    texelBytes = 4;
  } else if (front->format == facet::RenderFormat::R16G16B16A16_UNORM) {
    texelBytes = 8;
  } else {
    return false;
  }
  // Rows are padded to a multiple of 256 bytes: 330 texels of 4 bytes take 1320, padded to 1536.
  // The footprint below wants the row length in texels, here 384, and the reading loop must step
  // by this pitch and not by the width.
  const uint32_t pitch = (front->width * texelBytes + 255) & ~255u;
  facet::RenderBufferDesc desc;
  desc.size = uint64_t(pitch) * front->height;
  desc.heapType = facet::RenderHeapType::READBACK;
  std::unique_ptr<facet::RenderBuffer> buffer = device->createBuffer(desc);
  if (buffer == nullptr) return false;
  {
    // The resolve has an execution of its own that ends before the resolved texture is fetched and
    // copied.
    RenderWorkerExecution execution(framebufferGraphicsWorker.get());
    front->resolveTarget(framebufferGraphicsWorker.get(), shaderLibrary.get());
  }
  facet::RenderTexture* resolved = front->getResolvedTexture();
  if (resolved == nullptr) return false;
  {
    RenderWorkerExecution execution(framebufferGraphicsWorker.get());
    facet::RenderCommandList* list = framebufferGraphicsWorker->commandList.get();
    copyReadbackToBack(list, front, back);
    facet::RenderTextureBarrier barrier{resolved, facet::RenderTextureLayout::COPY_SOURCE};
    list->barriers(facet::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    facet::RenderTextureCopyLocation dstLocation;
    dstLocation.buffer = buffer.get();
    dstLocation.type = facet::RenderTextureCopyType::PLACED_FOOTPRINT;
    dstLocation.placedFootprint = {front->format, front->width, front->height, 1, pitch / texelBytes, 0};
    facet::RenderTextureCopyLocation srcLocation;
    srcLocation.texture = resolved;
    srcLocation.type = facet::RenderTextureCopyType::SUBRESOURCE;
    srcLocation.subresource = {0, 0};
    list->copyTextureRegion(dstLocation, srcLocation, 0, 0, 0, nullptr);
    // The texture returns to the shader-read layout so that later rendering can sample it again.
    barrier.layout = facet::RenderTextureLayout::SHADER_READ;
    list->barriers(facet::RenderBarrierStage::GRAPHICS | facet::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
  }
  if (checkDeviceLost()) return false;
  const uint8_t* mapped = static_cast<const uint8_t*>(buffer->map(0, nullptr));
  if (mapped == nullptr) return false;
  // A scale of zero or less falls back to 1, so the sampled area does not collapse.
  const float2 scale = {front->resolutionScale.x > 0.0f ? front->resolutionScale.x : 1.0f,
                        front->resolutionScale.y > 0.0f ? front->resolutionScale.y : 1.0f};
  uint32_t scaledWidth = 0, scaledHeight = 0, misalignment = 0;
  RenderTarget::computeScaledSize(width, height, scale, scaledWidth, scaledHeight, misalignment);
  // The sampled area is the game's size at the target's scale, cut to the texture itself. The
  // largest index therefore stays inside the copied rows and columns, and an area of 0 or 1 texels
  // uses index 0.
  const uint32_t limitX = std::min(scaledWidth, front->width), limitY = std::min(scaledHeight, front->height);
  const uint32_t maxX = limitX <= 1 ? 0 : limitX - 1, maxY = limitY <= 1 ? 0 : limitY - 1;
  for (uint32_t y = 0; y < height; y++) {
    const uint8_t* row = mapped + uint64_t(readbackSourceIndex(y, height, maxY)) * pitch;
    for (uint32_t x = 0; x < width; x++) {
      const uint8_t* texel = row + uint64_t(readbackSourceIndex(x, width, maxX)) * texelBytes;
      // 16-bit channels: the high byte of each little-endian channel.
      dst[uint64_t(y) * width + x] = texelBytes == 4 ? packRGBA5551(texel[0], texel[1], texel[2])
                                                     : packRGBA5551(texel[1], texel[3], texel[5]);
    }
  }
  buffer->unmap(0, nullptr);
  // The game writes these pixels into RAM: the next RDRAM check takes them
  // as they are, not for a write of the game's CPU.
  if (Framebuffer* fb = state->framebufferManager.find(frontAddress)) fb->skipNextCheck = true;
  if (backAddress != 0) {
    if (Framebuffer* fb = state->framebufferManager.find(backAddress)) fb->skipNextCheck = true;
  }
  return true;
}

// Only the inspector checks developer mode here; the other toggles rely on sdlEventFilter having
// checked it, so another caller has to do so itself.
void Application::processDeveloperShortcut(DeveloperShortcut shortcut) {
  switch (shortcut) {
    case DeveloperShortcut::Inspector:
      if (!userConfig.developerMode) {
        std::printf("Inspector is not available: developer mode is not enabled in the configuration.\n");
        std::fflush(stdout);
        return;
      }
      if (presentQueue != nullptr) {
        // The editor is not part of this build: the toggle is kept so that
        // the shortcut and the bridge's start-up behave as they will with it.
        std::lock_guard<std::mutex> lock(presentQueue->inspectorMutex);
        inspectorOpen = !inspectorOpen;
      }
      break;
    case DeveloperShortcut::WorkloadDebug:
      if (workloadQueue != nullptr) workloadQueue->debugFlag.store(!workloadQueue->debugFlag.load());
      break;
    case DeveloperShortcut::PresentDebug:
      if (presentQueue != nullptr) presentQueue->skipFramebufferLookup.store(!presentQueue->skipFramebufferLookup.load());
      break;
    case DeveloperShortcut::TextureDebug:
      textureDebugFlag.store(!textureDebugFlag.load());
      break;
  }
}

// Returns true just for F1 to F4 pressed in developer mode. The queue and state checks keep keys
// from reaching the toggles before setup or after end().
bool Application::sdlEventFilter(SDL_Event* event) {
  if (!userConfig.developerMode || presentQueue == nullptr || state == nullptr) return false;
  if (event->type != SDL_EVENT_KEY_DOWN) return false;
  switch (event->key.scancode) {
    case SDL_SCANCODE_F1: processDeveloperShortcut(DeveloperShortcut::Inspector); return true;
    case SDL_SCANCODE_F2: processDeveloperShortcut(DeveloperShortcut::WorkloadDebug); return true;
    case SDL_SCANCODE_F3: processDeveloperShortcut(DeveloperShortcut::PresentDebug); return true;
    case SDL_SCANCODE_F4: processDeveloperShortcut(DeveloperShortcut::TextureDebug); return true;
    default: return false;
  }
}

bool Application::windowMessageFilter(uint32_t message, uint64_t wParam, int64_t lParam) {
  // Window messages exist only on Windows hosts; SDL events carry the keys.
  return false;
}

void Application::requestOfflineCapture() {
  if (sharedQueueResources == nullptr) return;
  std::lock_guard<std::mutex> lock(sharedQueueResources->captureMutex);
  sharedQueueResources->captureRequested = true;
}

// Read this before requesting a capture and pass it to the wait. Reading it afterwards could
// already include the new capture, and the wait would then look for one that nobody requested.
uint64_t Application::offlineCaptureSeq() const {
  if (sharedQueueResources == nullptr) return 0;
  std::lock_guard<std::mutex> lock(sharedQueueResources->captureMutex);
  return sharedQueueResources->captureSequence;
}

// Works in both modes: offline capture uses the shared request, while with a window the present
// queue is told to keep the next image it shows.
void Application::requestPresentedCapture() {
  if (offlineCapture) {
    requestOfflineCapture();
  } else if (presentQueue != nullptr) {
    presentQueue->captureNextShown = true;
  }
}

bool Application::waitOfflineCapture(uint64_t afterSequence, std::vector<uint8_t>& pixels, uint32_t& width,
                                     uint32_t& height, int32_t timeoutMs) {
  if (!offlineCapture) return false;
  return waitPresentedCapture(afterSequence, pixels, width, height, timeoutMs);
}

// Blocks until a capture newer than afterSequence exists: with 4 passed in, sequence 5 or higher
// ends the wait. The image is copied under the mutex and is the latest one, which may be newer
// than the one asked for. A negative timeout counts as 0 and tests once; on a timeout the outputs
// are left alone.
bool Application::waitPresentedCapture(uint64_t afterSequence, std::vector<uint8_t>& pixels, uint32_t& width,
                                       uint32_t& height, int32_t timeoutMs) {
  if (sharedQueueResources == nullptr) return false;
  SharedQueueResources& shared = *sharedQueueResources;
  std::unique_lock<std::mutex> lock(shared.captureMutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
  if (!shared.captureChanged.wait_until(lock, deadline, [&] { return shared.captureSequence > afterSequence; })) {
    return false;
  }
  pixels = shared.capturePixels;
  width = shared.captureWidth;
  height = shared.captureHeight;
  return true;
}

// Empties the cache but keeps the object. Sealed frames are drained first since they may still
// draw with its shaders, then the compile threads, whose results would otherwise arrive during the
// clearing.
void Application::destroyShaderCache() {
  if (workloadQueue == nullptr || presentQueue == nullptr) return;
  workloadQueue->waitForWorkloadId(frameSealing->workloadCounter());
  presentQueue->waitForPresentId(frameSealing->presentCounter());
  workloadQueue->waitForIdle();
  presentQueue->waitForIdle();
  if (rasterShaderCache != nullptr) {
    rasterShaderCache->waitForAll();
    rasterShaderCache->destroyAll();
  }
}

// Sets the cache up on first use and returns null when there is none. The flag is a plain bool
// without a lock, so calls must not overlap on different threads.
RasterShaderCache* Application::readyRasterShaderCache() {
  if (rasterShaderCache == nullptr) return nullptr;
  if (!rasterShadersSetUp) {
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary,
                             multisampling);
    rasterShadersSetUp = true;
  }
  return rasterShaderCache.get();
}

// Waits for the ubershader on each call but publishes its pipelines just once, until
// updateMultisampling or a new setup clears the flag. Publishing waits for the workload queue to
// go idle, so calling this from the queue's own thread would make it wait for itself.
void Application::waitForRasterPipelines() {
  RasterShaderCache* cache = readyRasterShaderCache();
  RasterShaderUber* ubershader = cache != nullptr ? cache->getGPUShaderUber() : nullptr;
  if (ubershader == nullptr) return;
  ubershader->waitForPipelineCreation();
  if (rasterPipelinesPublished) return;
  // The render threads read the pipelines without a lock: they are filled in
  // once, while no workload is being rendered.
  if (workloadQueue != nullptr && frameSealing != nullptr) {
    workloadQueue->waitForWorkloadId(frameSealing->workloadCounter());
    workloadQueue->waitForIdle();
  }
  rasterPipelines = rasterPipelinesOf(*cache);
  rasterPipelinesPublished = true;
}

// Takes the renderer down in reverse order of use. With frameSealing and state gone first,
// updateScreen and processDisplayLists return early if called afterwards. The interpreter and the
// window stay until the destructor.
void Application::end() {
  frameSealing.reset();
  renderToRAM.reset();
  stateFramebufferOperations.reset();
  stateRenderFramebuffers.reset();
  stateRenderTargets.destroyAll();
  state.reset();
  // Both render threads end before either queue is freed: the present thread
  // may still be waking from a wait on the workload queue's id when the
  // workload queue stops.
  if (workloadQueue != nullptr) workloadQueue->stop();
  if (presentQueue != nullptr) presentQueue->stop();
  workloadQueue.reset();
  presentQueue.reset();
  viPresentation.reset();
  frameRendering.reset();
  // Runs after both render threads have stopped, so no frame is being drawn, and before the device
  // the hook was given is freed.
  if (RenderHookDeinit hook = GetRenderHookDeinit()) hook();
  drawDataUploader.reset();
  extraUploader.reset();
  tileUploader.reset();
  workloadExtraUploader.reset();
  workloadMatchingUploader.reset();
  workloadTileUploader.reset();
  sharedQueueResources.reset();
  // Waits only for the ubershader pipelines under way; the rest are not built.
  rasterShaderCache.reset();
  // The pipelines came from the cache just freed; cleared at once so that no stale pointer
  // remains.
  rasterPipelines = RasterPipelines();
  rasterShadersSetUp = false;
  rasterPipelinesPublished = false;
  textureCache.reset();
  framebufferGraphicsWorker.reset();
  textureDirectWorker.reset();
  textureCopyWorker.reset();
  // The swap chain was created from the present worker's command queue, so it goes before that
  // worker.
  swapChain.reset();
  workloadGraphicsWorker.reset();
  presentGraphicsWorker.reset();
  shaderLibrary.reset();
  // Freed after the workers, uploaders and shaders built on it, and before the interface that
  // created it.
  device.reset();
  renderInterface.reset();
}

// False means no settings were read, upon which setup saves the current ones. Validation runs even
// after a failed parse, because reading may already have changed some fields.
bool Application::loadConfiguration() {
  if (!useConfigurationFile || userPaths.isEmpty()) return false;
  // Only a regular file of a settings file's size is read: a FIFO in its
  // place would block set-up for ever, a huge file stall it.
  std::string text;
  const PlatOpen opened = plat_read_regular(userPaths.userConfigPath.c_str(), kPlatSettingsMaxBytes, &text);
  if (opened != PlatOpen::kOk) {
    // Saved at once, as later library calls may overwrite errno. A file that does not exist is
    // normal on a first run and stays silent; other failures are reported with their reason.
    const int error = errno;
    if (opened != PlatOpen::kCannotOpen || error != ENOENT) {
      std::fprintf(stderr, "Configuration %s not read: %s.\n", userPaths.userConfigPath.c_str(),
                   plat_open_failure_text(opened, kPlatSettingsMaxBytes, error).c_str());
      std::fflush(stderr);
    }
    return false;
  }
  std::istringstream stream(text);
  const bool read = ConfigurationJSON::read(userConfig, stream);
  userConfig.validate();
  return read;
}

bool Application::saveConfiguration() {
  if (!useConfigurationFile || userPaths.isEmpty() || !checkDirectoryCreated(userPaths.dataPath)) return false;
  // Written beside the file and renamed over it, so an interrupted write
  // never leaves a truncated configuration.
  std::filesystem::path temporary = userPaths.userConfigPath;
  // The temporary file sits in the same directory, which keeps the rename within one file system.
  temporary += ".tmp";
  {
    std::ofstream stream(temporary, std::ios::trunc);
    if (!stream.is_open()) return false;
    if (!ConfigurationJSON::write(userConfig, stream)) return false;
    // Closed explicitly because buffered data may only reach the disk now: a full disk can show up
    // here, and the check below then keeps the old file in place.
    stream.close();
    if (!stream) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, userPaths.userConfigPath, error);
  return !error;
}

bool Application::checkDirectoryCreated(const std::filesystem::path& path) {
  std::error_code error;
  // Tested first because create_directories returns false for a directory that already exists,
  // which would look like a failure.
  if (std::filesystem::is_directory(path, error)) return true;
  return std::filesystem::create_directories(path, error);
}

}  // namespace Tessel
