// The sample-count dependent records and their programs: colour-depth copies
// through the N64 depth word at 1 and 4 samples, the change drawing, the
// raster resolve and the per-vertex depth test.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "facet_builders.h"
#include "support/gpu_program_test.h"
#include "tessel_pixel_codec.h"
#include "tessel_shader_layouts.h"

using facet::RenderFormat;
using facet::RenderTextureLayout;
namespace RenderBarrierStage = facet::RenderBarrierStage;
namespace RenderBufferFlag = facet::RenderBufferFlag;
namespace RenderTextureFlag = facet::RenderTextureFlag;
using RT = facet::RenderDescriptorRangeType;

namespace {

// Draws and dispatches the programs whose pipelines depend on the sample count, then checks the
// pixels, words or indices that come back. A test first calls setupMultisamplingShaders with its
// count and makes its targets with that same count, since a pipeline and its attachments must
// agree. Set, target and framebuffer build the resources, and draw records one full-screen pass;
// barriers between passes are left to the tests. Multisampled contents reach the CPU indirectly,
// either through the resolve or through a compute program that stores to a buffer.
constexpr uint32_t Size = 4;

// Pairs name the shader binding and the type, while later setBuffer and setTexture calls use the
// position in the list. The anonymous namespace keeps this type private to its translation unit,
// so another test source can have its own Set.
struct Set {
  facet::RenderDescriptorSetBuilder builder;
  std::unique_ptr<facet::RenderDescriptorSet> set;

  Set(facet::RenderDevice* device, std::initializer_list<std::pair<uint32_t, RT>> ranges) {
    builder.begin();
    for (const auto& [binding, type] : ranges) builder.addRange(type, binding);
    builder.end();
    set = builder.create(device);
  }
};

// Sets the count alone and leaves the other members of the description at their defaults.
facet::RenderMultisampling samples(uint32_t count) {
  facet::RenderMultisampling m;
  m.sampleCount = count;
  return m;
}

class MultisamplingPrograms : public tessel_test::GpuProgramTest {
 protected:
  // The count defaults to 1, the form readTexture is used on here. Colour and depth textures that
  // share a framebuffer must be made with equal counts.
  std::unique_ptr<facet::RenderTexture> target(RenderFormat format, uint32_t flags, uint32_t sampleCount = 1) {
    facet::RenderTextureDesc desc = facet_test::texture2D(Size, Size, format, flags);
    desc.multisampling = samples(sampleCount);
    return device->createTexture(desc);
  }
  std::unique_ptr<facet::RenderFramebuffer> framebuffer(const facet::RenderTexture* color,
                                                        const facet::RenderTexture* depth) {
    facet::RenderFramebufferDesc desc;
    // Points at the function's own parameter, which is valid until this function returns; the
    // description must not be kept beyond the createFramebuffer call.
    desc.colorAttachments = &color;
    desc.colorAttachmentsCount = 1;
    // Null for passes that draw colour only.
    desc.depthAttachment = depth;
    return device->createFramebuffer(desc);
  }
  // Draws `record` into `color` (and `depth`) reading `input` at binding 1.
  void draw(facet::RenderCommandList* list, const Tessel::PipelineRecord& record, facet::RenderTexture* color,
            facet::RenderTexture* depth, facet::RenderFramebuffer* fb, facet::RenderDescriptorSet* set,
            const void* push, uint32_t pushSize) {
    // Passes without a depth target hand in null and skip the transition. With one, depth becomes
    // writable here, so a caller needs its own barrier only if it clears depth first.
    if (depth != nullptr) {
      facet::RenderTextureBarrier toDepth = {depth, RenderTextureLayout::DEPTH_WRITE};
      list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
    }
    drawFullScreen(list, record, color, fb, Size, Size, set, push, pushSize);
  }
};

}  // namespace

