// Translation of the fixed-function enumerations of pipelines to Vulkan.
// Values outside each range give the invalid enumerator, so the native call
// rejects them instead of silently using a default.
#include "facet_vulkan_pipelines.h"
#include "facet_vulkan_resources.h"

namespace facet {

namespace {

// Vulkan numbers of the blend weights, indexed by RenderBlend minus one.
constexpr VkBlendFactor BlendTable[] = {
    VK_BLEND_FACTOR_ZERO,
    VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
    VK_BLEND_FACTOR_CONSTANT_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
    VK_BLEND_FACTOR_SRC1_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
    VK_BLEND_FACTOR_SRC1_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
};

// Indexed by RenderLogicOperation minus one. The order differs from Vulkan's own numbering, so
// subtracting one would not be enough: the second entry is VK_LOGIC_OP_SET, which Vulkan numbers
// 15. Reordering entries changes the meaning of existing interface values.
constexpr VkLogicOp LogicTable[] = {
    VK_LOGIC_OP_CLEAR,        VK_LOGIC_OP_SET,           VK_LOGIC_OP_COPY,        VK_LOGIC_OP_COPY_INVERTED,
    VK_LOGIC_OP_NO_OP,        VK_LOGIC_OP_INVERT,        VK_LOGIC_OP_AND,         VK_LOGIC_OP_NAND,
    VK_LOGIC_OP_OR,           VK_LOGIC_OP_NOR,           VK_LOGIC_OP_XOR,         VK_LOGIC_OP_EQUIVALENT,
    VK_LOGIC_OP_AND_REVERSE,  VK_LOGIC_OP_AND_INVERTED,  VK_LOGIC_OP_OR_REVERSE,  VK_LOGIC_OP_OR_INVERTED,
};

// Enumerations whose Vulkan value is the interface value minus one.
template <typename VulkanEnum>
VulkanEnum minusOne(uint32_t value, uint32_t last) {
  // Testing the lower bound first keeps 0 from wrapping round in the unsigned subtraction. With
  // last = 8, value 1 gives 0, value 8 gives 7, and both 0 and 9 give the invalid enumerator.
  return (value >= 1 && value <= last) ? VulkanEnum(value - 1) : VulkanEnum(VulkanInvalidEnum);
}

}  // namespace

// Builds the mask bit by bit because the two flag sets are independent. Bits without a test here
// are dropped, and an input of 0 gives an empty mask.
VkShaderStageFlags toVkShaderStages(uint32_t stageFlags) {
  VkShaderStageFlags stages = 0;
  if (stageFlags & RenderShaderStageFlag::VERTEX) stages |= VK_SHADER_STAGE_VERTEX_BIT;
  if (stageFlags & RenderShaderStageFlag::GEOMETRY) stages |= VK_SHADER_STAGE_GEOMETRY_BIT;
  if (stageFlags & RenderShaderStageFlag::PIXEL) stages |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (stageFlags & RenderShaderStageFlag::COMPUTE) stages |= VK_SHADER_STAGE_COMPUTE_BIT;
  if (stageFlags & RenderShaderStageFlag::RAYGEN) stages |= VK_SHADER_STAGE_RAYGEN_BIT_KHR;
  if (stageFlags & RenderShaderStageFlag::ANY_HIT) stages |= VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
  if (stageFlags & RenderShaderStageFlag::CLOSEST_HIT) stages |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
  if (stageFlags & RenderShaderStageFlag::MISS) stages |= VK_SHADER_STAGE_MISS_BIT_KHR;
  if (stageFlags & RenderShaderStageFlag::CALLABLE) stages |= VK_SHADER_STAGE_CALLABLE_BIT_KHR;
  return stages;
}

// The bound 17 is the length of BlendTable and must change together with it. Value 7, for example,
// reads BlendTable[6], VK_BLEND_FACTOR_DST_ALPHA, whose Vulkan number is 8, so this enumeration
// cannot go through minusOne.
VkBlendFactor toVk(RenderBlend blend) {
  uint32_t value = uint32_t(blend);
  return (value >= 1 && value <= 17) ? BlendTable[value - 1] : VkBlendFactor(VulkanInvalidEnum);
}

// Covers the five core operations, from VK_BLEND_OP_ADD (0) to VK_BLEND_OP_MAX (4).
VkBlendOp toVk(RenderBlendOperation operation) { return minusOne<VkBlendOp>(uint32_t(operation), 5); }

// The bound 16 is the length of LogicTable; value 2 reads LogicTable[1], VK_LOGIC_OP_SET.
VkLogicOp toVk(RenderLogicOperation operation) {
  uint32_t value = uint32_t(operation);
  return (value >= 1 && value <= 16) ? LogicTable[value - 1] : VkLogicOp(VulkanInvalidEnum);
}

// Values 1 to 8 map to VK_STENCIL_OP_KEEP (0) through VK_STENCIL_OP_DECREMENT_AND_WRAP (7).
VkStencilOp toVk(RenderStencilOp operation) { return minusOne<VkStencilOp>(uint32_t(operation), 8); }

// Value 1 becomes VK_COMPARE_OP_NEVER (0) and value 8 becomes VK_COMPARE_OP_ALWAYS (7).
VkCompareOp toVk(RenderComparisonFunction function) { return minusOne<VkCompareOp>(uint32_t(function), 8); }

// The limit of 6 ends at VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN (5), so the adjacency and patch
// topologies cannot be reached from here.
VkPrimitiveTopology toVk(RenderPrimitiveTopology topology) {
  return minusOne<VkPrimitiveTopology>(uint32_t(topology), 6);
}

VkCullModeFlags toVk(RenderCullMode mode) {
  switch (mode) {
    case RenderCullMode::NONE: return VK_CULL_MODE_NONE;
    case RenderCullMode::FRONT: return VK_CULL_MODE_FRONT_BIT;
    case RenderCullMode::BACK: return VK_CULL_MODE_BACK_BIT;
    // VkCullModeFlags is a plain integer mask, so the invalid value needs no cast to an
    // enumeration.
    default: return VulkanInvalidEnum;
  }
}

// A two-way choice: every value other than COUNTER_CLOCKWISE gives clockwise, and the invalid
// enumerator is not used.
VkFrontFace toVk(RenderFrontFace face) {
  return face == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
}

VkVertexInputRate toVk(RenderInputSlotClassification classification) {
  switch (classification) {
    case RenderInputSlotClassification::PER_VERTEX_DATA: return VK_VERTEX_INPUT_RATE_VERTEX;
    case RenderInputSlotClassification::PER_INSTANCE_DATA: return VK_VERTEX_INPUT_RATE_INSTANCE;
    // A classification that is neither per vertex nor per instance is passed on as invalid, not
    // read as per vertex.
    default: return VkVertexInputRate(VulkanInvalidEnum);
  }
}

}  // namespace facet
