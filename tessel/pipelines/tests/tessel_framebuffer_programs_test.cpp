// The programs that move N64 framebuffer pixels between guest RAM and render
// targets: byte-exact round trips per pixel format, change detection, and the
// dithered colour write against the CPU codec.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "facet_builders.h"
#include "support/gpu_program_test.h"
#include "tessel_pixel_codec.h"
#include "tessel_shader_layouts.h"

using facet::RenderDescriptorRangeType;
using facet::RenderFormat;
using facet::RenderTextureLayout;
namespace RenderBarrierStage = facet::RenderBarrierStage;
namespace RenderBufferFlag = facet::RenderBufferFlag;
namespace RenderTextureFlag = facet::RenderTextureFlag;
using RT = facet::RenderDescriptorRangeType;

namespace {

// Runs compute programs on the device and compares the bytes they leave in buffers and textures
// with values worked out on the CPU. Each test fills its inputs, binds them through Set, records
// barriers and dispatches inside run, and looks at results after run has returned.
// FramebufferPrograms supplies the RAM images, the storage textures and a dispatch helper for
// programs that take FbCommonCB; the counter clear and the reinterpretation are recorded by hand
// because their inputs differ. Random inputs come from fixed seeds, so a failure repeats with the
// same data.
constexpr uint32_t Width = 12, Height = 5;

// A descriptor set together with the builder that made it. A range is declared by its shader
// binding, but setBuffer and setTexture address it by its position in the list: with ranges at
// bindings 1, 2 and 3, index 0 fills binding 1.
struct Set {
  facet::RenderDescriptorSetBuilder builder;
  std::unique_ptr<facet::RenderDescriptorSet> set;

  Set(facet::RenderDevice* device, std::initializer_list<std::pair<uint32_t, RT>> ranges) {
    builder.begin();
    // The pairs hold the binding first, while addRange wants the type first.
    for (const auto& [binding, type] : ranges) builder.addRange(type, binding);
    builder.end();
    set = builder.create(device);
  }
};

// Maps siz to an unsigned element as wide as the pixel: 1 gives 8 bits, 2 gives 16 bits, and any
// other value falls through to 32 bits.
RenderFormat elementFormat(uint32_t siz) {
  return siz == 1 ? RenderFormat::R8_UINT : siz == 2 ? RenderFormat::R16_UINT : RenderFormat::R32_UINT;
}

// A RAM image in a buffer the programs read or write through a view of its pixel size.
struct RamImage {
  // Declared ahead of the view so that it outlives it: members are destroyed in reverse order.
  std::unique_ptr<facet::RenderBuffer> buffer;
  std::unique_ptr<facet::RenderBufferFormattedView> view;
  // Length in bytes, not pixels; the tests pass it as the bound range of the descriptor.
  uint64_t size = 0;
};

class FramebufferPrograms : public tessel_test::GpuProgramTest {
 protected:
  // Makes a buffer holding the given bytes and a view whose elements are one pixel wide. The siz
  // given here must agree with the siz in the push constants, or the program would index elements
  // of another width.
  RamImage ramImage(const std::vector<uint8_t>& bytes, uint32_t siz) {
    RamImage image;
    image.size = bytes.size();
    // The readback heap serves inputs and outputs alike: the CPU stores the starting bytes here,
    // and readBuffer can fetch the result from the same buffer.
    image.buffer = createBuffer(bytes.size(), facet::RenderHeapType::READBACK,
                                RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE);
    writeBuffer(image.buffer.get(), bytes.data(), bytes.size());
    image.view = image.buffer->createBufferFormattedView(elementFormat(siz));
    return image;
  }
  // The texture starts without defined contents or layout, so each test moves it to GENERAL in a
  // barrier before the first dispatch that writes it.
  std::unique_ptr<facet::RenderTexture> storage(RenderFormat format) {
    return device->createTexture(
        facet_test::texture2D(Width, Height, format, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS));
  }