TEST_F(MultisamplingPrograms, RecordsFollowTheSampleCount) {
  // The first setup uses one sample, because the checks that the multisample records are absent
  // hold only while no higher count has been set up on this library.
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  EXPECT_TRUE(library->rtCopyDepthToColor.built());
  EXPECT_TRUE(library->rtCopyColorToDepth.built());
  EXPECT_TRUE(library->fbChangesDrawColor.built());
  EXPECT_TRUE(library->fbChangesDrawDepth.built());
  EXPECT_TRUE(library->rspVertexTestZ.built());
  EXPECT_TRUE(library->rspVertexTestZMS.built());
  EXPECT_TRUE(library->postProcess.built());
  EXPECT_TRUE(library->debug.built());
  // With one sample there is nothing to resolve, so this record stays empty.
  EXPECT_FALSE(library->textureResolve.built());
  EXPECT_EQ(library->rtCopyColorToDepthMS.pipeline, nullptr);

  // Raising the count on the same library has to add the multisample variants.
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
  EXPECT_TRUE(library->textureResolve.built());
  EXPECT_TRUE(library->rtCopyColorToDepthMS.built());
  EXPECT_TRUE(library->rtCopyDepthToColorMS.built());
  // Kept only for comparing addresses, never dereferenced, so it does no harm if the pipeline were
  // replaced.
  const facet::RenderPipeline* fourSamples = library->rtCopyColorToDepthMS.pipeline.get();

  // Back to one sample: the multisample-only records stay as they were.
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  // An equal address shows that returning to one sample neither dropped nor replaced the
  // four-sample pipeline.
  EXPECT_EQ(library->rtCopyColorToDepthMS.pipeline.get(), fourSamples);
  EXPECT_TRUE(library->textureResolve.built());
  EXPECT_TRUE(library->rtCopyColorToDepthMS.built());
}

