/*
 * Runs the life of a draw call and the bookkeeping around it. Changed attributes collect in
 * drawStatus; before a triangle is added, checkDrawState files the open call through flush and
 * loadDrawState copies in what changed. Most of a call's fields therefore carry over to the next
 * one, and only the per-call fields start afresh. The rest compares RDRAM with known framebuffers,
 * raises interrupts, and keeps the return stack and the sprite command.
 */
#include "tessel_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessel_rdp.h"
#include "tessel_rsp.h"

namespace Tessel {

State::State(RDRAMView rdram, uint32_t* miInterruptRegister, void (*checkInterrupts)())
    : rdram_(rdram), miInterruptRegister_(miInterruptRegister), checkInterrupts_(checkInterrupts) {
  rsp_ = std::make_unique<RSP>(this);
  rdp_ = std::make_unique<RDP>(this);
  rsp_->reset();
  rdp_->reset();
  resetDrawCall();
}

// Defined here because RSP and RDP are only forward-declared in the header, and unique_ptr needs
// the complete types to delete them.
State::~State() = default;

void State::noWorkloadSink() {
  std::fprintf(stderr, "State: display-list commands arrived before a workload was bound\n");
  std::abort();
}

void State::setGBI(const GBI* gbi) {
  gbi_ = gbi;
  rsp_->setGBI(gbi);
}

void State::reset() {
  displayListAddress = 0;
  displayListCounter = 0;
  frameCounter = 0;
  rdramCheckPending = true;
  lightsEnabled = false;
  spriteCommand.word = 0;
  rsp_->reset();
  rdp_->reset();
  resetDrawCall();
}

void State::resetDrawCall() {
  drawStatus.reset();
  // The fresh DrawCall has lost its loaded attributes, so the status starts with its bits set and
  // the next load fills them in again.
  drawStatus = DrawStatus(0x0FFFFFFF);
  drawCall = DrawCall();
}

// A true result obliges the caller to run loadDrawState, which is what clears the flags. An empty
// call is not filed; its attributes are simply overwritten.
bool State::checkDrawState() {
  bool changed = drawStatus.isChanged();
  if (changed && drawCall.triangleCount > 0) flush();
  return changed;
}

void State::flush() {
  if (drawCall.triangleCount == 0 || !sink_) return;
  Workload& w = currentWorkload();
  FramebufferPair& pair = w.currentFramebufferPair();
  // These three come straight from the RSP when the call closes; loadDrawState does not copy them.
  drawCall.NoN = rsp_->noN ? 1 : 0;
  drawCall.cullBothMask = rsp_->cullBothMask;
  drawCall.shadingSmoothMask = rsp_->shadingSmoothMask;
  drawCall.callIndex = w.gameCallCount++;
  // addGameCall needs a projection to file under, so a pair without one first gets a rectangle
  // projection.
  if (pair.projectionCount == 0) pair.changeProjection(0, Projection::Type::Rectangle);
  GameCall call;
  call.callDesc = drawCall;
  pair.addGameCall(call);
  if (spriteCommand.word != 0) {
    // The first call filed for a sprite command fixes where the command starts. The call has just
    // been added, so count minus one is its own index: the third call of a projection is stored as
    // 2.
    if (spriteCommand.callCount == 0) {
      spriteCommand.fbPairIndex = w.fbPairCount ? w.fbPairCount - 1 : 0;
      spriteCommand.projectionIndex = pair.projectionCount - 1;
      spriteCommand.callIndex = pair.lastProjection().gameCallCount - 1;
    }
    spriteCommand.callCount++;
  }
  if (lightsEnabled) {
    bool pointLighting = gbi_ && gbi_->flags.pointLighting && (rsp_->geometryMode() & 0x400000);
    LightManager& lights = pair.lastProjection().lightManager;
    // The cap leaves one slot for the ambient light, which follows the others: with lightCount 2,
    // lights 0 and 1 are processed and the ambient light is read at 2.
    uint32_t count = uint32_t(rsp_->lightCount) < RSP::kLightSlots ? uint32_t(rsp_->lightCount) : RSP::kLightSlots - 1;
    for (uint32_t i = 0; i < count; i++) lights.processLight(this, i, pointLighting);
    lights.processAmbientLight(this, count);
  }
  // A mode 1 call opens the tested range and a mode 2 call closes it. Only calls between them add
  // to the index count, 30 for ten triangles.
  if (drawCall.vertexTestZMode == 1)
    vertexTestZActive = true;
  else if (drawCall.vertexTestZMode == 2)
    vertexTestZActive = false;
  else if (vertexTestZActive)
    w.testZIndexCount += 3 * drawCall.triangleCount;
  drawCall.rectDsdx = drawCall.rectDtdy = 0;
  drawCall.loadIndex = drawCall.loadCount = 0;
  // An empty range, minimum above maximum, so that the first vertex of the next call sets both
  // ends.
  drawCall.minWorldMatrix = 0xFFFF;
  drawCall.maxWorldMatrix = 0;
  drawCall.triangleCount = 0;
}

// Copies only the attributes marked as changed, reading the top entry of each RDP stack at depth -
// 1. It overwrites the open call, so checkDrawState must have filed any pending triangles first.
void State::loadDrawState() {
  const RDP& rdp = *rdp_;
  const RSP& rsp = *rsp_;
  auto changed = [&](DrawAttribute a) { return drawStatus.isChanged(a); };
  auto copyColor = [](float* dst, const RDP::Color& c) {
    dst[0] = c.r, dst[1] = c.g, dst[2] = c.b, dst[3] = c.a;
  };
  if (changed(DrawAttribute::Combine)) {
    uint64_t c = rdp.combineStack[rdp.combineDepth - 1];
    drawCall.combineL = uint32_t(c);
    drawCall.combineH = uint32_t(c >> 32);
  }
  if (changed(DrawAttribute::OtherMode)) {
    drawCall.otherModeL = rdp.otherMode.L;
    drawCall.otherModeH = rdp.otherMode.H;
  }
  if (changed(DrawAttribute::GeometryMode)) drawCall.geometryMode = rsp.geometryMode();
  if (changed(DrawAttribute::PrimColor)) {
    copyColor(drawCall.primColor, rdp.primColorStack[rdp.primColorDepth - 1]);
    drawCall.primLOD[0] = rdp.primLODStack[rdp.primColorDepth - 1][0];
    drawCall.primLOD[1] = rdp.primLODStack[rdp.primColorDepth - 1][1];
  }
  if (changed(DrawAttribute::PrimDepth)) {
    drawCall.primDepth[0] = rdp.primDepthStack[rdp.primDepthDepth - 1][0];
    drawCall.primDepth[1] = rdp.primDepthStack[rdp.primDepthDepth - 1][1];
  }
  if (changed(DrawAttribute::EnvColor)) copyColor(drawCall.envColor, rdp.envColorStack[rdp.envColorDepth - 1]);
  if (changed(DrawAttribute::FogColor)) copyColor(drawCall.fogColor, rdp.fogColorStack[rdp.fogColorDepth - 1]);
  if (changed(DrawAttribute::FillColor)) drawCall.fillColor = rdp.fillColorStack[rdp.fillColorDepth - 1];
  if (changed(DrawAttribute::BlendColor))
    copyColor(drawCall.blendColor, rdp.blendColorStack[rdp.blendColorDepth - 1]);
  if (changed(DrawAttribute::Convert)) std::memcpy(drawCall.convertK, rdp.convertK, sizeof(rdp.convertK));
  if (changed(DrawAttribute::Key)) {
    drawCall.keyCenter[0] = rdp.keyCenter.r, drawCall.keyCenter[1] = rdp.keyCenter.g;
    drawCall.keyCenter[2] = rdp.keyCenter.b;
    drawCall.keyScale[0] = rdp.keyScale.r, drawCall.keyScale[1] = rdp.keyScale.g, drawCall.keyScale[2] = rdp.keyScale.b;
  }
  if (changed(DrawAttribute::Scissor)) {
    int l = rdp.scissorDepth - 1;
    drawCall.scissorRect = rdp.scissorStack[l];
    drawCall.scissorMode = rdp.scissorModeStack[l];
    drawCall.scissorLeftOrigin = rdp.scissorLeftOrigins[l];
    drawCall.scissorRightOrigin = rdp.scissorRightOrigins[l];
  }
  // Tile setup depends on the combiner and other mode as well as the texture, so it runs after
  // both have been copied and when any of the three changed.
  if (sink_ && (changed(DrawAttribute::Combine) || changed(DrawAttribute::OtherMode) || changed(DrawAttribute::Texture)))
    setupTextureTiles(currentWorkload());
  if (changed(DrawAttribute::Lights)) lightsEnabled = rsp.lightCount > 0;
  if (changed(DrawAttribute::ObjRenderMode)) drawCall.objRenderMode = rsp.objRenderMode;
  if (changed(DrawAttribute::Extended)) {
    drawCall.vertexTestZMode = rsp.extended.vertexTestZ;
    drawCall.vertexTestZIndex = rsp.extended.vertexTestZIndex;
  }
  if (changed(DrawAttribute::ExtendedFlags)) drawCall.extendedFlags = rdp.extendedFlags;
  drawStatus.clearChanges();
}

// Looks for framebuffers whose RAM has changed, once for each time rdramCheckPending is set.
// Without a sink it returns early and the request stays pending.
void State::checkRDRAM() {
  if (!rdramCheckPending || !sink_) return;
  Workload& w = currentWorkload();
  framebufferManager.storeRAM(w.fbStorage, rdram_, w.currentFramebufferPairIndex());
  framebufferManager.checkRAM(rdram_, changedFramebuffers, true);
  uploadFramebuffers.clear();
  for (Framebuffer* fb : changedFramebuffers) {
    // Framebuffers excused from this check or marked staleRAM are left alone. Of the others, those
    // with a native copy are uploaded if an uploader is bound, and the rest are discarded by
    // address.
    if (fb->skipNextCheck || fb->staleRAM) continue;
    if (fb->nativeCopy && ramUploader_ != nullptr)
      uploadFramebuffers.push_back(fb);
    else
      pendingDiscards.push_back(fb->addressStart);
  }
  // A read-back excuses this check only. The game may write the pixels it
  // read back into RAM exactly as render-to-RAM wrote them, so that this
  // check sees no change at all: a mark left standing would hide the next
  // real write of the game's CPU.
  framebufferManager.clearCheckSkips();
  // What the CPU changed in a framebuffer the GPU wrote back is drawn into
  // its render target by the current pair's RAM-write operations.
  if (!uploadFramebuffers.empty()) {
    uploadedOperations.clear();
    ramUploader_->uploadRAM(rdram_, w, uploadFramebuffers.data(), uploadFramebuffers.size(), uploadedOperations,
                            pendingDiscards);
    pendingFramebufferOperations.insert(pendingFramebufferOperations.end(), uploadedOperations.begin(),
                                        uploadedOperations.end());
  }
  // The discarded framebuffers are erased now; their addresses stay pending
  // for the current pair. changedFramebuffers and uploadFramebuffers must
  // not be read after this.
  changedFramebuffers.clear();
  uploadFramebuffers.clear();
  framebufferManager.performDiscards(pendingDiscards);
  rdramCheckPending = false;
}

void State::updateRenderFlagSampleCount() {
  // The code is the base-2 logarithm of the sample count, so 8 samples give 3. An unlisted count
  // keeps the previous code.
  switch (userConfig.msaaSampleCount()) {
    case 1: sampleCountCode = 0; break;
    case 2: sampleCountCode = 1; break;
    case 4: sampleCountCode = 2; break;
    case 8: sampleCountCode = 3; break;
    default: break;
  }
}

bool State::dumpRDRAM(const std::string& path) const {
  uint32_t size = rdram_.size() < 0x7FFFFF ? rdram_.size() : 0x7FFFFF;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool written = std::fwrite(rdram_.base(), 1, size, f) == size;
  // fclose writes out buffered data and can fail by itself, so its result counts too. It comes
  // first in the expression so that the file is closed even after a short write.
  return std::fclose(f) == 0 && written;
}

void State::dpInterrupt() {
  // The bit is set before the callback runs, so the callback already finds the interrupt pending.
  // Either pointer may be null.
  if (miInterruptRegister_) *miInterruptRegister_ |= 0x20;
  if (checkInterrupts_) checkInterrupts_();
}

void State::spInterrupt() {
  if (miInterruptRegister_) *miInterruptRegister_ |= 0x01;
  if (checkInterrupts_) checkInterrupts_();
}

bool State::pushReturnAddress(const DisplayList* dl) {
  if (returnAddressStack.size() >= kReturnStackDepth) return false;
  returnAddressStack.push_back(dl);
  return true;
}

const DisplayList* State::popReturnAddress() {
  if (returnAddressStack.empty()) return nullptr;
  const DisplayList* dl = returnAddressStack.back();
  returnAddressStack.pop_back();
  return dl;
}

void State::startSpriteCommand(uint64_t word) {
  if (word == spriteCommand.word) return;
  // Pending triangles are filed while the old word is still set, so they count towards the command
  // they were drawn under. Repeating the current word continues that command.
  flush();
  spriteCommand.callCount = 0;
  spriteCommand.word = word;
}

void State::endSpriteCommand() {
  if (spriteCommand.word == 0) return;
  // This flush can raise callCount, so it has to precede the test below; a command that filed no
  // calls is not recorded.
  flush();
  if (spriteCommand.callCount != 0 && sink_) currentWorkload().spriteCommands.push_back(spriteCommand);
  spriteCommand.word = 0;
}

const DisplayList* State::fromRDRAM(uint32_t offset) const {
  return reinterpret_cast<const DisplayList*>(rdram_.span(offset, sizeof(DisplayList), "display list"));
}

// Restores the same values as the member initialisers in the header, so a changed default has to
// be changed in both places.
void State::clearExtended() {
  refreshRate = 0xFFFF;
  renderToRAM = 0xFF;
  vertexTestZActive = false;
  ditherNoiseStrength = 1.0f;
  extendedRDRAM = false;
  texcoordWrapPoint = {8092.0f, 8092.0f};
  disableExtendedGBI();
  rsp_->clearExtended();
  rdp_->clearExtended();
}

}  // namespace Tessel