  // Records one dispatch over push.resolution. It places no barriers, so callers must order it
  // against earlier and later work themselves.
  void compute(facet::RenderCommandList* list, const Tessel::PipelineRecord& record, const Tessel::FbCommonCB& push,
               std::initializer_list<facet::RenderDescriptorSet*> sets) {
    list->setPipeline(record.pipeline.get());
    list->setComputePipelineLayout(record.pipelineLayout.get());
    list->setComputePushConstants(0, &push, 0, sizeof(push));
    uint32_t index = 0;
    // The place in the list becomes the set index. Callers therefore pass the RAM buffers first,
    // as set 0, and the textures second, as set 1.
    for (facet::RenderDescriptorSet* set : sets) list->setComputeDescriptorSet(set, index++);
    // One group per 8 by 8 block, rounded up. The 12 by 5 image needs 2 by 1 groups; plain
    // division would give 1 by 0 and run nothing.
    list->dispatch((push.resolution.x + 7) / 8, (push.resolution.y + 7) / 8, 1);
  }
};

Tessel::FbCommonCB common(uint32_t fmt, uint32_t siz) {
  // Zeroing the struct matters, as offset and ditherRandomSeed are not set below; a test that
  // needs them overwrites them after the call.
  Tessel::FbCommonCB push = {};
  push.resolution = {Width, Height};
  push.fmt = fmt;
  push.siz = siz;
  push.ditherPattern = Tessel::PixelCodec::DitherNone;
  return push;
}

}  // namespace