// Colour words drawn into depth and back give the same colour: at one sample
// directly, at four samples through the multisampled variants and the resolve.
TEST_F(MultisamplingPrograms, ColourDepthColourKeepsTheDepthWord) {
  std::mt19937 random(3);
  std::vector<uint8_t> colors(Size * Size * 4);
  // With each flag at 1 the change drawing covers the whole target, which turns it into a plain
  // copy of the source.
  std::vector<uint8_t> booleans(Size * Size, 1);
  for (uint32_t i = 0; i < Size * Size; ++i) {
    // A depth word has a depth delta of 0; its colour has alpha 0 and blue's low bit from bit 1.
    const uint32_t word = i == 0 ? 0xFFFC : i == 1 ? 0 : (random() & 0xFFFC);
    const Tessel::float4 c = Tessel::PixelCodec::rgba16ToFloat4(word);
    // These bytes are both the uploaded source and the expected result, so the comparison at the
    // end needs no second conversion.
    for (int ch = 0; ch < 4; ++ch) colors[i * 4 + ch] = uint8_t(Tessel::PixelCodec::floatToUINT8(c[ch]));
  }
  auto source = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, Size, Size, RenderFormat::R8G8B8A8_UNORM,
                              colors, 4);
  auto flags = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, Size, Size, RenderFormat::R8_UINT, booleans, 1);

  // One sample comes first, then four, on the same library; textures, framebuffers and sets are
  // made anew each time because they depend on the count.
  for (uint32_t count : {1u, 4u}) {
    // Has to come before the draws, so that the pipelines fit the targets created below.
    library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(count));
    const bool ms = count > 1;
    // Colour words into a (multisampled) colour target: the change drawing of every pixel.
    auto colorMS = target(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, count);
    // A colour attachment to go with depth in fbDepth. Its contents are never read; it needs the
    // same sample count as the depth target.
    auto scratch = target(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, count);
    auto depth = target(RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, count);
    auto back = target(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, count);
    // Stays at one sample in both rounds, and is drawn to only in the four-sample round.
    auto resolved = target(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    auto fbColor = framebuffer(colorMS.get(), nullptr);
    auto fbDepth = framebuffer(scratch.get(), depth.get());
    auto fbBack = framebuffer(back.get(), nullptr);
    auto fbResolved = framebuffer(resolved.get(), nullptr);

    // The colour and the depth change drawing are given sets of this same shape. Here the source
    // colours fill both bindings 1 and 2, and the flags sit at 3.
    Set changes(device.get(), {{1, RT::TEXTURE}, {2, RT::TEXTURE}, {3, RT::TEXTURE}});
    changes.set->setTexture(0, source.get(), RenderTextureLayout::SHADER_READ, nullptr);
    changes.set->setTexture(1, source.get(), RenderTextureLayout::SHADER_READ, nullptr);
    changes.set->setTexture(2, flags.get(), RenderTextureLayout::SHADER_READ, nullptr);
    Set fromColor(device.get(), {{1, RT::TEXTURE}});
    fromColor.set->setTexture(0, colorMS.get(), RenderTextureLayout::SHADER_READ, nullptr);
    Set fromDepth(device.get(), {{1, RT::TEXTURE}});
    // Depth is sampled in DEPTH_READ, not SHADER_READ, and the depthToRead barrier has to bring it
    // to this same layout.
    fromDepth.set->setTexture(0, depth.get(), RenderTextureLayout::DEPTH_READ, nullptr);
    Set fromBack(device.get(), {{1, RT::TEXTURE}});
    fromBack.set->setTexture(0, back.get(), RenderTextureLayout::SHADER_READ, nullptr);

    const Tessel::FbChangesDrawCommonCB changesPush = {{Size, Size}};
    const Tessel::RenderTargetCopyCB copyPush = {0};
    const Tessel::TextureCopyCB resolvePush = {{0.0f, 0.0f}, {float(Size), float(Size)}};
    run([&](facet::RenderCommandList* list) {
      // The chain is source to colorMS, colorMS to depth, depth to back and, with four samples,
      // back to resolved. Each pass samples what the one before it wrote, so the order is fixed
      // and a barrier stands between each pair.
      draw(list, library->fbChangesDrawColor, colorMS.get(), nullptr, fbColor.get(), changes.set.get(), &changesPush,
           sizeof(changesPush));
      facet::RenderTextureBarrier colorToRead = {colorMS.get(), RenderTextureLayout::SHADER_READ};
      list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &colorToRead, 1);
      // The copy must suit its input: the MS variant samples a multisampled texture, the plain one
      // a single-sample texture. Passing depth lets draw make it writable.
      draw(list, ms ? library->rtCopyColorToDepthMS : library->rtCopyColorToDepth, scratch.get(), depth.get(),
           fbDepth.get(), fromColor.set.get(), &copyPush, sizeof(copyPush));
      facet::RenderTextureBarrier depthToRead = {depth.get(), RenderTextureLayout::DEPTH_READ};
      list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &depthToRead, 1);
      draw(list, ms ? library->rtCopyDepthToColorMS : library->rtCopyDepthToColor, back.get(), nullptr, fbBack.get(),
           fromDepth.set.get(), &copyPush, sizeof(copyPush));
      // Skipped at one sample: back can then be read directly, and the resolve record is not built
      // by a one-sample setup alone.
      if (ms) {
        facet::RenderTextureBarrier backToRead = {back.get(), RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &backToRead, 1);
        draw(list, library->textureResolve, resolved.get(), nullptr, fbResolved.get(), fromBack.set.get(),
             &resolvePush, sizeof(resolvePush));
      }
    });
    const std::vector<uint8_t> got =
        readTexture(ms ? resolved.get() : back.get(), Size, Size, RenderFormat::R8G8B8A8_UNORM, 4);
    // The match is exact, with no tolerance: a word's colour must survive the trip through a float
    // depth without losing a bit.
    EXPECT_EQ(got, colors) << count << " samples";
  }
}

