// The records in which the renderer state writes down one frame of draws: the
// draw status and draw call, closed game calls, projections with their light
// managers, framebuffer pairs, tile records and validation warnings. They are
// filled on the display-list thread and read by the GPU side after the
// workload is handed over; they carry no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel_fixed_rect.h"
#include "tessel_framebuffer_operation.h"
#include "tessel_interop.h"
#include "tessel_rdp_types.h"
#include "tessel_shader_common.h"

namespace Tessel {

class State;

enum class DrawAttribute : uint32_t {
  Zero = 0,
  UID = 1,
  Tris = 2,
  Scissor = 5,
  Combine = 7,
  Texture = 8,
  OtherMode = 9,
  GeometryMode = 11,
  PrimColor = 12,
  EnvColor = 13,
  FogColor = 14,
  FillColor = 15,
  BlendColor = 16,
  Lights = 18,
  FramebufferPair = 21,
  PrimDepth = 22,
  Convert = 23,
  Key = 24,
  ObjRenderMode = 25,
  Extended = 26,
  ExtendedFlags = 27,
};

class DrawStatus {
 public:
  DrawStatus() = default;
  explicit DrawStatus(uint32_t bits) : bits_(bits) {}
  void reset() { bits_ = 0; }
  void clearChanges() { bits_ = 0; }
  void setChanged(DrawAttribute a) { bits_ |= 1u << uint32_t(a); }
  void clearChange(DrawAttribute a) { bits_ &= ~(1u << uint32_t(a)); }
  bool isChanged(DrawAttribute a) const { return (bits_ >> uint32_t(a)) & 1; }
  bool isChanged() const { return bits_ != 0; }
  uint32_t bits() const { return bits_; }

 private:
  uint32_t bits_ = 0;
};

struct DrawCall {
  // The state never reads the first and last word; the microcodes' half-word
  // commands keep their w1 there.
  uint32_t firstWord = 0;
  uint32_t callIndex = 0;
  uint16_t minWorldMatrix = 0xFFFF, maxWorldMatrix = 0;
  uint32_t triangleCount = 0;
  FixedRect rect;
  int16_t rectDsdx = 0, rectDtdy = 0;
  uint16_t rectLeftOrigin = 0x800, rectRightOrigin = 0x800;
  FixedRect scissorRect;
  uint16_t scissorLeftOrigin = 0x800, scissorRightOrigin = 0x800;
  uint32_t combineL = 0, combineH = 0;  // first and second command word
  uint32_t otherModeL = 0, otherModeH = 0;
  float primColor[4] = {}, primLOD[2] = {}, primDepth[2] = {};
  float envColor[4] = {}, fogColor[4] = {}, blendColor[4] = {};
  float keyCenter[3] = {}, keyScale[3] = {};
  int32_t convertK[6] = {};
  uint32_t fillColor = 0;
  uint32_t tileIndex = 0, tileCount = 0;
  uint32_t loadIndex = 0, loadCount = 0;
  uint8_t rectAspect = 0, scissorAspect = 0, scissorMode = 0;
  uint8_t textureOn = 0, textureTile = 0, textureLevels = 0;
  uint8_t NoN = 0;
  uint32_t geometryMode = 0;
  uint32_t objRenderMode = 0;
  uint32_t cullBothMask = 0, shadingSmoothMask = 0;
  uint8_t vertexTestZMode = 0;
  uint32_t vertexTestZIndex = 0;
  uint32_t extendedFlags = 0;
  interop::ExtraParams extraParams = {};
  uint32_t lastWord = 0;

