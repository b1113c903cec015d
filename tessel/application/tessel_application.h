// The renderer object the runtime's renderer bridge creates once, sets up
// once and then drives from the runtime's main thread: each graphics task's
// display list, each vertical retrace, configuration changes, read-backs of
// rendered framebuffers into guest memory, developer shortcuts, and the end.
// It owns every other part of the renderer: interpreter, state, window,
// graphics interface and device, render workers and buffer uploaders, swap
// chain, shader library, texture cache, and the workload and present queues
// with their threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "facet.h"
#include "tessel_application_window.h"
#include "tessel_buffer_uploader.h"
#include "tessel_frame_sealing.h"
#include "tessel_interpreter.h"
#include "tessel_present_queue.h"
#include "tessel_profiling_timer.h"
#include "tessel_raster_shader_cache.h"
#include "tessel_render_worker.h"
#include "tessel_shader_library.h"
#include "tessel_shared_queue_resources.h"
#include "tessel_state.h"
#include "tessel_texture_cache.h"
#include "tessel_user_configuration.h"
#include "tessel_user_paths.h"
#include "tessel_vi.h"
#include "tessel_vi_presentation.h"
#include "tessel_workload_frame_rendering.h"
#include "tessel_workload_queue.h"

namespace Tessel {

struct ApplicationConfiguration {
  std::filesystem::path appId = "tessel";
  std::filesystem::path dataPath;
  bool detectDataPath = true;
  bool useConfigurationFile = true;
  bool forceDeveloperMode = false;
  bool offlineCapture = false;
  // Build the raster shaders (the ubershader's pipelines first) when the
  // first frame that draws with them is sealed instead of at set-up. Set-up
  // then costs nothing for a run that only fills and clears; the first frame
  // that shades or textures waits for the whole build.
  bool deferRasterShaders = false;
};

class Application : public ApplicationWindow::Listener {
 public:
  struct Core {
    SDL_Window* window = nullptr;
    uint8_t* rdram = nullptr;
    // Bytes of RDRAM the renderer may touch from `rdram` on.
    uint32_t rdramSize = 0x800000;
    uint8_t* dmem = nullptr;
    uint8_t* imem = nullptr;
    uint32_t* miInterruptReg = nullptr;
    uint32_t* dpRegs[8] = {};
    uint32_t* viRegs[14] = {};
    void (*checkInterrupts)() = nullptr;
    // The VI snapshot read through viRegs.
    VI decodeVI() const;
  };

  enum class DeveloperShortcut : uint32_t { Inspector = 0, WorkloadDebug = 1, PresentDebug = 2, TextureDebug = 3 };

  enum SetupResult : uint32_t {
    SetupOK = 0,
    SetupDynamicLibrariesFailed = 1,
    SetupUnsupportedAPI = 2,
    SetupNoInterface = 3,
    SetupNoDevice = 4,
    SetupNoWindow = 5,
  };

  Application(const Core& core, const ApplicationConfiguration& configuration);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Creates everything; one of SetupResult.
  uint32_t setup(uint32_t threadId);
  // One graphics task: the list from dlStartAddress to dlEndAddress (0: end
  // unknown) of RDRAM at `memory`.
  void processDisplayLists(uint8_t* memory, uint32_t dlStartAddress, uint32_t dlEndAddress, bool isHLE);
  // One vertical retrace.
  void updateScreen();
  // Publishes userConfig to the render threads.
  void updateUserConfig(bool discardRenderTargets);
  void updateEmulatorConfig();
  void updateEnhancementConfig();
  void updateMultisampling();
  void setFullScreen(bool fullScreen);
  uint64_t presentedFrameCount() const;
  uint32_t detectedRefreshRate() const;
  // Copies the image rendered for the framebuffer at frontAddress into `dst`
  // as width x height RGBA 5-5-5-1 pixels; false (dst untouched) when there
  // is no such image.
  bool readbackFramebufferToRDRAM(uint32_t frontAddress, uint32_t backAddress, uint32_t width, uint32_t height,
                                  uint16_t* dst);
  void processDeveloperShortcut(DeveloperShortcut shortcut);
  void requestOfflineCapture();
  uint64_t offlineCaptureSeq() const;
  // Waits up to timeoutMs for a capture newer than afterSequence; B8G8R8A8.
  bool waitOfflineCapture(uint64_t afterSequence, std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height,
                          int32_t timeoutMs);
  // Screenshots of the window: the next frame shown is read back too.
  void requestPresentedCapture();
  uint64_t presentedCaptureSeq() const { return offlineCaptureSeq(); }
  bool waitPresentedCapture(uint64_t afterSequence, std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height,
                            int32_t timeoutMs);
  void destroyShaderCache();
  // Whether the graphics device was lost. The first call that sees it prints
  // "The graphics device was lost; the game ends." on standard error; from
  // then on display lists and screen updates hand no work to the render
  // threads (a display list still raises its interrupts), and `end` returns
  // as usual, since no GPU wait blocks on a lost device.
  bool checkDeviceLost();
  // Destroys everything but the interpreter and the window; threads joined.
  void end();
  bool loadConfiguration();
  bool saveConfiguration();
  static bool checkDirectoryCreated(const std::filesystem::path& path);