// Only flagged pixels of a change are drawn.
TEST_F(MultisamplingPrograms, ChangeDrawingSkipsUnflaggedPixels) {
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  std::vector<uint8_t> colors(Size * Size * 4), booleans(Size * Size);
  for (uint32_t i = 0; i < Size * Size; ++i) {
    // Flags pixels 0, 3, 6, 9, 12 and 15, so drawn and skipped pixels sit side by side in the
    // rows.
    booleans[i] = i % 3 == 0;
    // The values run from 0 to 15 * 16 + 3 = 243. None reaches 255, so a drawn pixel cannot be
    // mistaken for the white background.
    for (int ch = 0; ch < 4; ++ch) colors[i * 4 + ch] = uint8_t(i * 16 + ch);
  }
  auto source = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, Size, Size, RenderFormat::R8G8B8A8_UNORM,
                              colors, 4);
  auto flags = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, Size, Size, RenderFormat::R8_UINT, booleans, 1);
  auto color = target(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
  auto fb = framebuffer(color.get(), nullptr);
  Set changes(device.get(), {{1, RT::TEXTURE}, {2, RT::TEXTURE}, {3, RT::TEXTURE}});
  changes.set->setTexture(0, source.get(), RenderTextureLayout::SHADER_READ, nullptr);
  changes.set->setTexture(1, source.get(), RenderTextureLayout::SHADER_READ, nullptr);
  changes.set->setTexture(2, flags.get(), RenderTextureLayout::SHADER_READ, nullptr);
  const Tessel::FbChangesDrawCommonCB push = {{Size, Size}};
  run([&](facet::RenderCommandList* list) {
    // Needed here because the clear comes before draw, and the target must already be writable
    // then.
    facet::RenderTextureBarrier toDraw = {color.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDraw, 1);
    // The clear acts on the bound framebuffer, so binding has to precede it.
    list->setFramebuffer(fb.get());
    // White is the marker for pixels the drawing leaves alone; the check below expects 255 in
    // their four channels.
    list->clearColor(0, {1.0f, 1.0f, 1.0f, 1.0f}, nullptr, 0);
    draw(list, library->fbChangesDrawColor, color.get(), nullptr, fb.get(), changes.set.get(), &push, sizeof(push));
  });
  const std::vector<uint8_t> got = readTexture(color.get(), Size, Size, RenderFormat::R8G8B8A8_UNORM, 4);
  for (uint32_t i = 0; i < Size * Size; ++i) {
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(got[i * 4 + ch], booleans[i] ? colors[i * 4 + ch] : 255) << i;
    }
  }
}

