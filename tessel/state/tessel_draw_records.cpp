/*
 * Collects one frame's draws and answers questions about them. A framebuffer pair opens a
 * projection with changeProjection, and addGameCall then puts calls into the newest one, so a
 * projection must be open first; the pair derives its depth, fill-only and dither state from each
 * call. Projections, calls and point lights live in pools whose counts drop to zero on reset while
 * the elements stay for reuse. The light manager merges lights by direction and later condenses
 * them into one sun and one ambient colour.
 */
#include "tessel_draw_records.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "tessel_rsp.h"
#include "tessel_state.h"

namespace Tessel {

std::string DrawCall::attributeName(DrawAttribute a) {
  switch (a) {
    case DrawAttribute::Zero: return "Zero";
    case DrawAttribute::UID: return "UID";
    case DrawAttribute::Tris: return "Tris";
    case DrawAttribute::Scissor: return "Scissor";
    case DrawAttribute::Combine: return "Combine";
    case DrawAttribute::Texture: return "Texture";
    case DrawAttribute::OtherMode: return "OtherMode";
    case DrawAttribute::GeometryMode: return "GeometryMode";
    case DrawAttribute::PrimColor: return "PrimColor";
    case DrawAttribute::EnvColor: return "EnvColor";
    case DrawAttribute::FogColor: return "FogColor";
    case DrawAttribute::FillColor: return "FillColor";
    case DrawAttribute::BlendColor: return "BlendColor";
    case DrawAttribute::Lights: return "Lights";
    case DrawAttribute::Extended: return "Extended";
    default: return "Unknown";
  }
}

bool DrawCall::identityRectScale() const {
  auto unit = [](int16_t v) { return v == 1024 || v == -1024; };
  return unit(rectDsdx) && unit(rectDtdy);
}

CommandWarning CommandWarning::format(const char* fmt, ...) {
  CommandWarning w;
  va_list args;
  va_start(args, fmt);
  // A va_list can't be walked twice, so the measuring pass uses up a copy and leaves args for the
  // writing pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A zero length or a formatting error (negative n) leaves the message empty.
  if (n > 0) {
    w.message.resize(size_t(n));
    std::vsnprintf(w.message.data(), size_t(n) + 1, fmt, args);
  }
  va_end(args);
  return w;
}

void LightManager::reset() {
  directional_.clear();
  unusedLights_.clear();
  ambientSum_ = float4(0.0f);
  ambientCount_ = 0;
}

void LightManager::processLight(const State* state, uint32_t slot, bool skipPointLights) {
  const uint8_t* light = state->rsp().lightRecord(slot);
  // A nonzero byte 3 marks a point light. Without skipPointLights such a record is still read as a
  // directional light.
  if (skipPointLights && light[3] != 0) return;
  processDirLight(state, slot);
}

void LightManager::processDirLight(const State* state, uint32_t slot) {
  const uint8_t* light = state->rsp().lightRecord(slot);
  float3 c(light[0] / 255.0f, light[1] / 255.0f, light[2] / 255.0f);
  // The squared length of the colour is its weight, so bright lights dominate the mean. Red (1, 0,
  // 0) weighs 1 and white (1, 1, 1) weighs 3; sharing a direction they sum to (4, 3, 3) over 4, a
  // mean of (1, 0.75, 0.75).
  float e = c.x * c.x + c.y * c.y + c.z * c.z;
  float3 d(int8_t(light[8]) / 127.0f, int8_t(light[9]) / 127.0f, int8_t(light[10]) / 127.0f);
  for (Directional& l : directional_) {
    // Exact float comparison is enough because equal direction bytes give equal quotients.
    if (l.direction.x == d.x && l.direction.y == d.y && l.direction.z == d.z) {
      l.colorSum += float4(c * e, 0.0f);
      l.intensitySum += e;
      return;
    }
  }
  directional_.push_back({float4(d, 0.0f), float4(c * e, 0.0f), e});
}

void LightManager::processAmbientLight(const State* state, uint32_t slot) {
  const uint8_t* light = state->rsp().lightRecord(slot);
  ambientSum_.x += light[0] / 255.0f;
  ambientSum_.y += light[1] / 255.0f;
  ambientSum_.z += light[2] / 255.0f;
  ambientCount_++;
}

interop::PointLight LightManager::estimatedSunLight(float intensity, float distance) const {
  const Directional* pick = nullptr;
  float best = 0.0f;
  for (const Directional& l : directional_) {
    // The strict test from zero passes over lights without intensity, so the division by
    // intensitySum below never meets a zero. On a tie the earlier direction stays.
    if (l.intensitySum > best) best = l.intensitySum, pick = &l;
  }
  float3 d(0.5f, 1.0f, 0.0f), n(0.4472136f, 0.8944272f, 0.0f), k(0.8f, 0.7f, 0.6f);
  if (pick) {
    d = float3(pick->direction.x, pick->direction.y, pick->direction.z);
    float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    n = float3(d.x / len, d.y / len, d.z / len);
    k = float3(pick->colorSum.x, pick->colorSum.y, pick->colorSum.z) / pick->intensitySum;
  }
  interop::PointLight sun{};
  sun.position = n * distance;
  sun.direction = d;
  sun.diffuseColor = k * intensity;
  sun.attenuationRadius = 99999997952.0f;
  // The radius grows with the distance, so the sun keeps its apparent size: distance 1000 gives
  // radius 10.
  sun.pointRadius = distance * 0.01f;
  sun.spotFalloffCosine = 1.0f;
  sun.spotMaxCosine = 1.0f;
  sun.specularColor = sun.diffuseColor * 0.5f;
  sun.shadowOffset = 0.0f;
  sun.attenuationExponent = 1.0f;
  sun.flickerIntensity = 0.0f;
  sun.groupBits = 1;
  return sun;
}

float4 LightManager::estimatedAmbientLight(float scale) const {
  float count = float(ambientCount_);
  return float4(ambientSum_.x / count * scale, ambientSum_.y / count * scale, ambientSum_.z / count * scale, 0.0f);
}

// Pool append: the live count grows by one and the element there is
// overwritten; the array never shrinks.
template <typename T>
static T& poolAppend(std::vector<T>& pool, uint32_t& count) {
  // The returned element still holds what its last use left there, so callers must overwrite or
  // reset it. The reference lasts only until the next append, which may move the array.
  uint32_t n = count;
  if (pool.capacity() < size_t(n) + 1) pool.reserve(2 * (size_t(n) + 1));
  if (pool.size() < size_t(n) + 1) pool.resize(size_t(n) + 1);
  count = n + 1;
  return pool[n];
}

void Projection::reset() {
  type = Type::None;
  transformsIndex = 0;
  gameCallCount = 0;
  pointLightCount = 0;
  scissorRect.reset();
  lightManager.reset();
}

void Projection::addGameCall(const GameCall& call) {
  poolAppend(gameCalls, gameCallCount) = call;
  if (!call.callDesc.scissorRect.isNull()) scissorRect.merge(call.callDesc.scissorRect);
}

void Projection::addPointLight(const interop::PointLight& light) { poolAppend(pointLights, pointLightCount) = light; }

void FramebufferPair::reset() {
  gameCallCount = 0;
  depthRead = depthWrite = syncRequired = false;
  // Starts true because addGameCall can only turn it off; a pair without calls therefore reads as
  // fill-only.
  fillOnly = true;
  flags = 0;
  displayListAddress = 0;
  displayListCounter = 0;
  projectionCount = 0;
  for (uint32_t& d : ditherPatterns) d = 0;
  flushReason = FlushReason::None;
  scissorRect.reset();
  drawColorRect.reset();
  drawDepthRect.reset();
  discards.clear();
  startFbOperations.clear();
  endFbOperations.clear();
  colorImage.formatChanged = depthImage.formatChanged = false;
}

bool FramebufferPair::isEmpty() const {
  return gameCallCount == 0 && startFbOperations.empty() && endFbOperations.empty();
}

void FramebufferPair::addGameCall(const GameCall& call) {
  Projection& p = lastProjection();
  p.addGameCall(call);
  uint32_t L = call.callDesc.otherModeL, H = call.callDesc.otherModeH;
  depthRead = depthRead || (L & 0x10);
  depthWrite = depthWrite || (L & 0x20);
  // One call outside a Rectangle projection, or with a cycle field other than 3, clears this until
  // the next reset.
  fillOnly = fillOnly && p.type == Projection::Type::Rectangle && ((H >> 20) & 3) == 3;
  gameCallCount++;
  ditherPatterns[(H >> 6) & 3]++;
}

bool FramebufferPair::inProjection(uint32_t index, Projection::Type type) const {
  if (projectionCount == 0) return false;
  // Only the newest projection is compared: going back to an earlier transform opens a new
  // projection, which keeps the calls in draw order.
  const Projection& p = projections[projectionCount - 1];
  return p.transformsIndex == index && p.type == type;
}

uint32_t FramebufferPair::changeProjection(uint32_t index, Projection::Type type) {
  Projection& p = poolAppend(projections, projectionCount);
  // The reset must precede the assignments, since it sets type to None and the index to 0. It also
  // drops the call count and lights a reused slot still carries.
  p.reset();
  p.type = type;
  p.transformsIndex = index;
  return projectionCount - 1;
}

// Returns false only when the pair's single call is a rectangle with one of the blends tested
// below. Any other call count, zero included, gives true at once.
bool FramebufferPair::earlyPresentCandidate() const {
  if (gameCallCount != 1) return true;
  for (uint32_t i = 0; i < projectionCount; i++) {
    const Projection& p = projections[i];
    if (p.type != Projection::Type::Rectangle || p.gameCallCount == 0) continue;
    const DrawCall& c = p.gameCalls[0].callDesc;
    uint32_t L = c.otherModeL, cycle = (c.otherModeH >> 20) & 3;
    bool forceBlend = (L >> 14) & 1;
    // The three two-bit fields must read 3, 2, 1, which is 0x0C840000 within otherModeL. The
    // second test looks for the same values two bits lower, 0x03210000.
    bool blend1 = ((L >> 26) & 3) == 3 && ((L >> 22) & 3) == 2 && ((L >> 18) & 3) == 1;
    bool blend2 = ((L >> 24) & 3) == 3 && ((L >> 20) & 3) == 2 && ((L >> 16) & 3) == 1;
    if (cycle == 0 && forceBlend && blend1) return false;
    // With forceBlend either blend rejects the pair; without it only the first one does. Cycle
    // values 2 and 3 never reject.
    if (cycle == 1 && (forceBlend ? (blend1 || blend2) : blend1)) return false;
  }
  return true;
}

const char* FramebufferPair::flushReasonText(FlushReason reason) {
  switch (reason) {
    case FlushReason::SamplingFromColorImage: return "The next framebuffer pair samples from this color image.";
    case FlushReason::SamplingFromDepthImage: return "The next framebuffer pair samples from this depth image.";
    case FlushReason::ColorImageChanged: return "The color image was changed.";
    case FlushReason::DepthImageChanged: return "The depth image was changed.";
    case FlushReason::ProcessDisplayListsEnd: return "All display lists were processed.";
    default: return "No valid reason provided.";
  }
}

}  // namespace Tessel