  // Display name of an attribute: "Scissor", "Combine", ... or "Unknown".
  static std::string attributeName(DrawAttribute attribute);
  // Both rectangle steps are +1.0 or -1.0 (5.10: 1024 or -1024).
  bool identityRectScale() const;
};

struct GameCall {
  DrawCall callDesc;
  ShaderDescription shaderDesc;
  uint32_t rdpFaceStart = 0, rspFaceStart = 0;
  float interpolationFloat = 0.0f;
  bool interpolationEnabled = true;
};

struct DrawCallTile {
  LoadTile loadTile;
  uint64_t tmemHashOrID = 0;  // replacement hash or the tile copy's id
  uint16_t sampleWidth = 0, sampleHeight = 0;
  uint16_t lineWidth = 0;
  uint32_t tlutType = 0;
  int32_t minS = 0, minT = 0, maxS = 0, maxT = 0;
  bool syncRequired = false;
  bool tileCopyUsed = false;
  uint16_t tileCopyWidth = 0, tileCopyHeight = 0;
  uint8_t reinterpretTile = 0;
  uint8_t reinterpretSiz = 0, reinterpretFmt = 0;
  bool samplesBeyondTMEM = false;
  bool valid = false;
  void resetBounds() { minS = minT = INT32_MAX, maxS = maxT = INT32_MIN; }
};

struct CommandWarning {
  enum class Kind : uint32_t { LoadOperation = 0, TextureTile = 1, Blender = 2 };
  Kind kind = Kind::LoadOperation;
  std::string message;
  uint32_t index = 0;  // load operation or tile
  uint32_t pairIndex = 0, projectionIndex = 0, callIndex = 0;
  static CommandWarning format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
};

// The N64 lights a projection's draws use, gathered as directional lights
// and an ambient sum.
class LightManager {
 public:
  struct Directional {
    float4 direction;
    float4 colorSum;
    float intensitySum = 0.0f;
  };
  void reset();
  // Handles the RSP's light slot as a directional light, unless
  // skipPointLights is set and the slot holds a point light.
  void processLight(const State* state, uint32_t slot, bool skipPointLights);
  void processDirLight(const State* state, uint32_t slot);
  void processAmbientLight(const State* state, uint32_t slot);
  // Point lights take no part in the estimate.
  void processPointLight(const State*, uint32_t) {}
  // The sun as the shaders' point light: the strongest direction seen (or a
  // fixed default when none has any intensity), `distance` away along it, its
  // mean colour scaled by `intensity`.
  interop::PointLight estimatedSunLight(float intensity, float distance) const;
  // The mean ambient colour times `scale` (fourth component 0).
  float4 estimatedAmbientLight(float scale) const;
  const std::vector<Directional>& directionalLights() const { return directional_; }
  float4 ambientSum() const { return ambientSum_; }
  int32_t ambientCount() const { return ambientCount_; }

 private:
  std::vector<Directional> directional_;
  std::vector<Directional> unusedLights_;  // emptied by reset; nothing fills it
  float4 ambientSum_;
  int32_t ambientCount_ = 0;
};

struct Projection {
  enum class Type : uint32_t { None = 0, Perspective = 1, Orthographic = 2, Rectangle = 3, Triangle = 4 };
  Type type = Type::None;
  uint32_t transformsIndex = 0;
  std::vector<GameCall> gameCalls;  // a pool: the first gameCallCount are live
  uint32_t gameCallCount = 0;
  LightManager lightManager;
  std::vector<interop::PointLight> pointLights;
  uint32_t pointLightCount = 0;
  FixedRect scissorRect;

  void reset();
  bool usesViewport() const { return type == Type::Perspective || type == Type::Orthographic; }
  void addGameCall(const GameCall& call);
  void addPointLight(const interop::PointLight& light);
};

struct FramebufferPair {
  enum class FlushReason : uint32_t {
    None = 0,
    SamplingFromColorImage = 1,
    SamplingFromDepthImage = 2,
    ColorImageChanged = 3,
    DepthImageChanged = 4,
    ProcessDisplayListsEnd = 5,
  };
  struct ColorImage {
    uint32_t address = 0;
    uint8_t fmt = 0, siz = 0;
    uint16_t width = 0;
    bool formatChanged = false;
  } colorImage;
  struct DepthImage {
    uint32_t address = 0;
    bool formatChanged = false;
  } depthImage;
  uint32_t flags = 0;  // bit 0: fills the next pair's depth image
  uint32_t displayListAddress = 0;
  uint64_t displayListCounter = 0;
  std::vector<Projection> projections;  // a pool: the first projectionCount are live
  uint32_t projectionCount = 0;
  std::vector<uint32_t> discards;
  std::vector<FramebufferOperation> startFbOperations;
  std::vector<FramebufferOperation> endFbOperations;
  bool depthRead = false, depthWrite = false;
  bool syncRequired = false;
  bool fillOnly = true;
  uint32_t gameCallCount = 0;
  uint32_t ditherPatterns[4] = {};
  FixedRect scissorRect, drawColorRect, drawDepthRect;
  FlushReason flushReason = FlushReason::None;

  void reset();
  bool isEmpty() const;
  void addGameCall(const GameCall& call);
  bool inProjection(uint32_t index, Projection::Type type) const;
  uint32_t changeProjection(uint32_t index, Projection::Type type);
  bool earlyPresentCandidate() const;
  Projection& lastProjection() { return projections[projectionCount - 1]; }
  // Editor text of a flush reason; "No valid reason provided." otherwise.
  static const char* flushReasonText(FlushReason reason);
};

// One entry of a transform-group stack; also an element of the draw data.
struct TransformGroup {
  uint32_t matrixId = 0xFFFFFFFF;
  bool decompose = true;
  uint8_t settings[12] = {2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0};
};

struct SpriteCommand {
  uint32_t fbPairIndex = 0, projectionIndex = 0, callIndex = 0, callCount = 0;
  uint64_t word = 0;
};

}  // namespace Tessel