// A block whose test vertex lies behind the background depth collapses to
// that vertex; one in front is copied.
TEST_F(MultisamplingPrograms, VertexTestZCollapsesHiddenBlocks) {
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
  // The same depth everywhere, so the outcome depends only on the vertex's z.
  std::vector<float> background(Size * Size, 0.5f);
  std::vector<uint8_t> backgroundBytes(background.size() * 4);
  std::memcpy(backgroundBytes.data(), background.data(), backgroundBytes.size());
  auto depth = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, Size, Size, RenderFormat::R32_FLOAT,
                             backgroundBytes, 4);
  // Vertex 0 in front (z 0.25), vertex 1 behind (z 0.75), both at pixel (1, 2) of a half-scale target.
  const float positions[] = {2.5f, 4.5f, 0.25f, 1.0f, 2.5f, 4.5f, 0.75f, 1.0f};
  // Six words although four are copied: the first and last show whether the start offset and the
  // count are respected.
  const uint32_t source[] = {10, 11, 12, 13, 14, 15};
  auto positionBuffer = createBuffer(sizeof(positions), facet::RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);
  writeBuffer(positionBuffer.get(), positions, sizeof(positions));
  auto sourceBuffer = createBuffer(sizeof(source), facet::RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);
  writeBuffer(sourceBuffer.get(), source, sizeof(source));
  // Runs the same block twice, with the visible vertex 0 and then the hidden vertex 1 as its test
  // vertex.
  for (uint32_t vertex : {0u, 1u}) {
    auto output = createBuffer(8 * 4, facet::RenderHeapType::READBACK,
                               RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    // The value 99 appears in no input, so words outside the block reveal a stray store.
    const std::vector<uint32_t> untouched(8, 99);
    writeBuffer(output.get(), untouched.data(), 32);
    Set buffers(device.get(), {{1, RT::STRUCTURED_BUFFER}, {2, RT::STRUCTURED_BUFFER}, {3, RT::READ_WRITE_STRUCTURED_BUFFER}});
    // The first number is the stride in bytes: 16 for a position of four floats, 4 for a single
    // index.
    const facet::RenderBufferStructuredView vec4 = {16, 0}, word = {4, 0};
    buffers.set->setBuffer(0, positionBuffer.get(), sizeof(positions), &vec4, nullptr);
    buffers.set->setBuffer(1, sourceBuffer.get(), sizeof(source), &word, nullptr);
    buffers.set->setBuffer(2, output.get(), 32, &word, nullptr);
    Set framebufferSet(device.get(), {{0, RT::CONSTANT_BUFFER}, {1, RT::TEXTURE}, {2, RT::TEXTURE}});
    auto constants = createBuffer(256, facet::RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
    framebufferSet.set->setBuffer(0, constants.get(), 256, nullptr, nullptr);
    // Both texture ranges receive the background depth, and the constant buffer at index 0
    // completes the set.
    framebufferSet.set->setTexture(1, depth.get(), RenderTextureLayout::SHADER_READ, nullptr);
    framebufferSet.set->setTexture(2, depth.get(), RenderTextureLayout::SHADER_READ, nullptr);
    // A scale of one half, the test vertex, source start 1, output start 2 and 4 indices. The
    // scale takes position (2.5, 4.5) to (1.25, 2.25), which is pixel (1, 2).
    Tessel::RSPVertexTestZCB push = {{0.5f, 0.5f}, vertex, 1, 2, 4};
    run([&](facet::RenderCommandList* list) {
      facet::RenderBufferBarrier toWrite = {output.get(), facet::RenderBufferAccess::WRITE};
      list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
      list->setPipeline(library->rspVertexTestZ.pipeline.get());
      list->setComputePipelineLayout(library->rspVertexTestZ.pipelineLayout.get());
      list->setComputePushConstants(0, &push, 0, sizeof(push));
      list->setComputeDescriptorSet(buffers.set.get(), 0);
      // The buffers are set 0 and the framebuffer inputs set 1.
      list->setComputeDescriptorSet(framebufferSet.set.get(), 1);
      list->dispatch(1, 1, 1);
      facet::RenderBufferBarrier toHost = {output.get(), facet::RenderBufferAccess::READ};
      list->barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
    });
    std::vector<uint32_t> got(8);
    std::memcpy(got.data(), readBuffer(output.get(), 32).data(), 32);
    // Vertex 0 has z 0.25 against 0.5 and is in front, so source words 1 to 4, which are 11 to 14,
    // land in output words 2 to 5. Vertex 1 has z 0.75 and is hidden: its own index 1 is written
    // four times, which leaves triangles without area.
    const std::vector<uint32_t> expected = vertex == 0 ? std::vector<uint32_t>{99, 99, 11, 12, 13, 14, 99, 99}
                                                       : std::vector<uint32_t>{99, 99, 1, 1, 1, 1, 99, 99};
    EXPECT_EQ(got, expected) << "vertex " << vertex;
  }
}

// Changed depths drawn into a four-sample depth target where flagged, then
// written to RAM from sample 0: flagged pixels carry their depth word, the
// others the cleared depth 1.0 (word 0xFFFC).
TEST_F(MultisamplingPrograms, ChangedDepthsReachRamFromAMultisampledTarget) {
  library->setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
  std::vector<uint8_t> booleans(Size * Size), depthBytes(Size * Size * 4);
  std::vector<uint32_t> words(Size * Size);
  for (uint32_t i = 0; i < Size * Size; ++i) {
    // Flags the odd pixels, so half of the target has to keep the cleared depth.
    booleans[i] = i % 2;
    // Gives a different word per pixel, from 0 up to 15 * 0x0F14 = 0xE22C. None equals 0xFFFC, so
    // a drawn pixel cannot pass for a cleared one.
    words[i] = (i * 0x0F14) & 0xFFFC;
    const float d = Tessel::PixelCodec::depth16ToFloat(words[i]);
    // Copies the float's raw bytes, as the upload takes bytes for an R32_FLOAT texture.
    std::memcpy(&depthBytes[i * 4], &d, 4);
  }
  auto depthChanges = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, Size, Size, RenderFormat::R32_FLOAT,
                                    depthBytes, 4);
  auto flags = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, Size, Size, RenderFormat::R8_UINT, booleans, 1);
  // Completes the framebuffer for the depth pass; its colours are not checked.
  auto color = target(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 4);
  auto depth = target(RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, 4);
  auto fb = framebuffer(color.get(), depth.get());
  Set changes(device.get(), {{1, RT::TEXTURE}, {2, RT::TEXTURE}, {3, RT::TEXTURE}});
  // The depth values go where the colour test put its colours, at both bindings 1 and 2.
  changes.set->setTexture(0, depthChanges.get(), RenderTextureLayout::SHADER_READ, nullptr);
  changes.set->setTexture(1, depthChanges.get(), RenderTextureLayout::SHADER_READ, nullptr);
  changes.set->setTexture(2, flags.get(), RenderTextureLayout::SHADER_READ, nullptr);

  auto ram = createBuffer(Size * Size * 2, facet::RenderHeapType::READBACK,
                          RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE);
  // One 16-bit element per pixel, matching siz 2 in the push constants.
  auto ramView = ram->createBufferFormattedView(RenderFormat::R16_UINT);
  Set write(device.get(), {{1, RT::READ_WRITE_FORMATTED_BUFFER}});
  write.set->setBuffer(0, ram.get(), Size * Size * 2, nullptr, ramView.get());
  Set source(device.get(), {{0, RT::TEXTURE}});
  source.set->setTexture(0, depth.get(), RenderTextureLayout::DEPTH_READ, nullptr);

  const Tessel::FbChangesDrawCommonCB changesPush = {{Size, Size}};
  // Zeroed, so the write starts at offset (0, 0) and pixel i lands on element i of the buffer.
  Tessel::FbCommonCB writePush = {};
  writePush.resolution = {Size, Size};
  writePush.fmt = 5;
  writePush.siz = 2;
  run([&](facet::RenderCommandList* list) {
    facet::RenderTextureBarrier toDraw[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                            {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
    // Both attachments are made writable ahead of the clear; draw asks for DEPTH_WRITE again, by
    // which time depth is already in that layout.
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 2);
    list->setFramebuffer(fb.get());
    // Clears depth to 1.0 and leaves stencil out. This value is what unflagged pixels must bring
    // to RAM.
    list->clearDepthStencil(true, false, 1.0f, 0, nullptr, 0);
    draw(list, library->fbChangesDrawDepth, color.get(), depth.get(), fb.get(), changes.set.get(), &changesPush,
         sizeof(changesPush));
    facet::RenderTextureBarrier toRead = {depth.get(), RenderTextureLayout::DEPTH_READ};
    facet::RenderBufferBarrier toStore = {ram.get(), facet::RenderBufferAccess::WRITE};
    // Hands over from drawing to compute: the depth texture becomes readable and the RAM buffer
    // writable before the dispatch.
    list->barriers(RenderBarrierStage::COMPUTE, &toStore, 1, &toRead, 1);
    // The MS variant is needed because the depth texture has four samples.
    list->setPipeline(library->fbWriteDepthMS.pipeline.get());
    list->setComputePipelineLayout(library->fbWriteDepthMS.pipelineLayout.get());
    list->setComputePushConstants(0, &writePush, 0, sizeof(writePush));
    list->setComputeDescriptorSet(write.set.get(), 0);
    list->setComputeDescriptorSet(source.set.get(), 1);
    // The 4 by 4 target fits in one 8 by 8 group.
    list->dispatch(1, 1, 1);
    facet::RenderBufferBarrier toHost = {ram.get(), facet::RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
  });
  const std::vector<uint8_t> bytes = readBuffer(ram.get(), Size * Size * 2);
  for (uint32_t i = 0; i < Size * Size; ++i) {
    const uint32_t word = uint32_t(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    // Pixel 1 must read back as 0x0F14, while pixel 2, which is not flagged, must give 0xFFFC. The
    // bytes were joined high byte first, as guest RAM stores them.
    EXPECT_EQ(word, booleans[i] ? words[i] : 0xFFFCu) << i;
  }
}
