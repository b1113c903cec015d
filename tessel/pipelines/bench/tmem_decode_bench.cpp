// TMEM decode throughput: the GPU decode pass on the machine's Vulkan device
// against the CPU decoder, on the same TMEM image and tiles, in texels per
// second. Run by hand: build/tessel/pipelines/bench/tessel_tmem_decode_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "facet.h"
#include "facet_builders.h"
#include "tessel_shader_layouts.h"
#include "tessel_shader_library.h"
#include "tessel_tmem_decoder.h"

namespace {

constexpr uint32_t Side = 64, TilesPerBatch = 16;

// The fixed seed gives both benchmarks the same bytes in each run, which keeps their figures
// comparable.
std::vector<uint8_t> randomTMEM() {
  std::mt19937 random(42);
  std::vector<uint8_t> tmem(Tessel::TMEMDecoder::TMEMBytes);
  for (uint8_t& byte : tmem) byte = uint8_t(random());
  return tmem;
}

// The tiles of one batch: every size of the RGBA, CI and I formats, with and without a palette.
std::vector<std::pair<Tessel::TMEMDecoder::Tile, uint32_t>> batchTiles() {
  std::vector<std::pair<Tessel::TMEMDecoder::Tile, uint32_t>> tiles;
  for (uint32_t i = 0; i < TilesPerBatch; ++i) {
    Tessel::TMEMDecoder::Tile tile;
    // The format repeats every 3 tiles and the size every 4, so the first 12 tiles cover all 12
    // pairs and the last 4 repeat the first pairs.
    tile.fmt = uint8_t(i % 3 == 0 ? 0 : i % 3 == 1 ? 2 : 4);
    tile.siz = uint8_t(i % 4);
    // Counted in 8-byte words. At 4 << siz bits per texel, a row of 64 needs 4 words for siz 0 and
    // 32 for siz 3, and one more is added as a gap between rows.
    tile.line = uint16_t((Side << tile.siz) / 16 + 1);
    tile.tmem = uint16_t(i * 8);
    // This follows the parity of i, as siz does, so the nonzero value meets sizes 1 and 3 but not
    // 0 and 2.
    tiles.push_back({tile, i % 2 == 0 ? 0u : 0x8000u});
  }
  return tiles;
}

void CpuDecode(benchmark::State& state) {
  const std::vector<uint8_t> tmem = randomTMEM();
  const auto tiles = batchTiles();
  std::vector<uint32_t> output;
  for (auto _ : state) {
    for (const auto& [tile, tlut] : tiles) {
      Tessel::TMEMDecoder::decodeToRGBA32(tmem.data(), tile, Side, Side, tlut, output);
      // Makes the result count as used, so the compiler cannot drop the decode.
      benchmark::DoNotOptimize(output.data());
    }
  }
  // One iteration decodes 16 * 64 * 64 = 65536 texels, the same count as in GpuDecode.
  state.SetItemsProcessed(int64_t(state.iterations()) * TilesPerBatch * Side * Side);
}
BENCHMARK(CpuDecode);

void GpuDecode(benchmark::State& state) {
  std::unique_ptr<facet::RenderInterface> renderInterface = facet::CreateVulkanInterface();
  std::unique_ptr<facet::RenderDevice> device = renderInterface ? renderInterface->createDevice("") : nullptr;
  if (device == nullptr) {
    // SkipWithError only marks the run as failed; the return is what keeps the null device from
    // being used.
    state.SkipWithError("no Vulkan device");
    return;
  }
  {
    // The device's objects live in this inner block so that they are destroyed before
    // device.reset() below.
    auto queue = device->createCommandQueue(facet::RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    Tessel::ShaderLibrary library(false, false);
    // Pipeline creation happens here, ahead of the timed loop, and so stays out of the
    // measurement.
    library.setupCommonShaders(renderInterface.get(), device.get());

    const std::vector<uint8_t> tmem = randomTMEM();
    facet::RenderTextureDesc tmemDesc;
    tmemDesc.dimension = facet::RenderTextureDimension::TEXTURE_1D;
    tmemDesc.width = Tessel::TMEMDecoder::TMEMBytes;
    tmemDesc.height = 1;
    tmemDesc.depth = 1;
    tmemDesc.mipLevels = 1;
    tmemDesc.arraySize = 1;
    // One unsigned 8-bit texel per TMEM byte, so the shader reads raw bytes without any
    // conversion.
    tmemDesc.format = facet::RenderFormat::R8_UINT;
    auto tmemTexture = device->createTexture(tmemDesc);
    facet::RenderBufferDesc uploadDesc;
    uploadDesc.size = tmem.size();
    uploadDesc.heapType = facet::RenderHeapType::UPLOAD;
    auto upload = device->createBuffer(uploadDesc);
    std::memcpy(upload->map(0, nullptr), tmem.data(), tmem.size());
    upload->unmap(0, nullptr);

    const auto tiles = batchTiles();
    std::vector<std::unique_ptr<facet::RenderTexture>> outputs;
    std::vector<std::unique_ptr<facet::RenderDescriptorSet>> sets;
    facet::RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addRange(facet::RenderDescriptorRangeType::TEXTURE, 1);
    builder.addRange(facet::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2);
    builder.end();
    for (uint32_t i = 0; i < TilesPerBatch; ++i) {
      // Copied from the TMEM description to keep its depth, mip and array counts of 1.
      facet::RenderTextureDesc desc = tmemDesc;
      desc.dimension = facet::RenderTextureDimension::TEXTURE_2D;
      desc.width = Side;
      desc.height = Side;
      desc.format = facet::RenderFormat::R8G8B8A8_UNORM;
      desc.flags = facet::RenderTextureFlag::STORAGE | facet::RenderTextureFlag::UNORDERED_ACCESS;
      outputs.push_back(device->createTexture(desc));
      sets.push_back(builder.create(device.get()));
      // The first argument is the position in order of addition, not the binding: 0 is the texture
      // at binding 1, and 1 is the writable texture at binding 2.
      sets.back()->setTexture(0, tmemTexture.get(), facet::RenderTextureLayout::SHADER_READ, nullptr);
      sets.back()->setTexture(1, outputs.back().get(), facet::RenderTextureLayout::GENERAL, nullptr);
    }
    // Records, submits and waits for the fence. The wait lets the single command list be recorded
    // again at once, and it makes the timed loop include the device's work.
    auto submit = [&](auto record) {
      list->begin();
      record();
      list->end();
      const facet::RenderCommandList* lists[] = {list.get()};
      queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
      queue->waitForCommandFence(fence.get());
    };
    // The upload runs once, untimed. The image must end in SHADER_READ, the layout that the
    // descriptor sets above were written with.
    submit([&] {
      facet::RenderTextureBarrier toCopy = {tmemTexture.get(), facet::RenderTextureLayout::COPY_DEST};
      list->barriers(facet::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
      facet::RenderTextureCopyLocation dst, src;
      dst.texture = tmemTexture.get();
      dst.type = facet::RenderTextureCopyType::SUBRESOURCE;
      dst.subresource = {0, 0};
      src.buffer = upload.get();
      src.type = facet::RenderTextureCopyType::PLACED_FOOTPRINT;
      src.placedFootprint = {facet::RenderFormat::R8_UINT, Tessel::TMEMDecoder::TMEMBytes, 1, 1,
                             Tessel::TMEMDecoder::TMEMBytes, 0};
      list->copyTextureRegion(dst, src, 0, 0, 0, nullptr);
      facet::RenderTextureBarrier toRead = {tmemTexture.get(), facet::RenderTextureLayout::SHADER_READ};
      list->barriers(facet::RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    });
    for (auto _ : state) {
      // All 16 dispatches share one submission, so the cost of submitting and waiting is spread
      // over the batch.
      submit([&] {
        list->setPipeline(library.textureDecode.pipeline.get());
        list->setComputePipelineLayout(library.textureDecode.pipelineLayout.get());
        for (uint32_t i = 0; i < TilesPerBatch; ++i) {
          facet::RenderTextureBarrier toWrite = {outputs[i].get(), facet::RenderTextureLayout::GENERAL};
          list->barriers(facet::RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
          const auto& [tile, tlut] = tiles[i];
          // Addresses and row lengths go from 8-byte words to bytes. Tile 5 starts at word 40,
          // hence byte 320, and its 9-word rows become 72 bytes.
          Tessel::TextureDecodeCB push = {{Side, Side}, tile.fmt, tile.siz, uint32_t(tile.tmem) * 8,
                                          uint32_t(tile.line) * 8, tlut, tile.palette};
          list->setComputePushConstants(0, &push, 0, sizeof(push));
          list->setComputeDescriptorSet(sets[i].get(), 0);
          // 64 / 8 = 8 groups on each axis. Side must stay a multiple of 8, as the division would
          // otherwise drop the remaining texels.
          list->dispatch(Side / 8, Side / 8, 1);
        }
      });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * TilesPerBatch * Side * Side);
    // The sets refer to the output images, so they are released first.
    sets.clear();
    outputs.clear();
  }
  // The device goes before renderInterface, which created it and is destroyed when the function
  // returns.
  device.reset();
}
// Wall time: the work happens on the device, not on the calling thread.
BENCHMARK(GpuDecode)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