// Guest RAM pixels read into the change textures and written back give the
// same bytes, for 8-bit intensity and index, RGBA16, RGBA32 and depth images,
// dithered as render-to-RAM writes them back.
TEST_F(FramebufferPrograms, RamToTargetToRamIsByteExact) {
  const struct {
    const char* what;
    uint32_t fmt, siz;
  } cases[] = {{"I8", 4, 1}, {"CI8", 2, 1}, {"RGBA16", 0, 2}, {"RGBA32", 0, 3}, {"depth", 5, 2}};
  // One generator runs through all cases, so adding or reordering a case changes the data of those
  // after it.
  std::mt19937 random(7);
  for (const auto& c : cases) {
    // Sizes 1, 2 and 3 give 1, 2 and 4 bytes. The shift needs siz to be at least 1.
    const uint32_t bytesPerPixel = 1u << (c.siz - 1);
    std::vector<uint8_t> ram(Width * Height * bytesPerPixel);
    for (uint8_t& byte : ram) byte = uint8_t(random());
    // Depth words keep a depth delta of 0 (their second byte in RAM order).
    if (c.fmt == 5) {
      // Odd offsets hold the low byte of a big-endian word, so this clears the word's two lowest
      // bits: bytes 12 37 in hex become 12 34.
      for (size_t i = 1; i < ram.size(); i += 2) ram[i] &= 0xFC;
    }
    RamImage input = ramImage(ram, c.siz);
    // The 0xAA filling makes pixels that the write program skips show up as differences, where a
    // zeroed buffer could hide them in dark images.
    RamImage output = ramImage(std::vector<uint8_t>(ram.size(), 0xAA), c.siz);
    auto color = storage(RenderFormat::R8G8B8A8_UNORM);
    auto depth = storage(RenderFormat::R32_FLOAT);
    auto changed = storage(RenderFormat::R8_UINT);

    // These are the same three ranges the change detection test declares. The full read is given
    // just the new image, at index 0.
    Set read(device.get(), {{1, RT::FORMATTED_BUFFER}, {2, RT::FORMATTED_BUFFER}, {3, RT::READ_WRITE_STRUCTURED_BUFFER}});
    read.set->setBuffer(0, input.buffer.get(), input.size, nullptr, input.view.get());
    // Colour, depth and change flags are bound for each format, because one read program serves
    // them all and its target set has the same shape each time.
    Set targets(device.get(), {{0, RT::READ_WRITE_TEXTURE}, {1, RT::READ_WRITE_TEXTURE}, {2, RT::READ_WRITE_TEXTURE}});
    targets.set->setTexture(0, color.get(), RenderTextureLayout::GENERAL, nullptr);
    targets.set->setTexture(1, depth.get(), RenderTextureLayout::GENERAL, nullptr);
    targets.set->setTexture(2, changed.get(), RenderTextureLayout::GENERAL, nullptr);
    Set write(device.get(), {{1, RT::READ_WRITE_FORMATTED_BUFFER}});
    write.set->setBuffer(0, output.buffer.get(), output.size, nullptr, output.view.get());
    Set source(device.get(), {{0, RT::TEXTURE}});
    // The layout named here has to match the one the texture is in when the second dispatch runs,
    // which the toRead barrier arranges.
    source.set->setTexture(0, c.fmt == 5 ? depth.get() : color.get(), RenderTextureLayout::SHADER_READ, nullptr);

    Tessel::FbCommonCB push = common(c.fmt, c.siz);
    // Dithering is switched on for the way back, so the test also demands that it leaves colours
    // which came from RAM words unchanged.
    push.ditherPattern = Tessel::PixelCodec::DitherMagicSquare;
    run([&](facet::RenderCommandList* list) {
      facet::RenderTextureBarrier toWrite[] = {{color.get(), RenderTextureLayout::GENERAL},
                                               {depth.get(), RenderTextureLayout::GENERAL},
                                               {changed.get(), RenderTextureLayout::GENERAL}};
      list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toWrite, 3);
      compute(list, library->fbReadAnyFull, push, {read.set.get(), targets.set.get()});
      // The change texture is left out, since the second dispatch does not sample it.
      facet::RenderTextureBarrier toRead[] = {{color.get(), RenderTextureLayout::SHADER_READ},
                                              {depth.get(), RenderTextureLayout::SHADER_READ}};
      facet::RenderBufferBarrier toStore = {output.buffer.get(), facet::RenderBufferAccess::WRITE};
      // Separates the two dispatches. Without it the write program could sample the textures
      // before the read program has finished storing them.
      list->barriers(RenderBarrierStage::COMPUTE, &toStore, 1, toRead, 2);
      compute(list, c.fmt == 5 ? library->fbWriteDepth : library->fbWriteColor, push,
              {write.set.get(), source.set.get()});
      facet::RenderBufferBarrier toHost = {output.buffer.get(), facet::RenderBufferAccess::READ};
      // Makes the shader's stores available before the CPU reads the buffer after run.
      list->barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
    });
    EXPECT_EQ(readBuffer(output.buffer.get(), ram.size()), ram) << c.what;
    const std::vector<uint8_t> flags = readTexture(changed.get(), Width, Height, RenderFormat::R8_UINT, 1);
    // A full read compares with nothing, so it has to flag all 60 pixels as changed.
    EXPECT_EQ(flags, std::vector<uint8_t>(Width * Height, 1)) << c.what;
  }
}

