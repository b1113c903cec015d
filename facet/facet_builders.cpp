/*
 * Hands a finished builder description to the device. A builder still open between begin and end
 * aborts the process, because end is what stores the array pointers in the description.
 */
#include "facet_builders.h"

#include "facet.h"

namespace facet {

std::unique_ptr<RenderDescriptorSet> RenderDescriptorSetBuilder::create(RenderDevice* device) const {
  if (open) {
    std::fprintf(stderr, "facet: RenderDescriptorSetBuilder::create called before end.\n");
    std::abort();
  }
  return device->createDescriptorSet(descriptorSetDesc);
}

// Defined here because destroying the unique_ptr member needs the complete RenderDescriptorSet,
// which the header only declares.
RenderDescriptorSetBase::~RenderDescriptorSetBase() = default;

std::unique_ptr<RenderPipelineLayout> RenderPipelineLayoutBuilder::create(RenderDevice* device) const {
  if (open) {
    std::fprintf(stderr, "facet: RenderPipelineLayoutBuilder::create called before end.\n");
    std::abort();
  }
  return device->createPipelineLayout(layoutDesc);
}

}  // namespace facet
