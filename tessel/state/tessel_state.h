// The renderer's model of one emulated N64 graphics unit and the collector of
// one frame's draw data. Display-list commands change the RSP or RDP model;
// those mark which draw attributes changed; the triangle and rectangle
// builders close the current draw call when attributes changed and load the
// new ones into it; closed draw calls become game calls of the current
// framebuffer pair of the workload being filled.
//
// All operations run on the display-list thread under `stateMutex`.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessel_debugger.h"
#include "tessel_draw_records.h"
#include "tessel_framebuffer_manager.h"
#include "tessel_framebuffer_ram_uploader.h"
#include "tessel_gbi.h"
#include "tessel_preset_draw_call.h"
#include "tessel_preset_light.h"
#include "tessel_preset_material.h"
#include "tessel_preset_scene.h"
#include "tessel_profiling_timer.h"
#include "tessel_rdram_view.h"
#include "tessel_user_configuration.h"
#include "tessel_vi.h"
#include "tessel_workload_sink.h"

namespace Tessel {

class RSP;
class RDP;


class State {
 public:
  // Deepest display-list call nesting the return stack keeps; a push beyond
  // it is refused and the caller ends the list.
  static constexpr size_t kReturnStackDepth = 1024;

  State(RDRAMView rdram, uint32_t* miInterruptRegister, void (*checkInterrupts)());
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Binds the workload sink (the queue's write slot); until then no draw call
  // can be closed.
  void setWorkloadSink(WorkloadSink* sink) { sink_ = sink; }
  // The workload being filled; using the state before a sink is bound is a
  // bug in the caller and stops the program.
  Workload& currentWorkload() {
    if (!sink_) noWorkloadSink();
    return sink_->currentWorkload();
  }
  bool hasWorkload() const { return sink_ != nullptr; }
  // Binds the GPU side that uploads CPU writes into framebuffers with a
  // native copy (null: those framebuffers are discarded instead).
  void setFramebufferRAMUploader(FramebufferRAMUploader* uploader) { ramUploader_ = uploader; }
  // The selected microcode (the interpreter sets it when it loads one).
  void setGBI(const GBI* gbi);
  const GBI* currentGBI() const { return gbi_; }

  void reset();
  void resetDrawCall();
  void updateDrawStatusAttribute(DrawAttribute attribute) { drawStatus.setChanged(attribute); }
  bool checkDrawState();
  void loadDrawState();
  void flush();
  void checkRDRAM();
  // Start and stop the display-list processing timer.
  void listProcessBegin() { displayListTimer.start(); }
  void listProcessEnd() { displayListTimer.end(); }
  // Recomputes sampleCountCode from the user configuration's sample count.
  void updateRenderFlagSampleCount();
  // Writes the first 0x7FFFFF bytes of RDRAM (no more than it holds) to a
  // file; false when it cannot be written.
  bool dumpRDRAM(const std::string& path) const;
  void dpInterrupt();
  void spInterrupt();
  void submitFramebufferPair(FramebufferPair::FlushReason reason);
  void flushFramebufferOperations(FramebufferPair& pair);
  bool hasFramebufferOperationsPending() const { return !pendingFramebufferOperations.empty() || !pendingDiscards.empty(); }
  // false (and nothing stored) when the stack is full.
  bool pushReturnAddress(const DisplayList* dl);
  const DisplayList* popReturnAddress();
  void setRefreshRate(uint16_t rate) { refreshRate = rate; }
  void setRenderToRAM(uint8_t mode) { renderToRAM = mode; }
  void setDitherNoiseStrength(float strength) { ditherNoiseStrength = strength; }
  void setExtendedRDRAM(bool enabled) { extendedRDRAM = enabled; }
  void setTexcoordWrapPoint(int16_t s, int16_t t) { texcoordWrapPoint = {s / 4.0f, t / 4.0f}; }
  void startSpriteCommand(uint64_t word);
  void endSpriteCommand();
  // Host pointer to a display-list command at an RDRAM offset, or null when
  // the 8 bytes are not wholly inside RDRAM (counted on the view).
  const DisplayList* fromRDRAM(uint32_t offset) const;
  void enableExtendedGBI(uint8_t opcode) { extendedOpcode = opcode; }
  void disableExtendedGBI() { extendedOpcode = 0; }
  void clearExtended();

  RSP& rsp() { return *rsp_; }
  const RSP& rsp() const { return *rsp_; }
  RDP& rdp() { return *rdp_; }
  const RDP& rdp() const { return *rdp_; }
  RDRAMView& rdram() { return rdram_; }
  const RDRAMView& rdram() const { return rdram_; }

  // The configuration in force, copied when the application sets the state
  // up and whenever the user changes it.
  UserConfiguration userConfig;
  EmulatorConfiguration emulatorConfig;
  EnhancementConfiguration enhancementConfig;
  FramebufferManager framebufferManager;
  uint64_t frameCounter = 0;
  std::recursive_mutex stateMutex;
  DrawCall drawCall;
  DrawStatus drawStatus;
  SpriteCommand spriteCommand;
  bool lightsEnabled = false;
  std::vector<FramebufferOperation> pendingFramebufferOperations;
  std::vector<uint32_t> pendingDiscards;
  std::vector<const DisplayList*> returnAddressStack;
  std::vector<Framebuffer*> changedFramebuffers;
  // Framebuffers whose RAM changed while a native copy of them exists; the
  // GPU side uploads them from RDRAM.
  std::vector<Framebuffer*> uploadFramebuffers;
  // The RAM-write operations of the last upload.
  std::vector<FramebufferOperation> uploadedOperations;
  uint32_t displayListAddress = 0;
  uint64_t displayListCounter = 0;
  bool rdramCheckPending = true;
  VIHistory viHistory;
  DebuggerInspector debuggerInspector;
  // The user changed the configuration in the editor: the application saves
  // it once the render threads have applied it, then clears this.
  bool configurationChanged = false;
  // The editor's preset libraries. Nothing in this build fills them, so every
  // draw keeps its default extra parameters.
  PresetSceneLibrary presetSceneLibrary;
  PresetLightsLibrary presetLightsLibrary;
  PresetMaterialLibrary presetMaterialLibrary;
  PresetDrawCallLibrary presetDrawCallLibrary;
  // Lighting no display-list command sets: the sun estimated from the RSP
  // lights for perspective projections, and the share of the RSP lights'
  // colour in the diffuse term. Both are off unless the editor turns them on.
  float sunLightIntensity = 1.5f, sunLightDistance = 25000.0f;
  bool sunLightEnabled = false;
  bool diffuseMixEnabled = false;
  float diffuseMix = 1.0f;
  uint32_t sampleCountCode = 0;
  ProfilingTimer displayListTimer{120}, screenUpdateTimer{120}, viChangeTimer{120};
  float2 texcoordWrapPoint{8092.0f, 8092.0f};
  uint16_t refreshRate = 0xFFFF;
  uint8_t renderToRAM = 0xFF;
  bool vertexTestZActive = false;
  float ditherNoiseStrength = 1.0f;
  bool extendedRDRAM = false;
  uint8_t extendedOpcode = 0;

 private:
  void setupTextureTiles(Workload& workload);
  [[noreturn]] static void noWorkloadSink();
  RDRAMView rdram_;
  uint32_t* miInterruptRegister_;
  void (*checkInterrupts_)();
  std::unique_ptr<RSP> rsp_;
  std::unique_ptr<RDP> rdp_;
  WorkloadSink* sink_ = nullptr;
  FramebufferRAMUploader* ramUploader_ = nullptr;
  const GBI* gbi_ = nullptr;
};

}  // namespace Tessel