// Only pixels whose word differs from the current image are converted and
// counted; the others get the change flag 0.
TEST_F(FramebufferPrograms, ChangesAreDetectedAndCounted) {
  std::mt19937 random(11);
  std::vector<uint8_t> current(Width * Height * 2), next;
  for (uint8_t& byte : current) byte = uint8_t(random());
  // The images start out equal, so the loop below is the one source of differences.
  next = current;
  std::vector<uint8_t> expectedFlags(Width * Height, 0);
  uint32_t expectedCount = 0;
  // Every third pixel from 0 to 57 changes, which makes 20 of the 60.
  for (uint32_t i = 0; i < Width * Height; i += 3) {
    // Flipping a bit guarantees a different word, while a fresh random byte could repeat the old
    // one. Byte 2 * i is the high byte, so this is bit 15 of the word.
    next[2 * i] ^= 0x80;
    expectedFlags[i] = 1;
    ++expectedCount;
  }
  RamImage newImage = ramImage(next, 2), curImage = ramImage(current, 2);
  auto counter = createBuffer(4, facet::RenderHeapType::READBACK, RenderBufferFlag::STORAGE |
                                                                     RenderBufferFlag::UNORDERED_ACCESS);
  // A nonzero start proves that the clear program ran: without it the count would come out as
  // 12345 + 20 = 12365.
  const uint32_t stale = 12345;
  writeBuffer(counter.get(), &stale, 4);
  auto color = storage(RenderFormat::R8G8B8A8_UNORM);
  auto depth = storage(RenderFormat::R32_FLOAT);
  auto changed = storage(RenderFormat::R8_UINT);
  Set clear(device.get(), {{0, RT::READ_WRITE_STRUCTURED_BUFFER}});
  // A stride of 4 bytes starting at element 0, so the buffer is seen as a single uint32_t.
  const facet::RenderBufferStructuredView counterView = {4, 0};
  clear.set->setBuffer(0, counter.get(), 4, &counterView, nullptr);
  Set read(device.get(), {{1, RT::FORMATTED_BUFFER}, {2, RT::FORMATTED_BUFFER}, {3, RT::READ_WRITE_STRUCTURED_BUFFER}});
  // The new image goes to index 0 and the current one to index 1. Swapped, the count and flags
  // would still agree, since a difference has no direction; the colour check at the end is what
  // would notice.
  read.set->setBuffer(0, newImage.buffer.get(), newImage.size, nullptr, newImage.view.get());
  read.set->setBuffer(1, curImage.buffer.get(), curImage.size, nullptr, curImage.view.get());
  read.set->setBuffer(2, counter.get(), 4, &counterView, nullptr);
  Set targets(device.get(), {{0, RT::READ_WRITE_TEXTURE}, {1, RT::READ_WRITE_TEXTURE}, {2, RT::READ_WRITE_TEXTURE}});
  targets.set->setTexture(0, color.get(), RenderTextureLayout::GENERAL, nullptr);
  targets.set->setTexture(1, depth.get(), RenderTextureLayout::GENERAL, nullptr);
  targets.set->setTexture(2, changed.get(), RenderTextureLayout::GENERAL, nullptr);

  run([&](facet::RenderCommandList* list) {
    facet::RenderBufferBarrier toWrite = {counter.get(), facet::RenderBufferAccess::WRITE};
    facet::RenderTextureBarrier texturesToWrite[] = {{color.get(), RenderTextureLayout::GENERAL},
                                                     {depth.get(), RenderTextureLayout::GENERAL},
                                                     {changed.get(), RenderTextureLayout::GENERAL}};
    list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, texturesToWrite, 3);
    // Recorded without the compute helper, because this program takes one set and no push
    // constants.
    list->setPipeline(library->fbChangesClear.pipeline.get());
    list->setComputePipelineLayout(library->fbChangesClear.pipelineLayout.get());
    list->setComputeDescriptorSet(clear.set.get(), 0);
    list->dispatch(1, 1, 1);
    // The counter stays in the write state, yet the barrier is needed: it orders the clear before
    // the counting that the next dispatch does on the same buffer.
    list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
    compute(list, library->fbReadAnyChanges, common(0, 2), {read.set.get(), targets.set.get()});
    facet::RenderBufferBarrier toHost = {counter.get(), facet::RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
  });
  uint32_t count = 0;
  // Copies the bytes within the statement that calls readBuffer, while a vector returned by value
  // is still alive.
  std::memcpy(&count, readBuffer(counter.get(), 4).data(), 4);
  EXPECT_EQ(count, expectedCount);
  EXPECT_EQ(readTexture(changed.get(), Width, Height, RenderFormat::R8_UINT, 1), expectedFlags);
  // A changed pixel holds its new colour.
  const std::vector<uint8_t> texels = readTexture(color.get(), Width, Height, RenderFormat::R8G8B8A8_UNORM, 4);
  // Pixel 0 is among the changed ones. RAM order is big-endian, so bytes 12 34 in hex make the
  // word 0x1234.
  const uint32_t word = uint32_t(next[0]) << 8 | next[1];
  const Tessel::float4 expected = Tessel::PixelCodec::rgba16ToFloat4(word);
  EXPECT_EQ(texels[0], Tessel::PixelCodec::floatToUINT8(expected.x));
  EXPECT_EQ(texels[3], Tessel::PixelCodec::floatToUINT8(expected.w));
}

