/*
 * Hands out sets of GPU textures that hold converted RAM contents and their change mask, reusing
 * free ones of the same type and rounded size. A caller obtains a change with use, may find it
 * again by id, and gives it back with release or, for all at once, reset. Giving back only clears
 * the used flag, so textures and descriptor sets live as long as the pool.
 */
#include "tessel_framebuffer_changes.h"

namespace Tessel {

namespace {

using RT = facet::RenderDescriptorRangeType;

// 1 and 32 give 32, 33 gives 64. Zero stays zero, because the unsigned wrap below and the final
// addition cancel out.
uint32_t roundUp32(uint32_t value) { return ((value - 1) & ~31u) + 32; }

std::unique_ptr<facet::RenderTexture> changeTexture(facet::RenderDevice* device, uint32_t width, uint32_t height,
                                                    facet::RenderFormat format) {
  facet::RenderTextureDesc desc;
  desc.dimension = facet::RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.depth = 1;
  desc.mipLevels = 1;
  desc.arraySize = 1;
  desc.format = format;
  // Storage and unordered access are needed because the RAM reads write these textures from a
  // shader.
  desc.flags = facet::RenderTextureFlag::STORAGE | facet::RenderTextureFlag::UNORDERED_ACCESS;
  return device->createTexture(desc);
}

}  // namespace

FramebufferChange* FramebufferChangePool::use(RenderWorker* worker, FramebufferChange::Type type, uint32_t width,
                                              uint32_t height, bool usesHDR) {
  // Rounding comes before the search, since the stored sizes are rounded too. It also lets nearby
  // sizes share an entry: 300 and 320 both become 320.
  width = roundUp32(width);
  height = roundUp32(height);
  for (auto& [id, change] : changes) {
    if (!change.used && change.type == type && change.width == width && change.height == height) {
      change.used = true;
      return &change;
    }
  }
  const uint64_t id = nextId++;
  // Map entries keep their address when others are inserted, so pointers returned earlier stay
  // valid as the pool grows.
  FramebufferChange& change = changes[id];
  change.id = id;
  change.type = type;
  change.width = width;
  change.height = height;
  change.used = true;
  facet::RenderDevice* device = worker->device;
  const facet::RenderFormat pixelFormat =
      type == FramebufferChange::Type::Color ? RenderTarget::colorBufferFormat(usesHDR) : facet::RenderFormat::R32_FLOAT;
  // The opposite kind's format: R32_FLOAT for a colour change, the colour format for a depth one.
  const facet::RenderFormat otherFormat =
      type == FramebufferChange::Type::Color ? facet::RenderFormat::R32_FLOAT : RenderTarget::colorBufferFormat(usesHDR);
  change.pixelTexture = changeTexture(device, width, height, pixelFormat);
  change.discardTexture = changeTexture(device, width, height, otherFormat);
  change.booleanTexture = changeTexture(device, width, height, facet::RenderFormat::R8_UINT);
  change.drawSet = std::make_unique<TargetDescriptorSet>(device, std::initializer_list<std::pair<uint32_t, RT>>{
                                                                     {1, RT::TEXTURE}, {2, RT::TEXTURE}, {3, RT::TEXTURE}});
  change.readSet = std::make_unique<TargetDescriptorSet>(
      device, std::initializer_list<std::pair<uint32_t, RT>>{
                  {0, RT::READ_WRITE_TEXTURE}, {1, RT::READ_WRITE_TEXTURE}, {2, RT::READ_WRITE_TEXTURE}});
  using L = facet::RenderTextureLayout;
  facet::RenderDescriptorSet* draw = change.drawSet->descriptorSet.get();
  // The first argument is the position in the set's list, not the binding number: positions 0 to 2
  // are bindings 1 to 3.
  draw->setTexture(0, change.pixelTexture.get(), L::SHADER_READ, nullptr);
  draw->setTexture(1, change.pixelTexture.get(), L::SHADER_READ, nullptr);
  draw->setTexture(2, change.booleanTexture.get(), L::SHADER_READ, nullptr);
  facet::RenderDescriptorSet* read = change.readSet->descriptorSet.get();
  // Binding 0 must get a colour format and binding 1 a depth format whatever the type, so a depth
  // change puts its discard texture at 0 and its pixels at 1.
  const bool colour = type == FramebufferChange::Type::Color;
  // The read set names the general layout for storage writes, while the draw set names the same
  // textures as shader-read, so they must change layout between the two uses.
  read->setTexture(0, colour ? change.pixelTexture.get() : change.discardTexture.get(), L::GENERAL, nullptr);
  read->setTexture(1, colour ? change.discardTexture.get() : change.pixelTexture.get(), L::GENERAL, nullptr);
  read->setTexture(2, change.booleanTexture.get(), L::GENERAL, nullptr);
  return &change;
}

FramebufferChange* FramebufferChangePool::get(uint64_t id) {
  auto it = changes.find(id);
  return it == changes.end() ? nullptr : &it->second;
}

void FramebufferChangePool::release(uint64_t id) {
  // Clearing the flag leaves the contents in place until a later use hands the entry out again.
  if (FramebufferChange* change = get(id)) change->used = false;
}

void FramebufferChangePool::reset() {
  for (auto& entry : changes) entry.second.used = false;
}

}  // namespace Tessel