  // Listener.
  bool usesWindowMessageFilter() override { return userConfig.developerMode; }
  bool sdlEventFilter(SDL_Event* event) override;
  bool windowMessageFilter(uint32_t message, uint64_t wParam, int64_t lParam) override;

  Core core;
  UserConfiguration userConfig;
  EmulatorConfiguration emulatorConfig;
  EnhancementConfiguration enhancementConfig;
  std::filesystem::path appId;
  std::filesystem::path dataPath;
  bool detectDataPath = true;
  bool useConfigurationFile = true;
  bool forceDeveloperMode = false;
  bool offlineCapture = false;
  bool deferRasterShaders = false;
  UserConfiguration::GraphicsAPI activeGraphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
  UserPaths userPaths;
  std::unique_ptr<Interpreter> interpreter;
  std::unique_ptr<State> state;
  std::unique_ptr<ApplicationWindow> appWindow;
  std::unique_ptr<facet::RenderInterface> renderInterface;
  std::unique_ptr<facet::RenderDevice> device;
  std::unique_ptr<facet::RenderSwapChain> swapChain;
  std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
  std::unique_ptr<BufferUploader> drawDataUploader, extraUploader, tileUploader;
  std::unique_ptr<BufferUploader> workloadExtraUploader, workloadMatchingUploader, workloadTileUploader;
  std::unique_ptr<RenderWorker> textureDirectWorker, textureCopyWorker, workloadGraphicsWorker, presentGraphicsWorker;
  std::unique_ptr<ShaderLibrary> shaderLibrary;
  std::unique_ptr<RasterShaderCache> rasterShaderCache;
  std::unique_ptr<TextureCache> textureCache;
  std::unique_ptr<SharedQueueResources> sharedQueueResources;
  std::unique_ptr<WorkloadQueue> workloadQueue;
  std::unique_ptr<PresentQueue> presentQueue;
  std::unique_ptr<FrameSealing> frameSealing;
  // What the frames draw with: empty until the ubershader's pipelines exist,
  // then the cache's ubershader and its specialised shaders.
  RasterPipelines rasterPipelines;
  bool rasterShadersSetUp = false;
  bool rasterPipelinesPublished = false;
  // The state's own render targets and framebuffers, for render-to-RAM.
  RenderTargetManager stateRenderTargets;
  std::unique_ptr<RenderFramebufferManager> stateRenderFramebuffers;
  std::unique_ptr<FramebufferOperations> stateFramebufferOperations;
  std::unique_ptr<RenderToRAM> renderToRAM;
  std::unique_ptr<WorkloadFrameRendering> frameRendering;
  std::unique_ptr<VIPresentation> viPresentation;
  facet::RenderMultisampling multisampling;
  uint32_t threadCount = 1;
  ProfilingTimer displayListTimer{120}, screenUpdateTimer{120};
  bool inspectorOpen = false;
  std::atomic<bool> textureDebugFlag{false};
  // Set once the loss of the device was seen and reported.
  std::atomic<bool> deviceLostNoted{false};

 private:
  uint32_t createDevice();
  // The shader cache, set up (its ubershader building) on the first call.
  RasterShaderCache* readyRasterShaderCache();
  // Returns once the ubershader's pipelines exist and the frames draw with them.
  void waitForRasterPipelines();
};

// Whether a Direct3D 12 device with that description needs another API or
// setting; what the workaround decides.
struct DeviceWorkaround {
  bool useVulkan = false;
  bool hardwareResolveOff = false;
};
DeviceWorkaround deviceWorkaround(const facet::RenderDeviceDescription& description, bool preferHDR,
                                  const UserConfiguration& configuration);

// The bytes of texture-pack replacements the cache keeps on a device with
// that much dedicated video memory: 512 MiB while twice the memory is below
// 1.5 GiB, else two thirds of twice the memory.
uint64_t replacementPoolLimit(uint64_t dedicatedVideoMemory);
// The source texel column (or row) for output index `i` of `count` outputs
// over a source of `maxIndex + 1` texels, nearest to the output's centre.
uint32_t readbackSourceIndex(uint32_t i, uint32_t count, uint32_t maxIndex);
// An RGBA 5-5-5-1 pixel (alpha 1) from 8-bit channels.
uint16_t packRGBA5551(uint8_t r, uint8_t g, uint8_t b);

}  // namespace Tessel