// The dithered colour write matches the CPU codec for the ordered and random
// patterns, with a written area that starts inside the target.
TEST_F(FramebufferPrograms, DitheredColourWriteMatchesTheCodec) {
  // The texture is 14 by 6, just large enough for the 12 by 5 area once it is shifted by the
  // offset (2, 1).
  constexpr uint32_t TexW = Width + 2, TexH = Height + 1;
  const Tessel::uint2 offset = {2, 1};
  std::mt19937 random(5);
  std::vector<uint8_t> texels(TexW * TexH * 4);
  for (uint8_t& byte : texels) byte = uint8_t(random());
  auto input = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, TexW, TexH, RenderFormat::R8G8B8A8_UNORM,
                             texels, 4);
  for (uint32_t pattern : {Tessel::PixelCodec::DitherMagicSquare, Tessel::PixelCodec::DitherBayer,
                           Tessel::PixelCodec::DitherRandom}) {
    // Element i = p.y * width + p.x of the written area's position p.
    const uint32_t elements = (offset.y + Height) * Width + offset.x + Width;
    RamImage output = ramImage(std::vector<uint8_t>(elements * 2, 0), 2);
    Set write(device.get(), {{1, RT::READ_WRITE_FORMATTED_BUFFER}});
    write.set->setBuffer(0, output.buffer.get(), output.size, nullptr, output.view.get());
    Set source(device.get(), {{0, RT::TEXTURE}});
    source.set->setTexture(0, input.get(), RenderTextureLayout::SHADER_READ, nullptr);
    Tessel::FbCommonCB push = common(0, 2);
    push.offset = offset;
    push.ditherPattern = pattern;
    // Set for all three patterns, and passed to initRand below so that the CPU starts from the
    // same seed.
    push.ditherRandomSeed = 0xC0FFEE;
    run([&](facet::RenderCommandList* list) {
      facet::RenderBufferBarrier toStore = {output.buffer.get(), facet::RenderBufferAccess::WRITE};
      // Only the output needs a barrier. The input is bound as SHADER_READ, so this relies on
      // uploadTexture leaving it in that layout.
      list->barriers(RenderBarrierStage::COMPUTE, &toStore, 1, nullptr, 0);
      compute(list, library->fbWriteColor, push, {write.set.get(), source.set.get()});
      facet::RenderBufferBarrier toHost = {output.buffer.get(), facet::RenderBufferAccess::READ};
      list->barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
    });
    const std::vector<uint8_t> ram = readBuffer(output.buffer.get(), output.size);
    for (uint32_t y = 0; y < Height; ++y) {
      for (uint32_t x = 0; x < Width; ++x) {
        // Positions include the offset, while the row length stays Width. The first pixel is (2,
        // 1), element 14; a row ends at px 13 and the next continues at the following element, so
        // rows do not overlap.
        const uint32_t px = offset.x + x, py = offset.y + y, i = py * Width + px;
        // The texture has its own row length of 14: pixel (2, 1) is texel 16, at byte 64.
        const uint8_t* t = &texels[(py * TexW + px) * 4];
        const Tessel::float4 c(t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f);
        using namespace Tessel::PixelCodec;
        // The pattern is evaluated at the shifted position and the random state is seeded per
        // element, so the offset affects the expected dither as well as the address.
        const uint32_t dither = ditherPatternValue(pattern, px, py, initRand(push.ditherRandomSeed, i, 16));
        const uint32_t word = float4ToRGBA16(c, dither, false);
        // ASSERT_EQ leaves the test at the first difference, which avoids a message for each pixel
        // when a whole pattern is off.
        ASSERT_EQ(uint32_t(ram[2 * i]) << 8 | ram[2 * i + 1], word) << "pattern " << pattern << " at " << x << "," << y;
      }
    }
  }
}

// A colour image read as another pixel format, for each conversion the
// program knows, against the CPU codec.
TEST_F(FramebufferPrograms, ReinterpretationMatchesTheCodec) {
  using namespace Tessel::PixelCodec;
  constexpr uint32_t W = 8, H = 2;
  std::mt19937 random(21);
  std::vector<uint8_t> texels(W * H * 4), tlut(4096);
  for (uint8_t& byte : texels) byte = uint8_t(random());
  for (uint8_t& byte : tlut) byte = uint8_t(random());
  auto input = uploadTexture(facet::RenderTextureDimension::TEXTURE_2D, W, H, RenderFormat::R8G8B8A8_UNORM, texels, 4);
  auto tlutTexture = uploadTexture(facet::RenderTextureDimension::TEXTURE_1D, 4096, 1, RenderFormat::R8_UINT, tlut, 1);
  // A palette case stores its format plus 1, and the expectation subtracts 1 again; cases that use
  // no palette store 0.
  const struct {
    const char* what;
    uint32_t srcFmt, srcSiz, dstFmt, dstSiz, tlutFormat;
    float sampleScale;
  } cases[] = {
      {"RGBA16 as CI8, RGBA16 palette", 0, 2, 2, 1, 0x8000 + 1, 1.0f},
      {"RGBA16 as CI8, IA16 palette", 0, 2, 2, 1, 0xC000 + 1, 1.0f},
      {"RGBA16 as CI8, unknown palette", 0, 2, 2, 1, 0x4000 + 1, 1.0f},
      {"8-bit as I8, half scale", 4, 1, 4, 1, 0, 0.5f},
      {"8-bit as IA8", 4, 1, 3, 1, 0, 1.0f},
      {"RGBA16 as IA16", 0, 2, 3, 2, 0, 1.0f},
      {"unchanged", 0, 3, 0, 3, 0, 1.0f},
  };
  for (const auto& c : cases) {
    // A float target keeps the program's result from being rounded to 8 bits, which the tight
    // tolerance at the end depends on.
    auto output = device->createTexture(facet_test::texture2D(
        W, H, RenderFormat::R32G32B32A32_FLOAT, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS));
    Set set(device.get(), {{1, RT::TEXTURE}, {2, RT::TEXTURE}, {3, RT::READ_WRITE_TEXTURE}});
    set.set->setTexture(0, input.get(), RenderTextureLayout::SHADER_READ, nullptr);
    // The palette is bound in all cases, also those that look nothing up, because the set layout
    // has a range for it.
    set.set->setTexture(1, tlutTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set.set->setTexture(2, output.get(), RenderTextureLayout::GENERAL, nullptr);
    Tessel::FbReinterpretCB push = {};
    push.resolution = {W, H};
    push.sampleScale = c.sampleScale;
    push.srcSiz = c.srcSiz;
    push.srcFmt = c.srcFmt;
    push.dstSiz = c.dstSiz;
    push.dstFmt = c.dstFmt;
    push.tlutFormat = c.tlutFormat;
    push.ditherPattern = DitherBayer;
    push.ditherRandomSeed = 3;
    // The CPU side repeats these values as literals: the seed 3 in initRand, and the offset as sx
    // + 1 and y + 2. Change them together.
    push.ditherOffset = {1, 2};
    run([&](facet::RenderCommandList* list) {
      facet::RenderTextureBarrier toWrite = {output.get(), RenderTextureLayout::GENERAL};
      list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
      list->setPipeline(library->fbReinterpret.pipeline.get());
      list->setComputePipelineLayout(library->fbReinterpret.pipelineLayout.get());
      list->setComputePushConstants(0, &push, 0, sizeof(push));
      list->setComputeDescriptorSet(set.set.get(), 0);
      // One group is enough: the image is 8 by 2, within a single 8 by 8 block.
      list->dispatch(1, 1, 1);
    });
    const std::vector<uint8_t> bytes = readTexture(output.get(), W, H, RenderFormat::R32G32B32A32_FLOAT, 16);
    std::vector<float> got(W * H * 4);
    std::memcpy(got.data(), bytes.data(), bytes.size());
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        // Only x is scaled. At 0.5 the columns 0 to 7 read source columns 0, 0, 1, 1, 2, 2, 3, 3.
        const uint32_t sx = uint32_t(std::floor(float(x) * c.sampleScale));
        const uint8_t* t = &texels[(y * W + sx) * 4];
        const Tessel::float4 in(t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f);
        // The default covers the unchanged case, which matches none of the branches below.
        Tessel::float4 want = in;
        if (c.srcFmt == 0 && c.srcSiz == 2 && c.dstSiz == 1) {
          const uint32_t qx = sx + 1, qy = y + 2;
          const uint32_t dither = ditherPatternValue(DitherBayer, qx, qy, initRand(3, qy * W + qx, 16));
          const uint32_t w = float4ToRGBA16(in, dither, false);
          // Two 8-bit pixels share a 16-bit word, high byte first: of 0x1234, an even x takes
          // index 0x12 and an odd x takes 0x34.
          const uint32_t index = x % 2 == 0 ? w >> 8 : w & 0xFF;
          // Entries lie 8 bytes apart from byte 2048 on, high byte first. Index 3 reads bytes 2072
          // and 2073. The largest index, 255, ends at 4089, so the mask does not wrap here. The
          // shift binds tighter than the or and applies to the high byte alone.
          const uint32_t color = tlut[(2048 + 8 * index + 1) & 4095] | tlut[(2048 + 8 * index) & 4095] << 8;
          if (c.tlutFormat - 1 == 0x8000) {
            want = rgba16ToFloat4(color);
          } else if (c.tlutFormat - 1 == 0xC000) {
            // The high byte is the intensity for red, green and blue; the low byte is alpha.
            want = Tessel::float4((color >> 8) / 255.0f, (color >> 8) / 255.0f, (color >> 8) / 255.0f,
                                  (color & 0xFF) / 255.0f);
          } else {
            // A palette format that is neither of the two gives opaque black, whatever the index.
            want = Tessel::float4(0, 0, 0, 1);
          }
        } else if (c.srcSiz == 1 && c.dstSiz == 1) {
          // An 8-bit image keeps its pixels in pairs of channels: even source columns are taken
          // from red, odd ones from green.
          const uint32_t v = floatToUINT8(sx % 2 == 1 ? in.y : in.x);
          if (c.dstFmt == 3) {
            const uint32_t i = v >> 4, a = v & 15;
            // Repeating a nibble stretches 0 to 15 over 0 to 255: v = 0xA7 gives intensity 0xAA =
            // 170 and alpha 0x77 = 119.
            want = Tessel::float4(float(i << 4 | i) / 255.0f, float(i << 4 | i) / 255.0f, float(i << 4 | i) / 255.0f,
                                  float(a << 4 | a) / 255.0f);
          } else {
            want = Tessel::float4(v / 255.0f);
          }
        } else if (c.dstFmt == 3 && c.dstSiz == 2) {
          uint32_t q[4];
          for (int ch = 0; ch < 4; ++ch) q[ch] = uint32_t(std::nearbyint(std::clamp(in[ch] * 1023.0f, 0.0f, 1023.0f)));
          // Packs 10 bits each of red, green and blue, with alpha as 0 or 3 in the last two bits.
          // Full red with nonzero alpha and nothing else gives 0xFFC00003, read as intensity
          // 0xFFC0 and alpha 3.
          const uint32_t w = q[0] << 22 | q[1] << 12 | q[2] << 2 | (q[3] > 0 ? 3 : 0);
          want = Tessel::float4((w >> 16) / 65535.0f, (w >> 16) / 65535.0f, (w >> 16) / 65535.0f,
                                (w & 0xFFFF) / 65535.0f);
        }
        for (int ch = 0; ch < 4; ++ch) {
          // The tolerance is below one step of a 16-bit channel, about 0.000015, so an error of a
          // single step fails.
          EXPECT_NEAR(got[(y * W + x) * 4 + ch], want[ch], 1e-6f) << c.what << " at " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}
