// Replacement images uploaded per second on the machine's Vulkan device: a
// 128 x 128 PNG decoded, copied to an upload buffer and onto the GPU, one
// submission each, against decoding the same PNG alone in the same run.
// Run by hand: build/tessel/texture_cache/bench/tessel_replacement_upload_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "facet.h"
#include "tessel_png_reader.h"
#include "tessel_replacement_upload.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Measures two rates on one generated PNG: decoding alone, and the whole trip from PNG bytes to a
// GPU texture. pngBytes() builds the image on its first call and hands the same bytes to both
// benchmarks, so the difference between the two rates comes from the upload work. The upload
// benchmark waits for each submission before it starts the next, so it measures one image at a
// time and not a batched stream.
constexpr int Side = 128;

// The static local is filled on the first call and returned by reference afterwards. The generator
// has a fixed seed, so each run encodes the same pixels.
const std::vector<uint8_t>& pngBytes() {
  static const std::vector<uint8_t> bytes = [] {
    // Smooth gradients with some noise, as texture art compresses.
    std::mt19937 random(5);
    std::vector<uint8_t> pixels(Side * Side * 4);
    for (int y = 0; y < Side; ++y) {
      for (int x = 0; x < Side; ++x) {
        uint8_t* p = &pixels[(y * Side + x) * 4];
        // The cast wraps sums above 255: at x = 127 the noise can lift 254 to 261, which is stored
        // as 5.
        p[0] = uint8_t(x * 2 + random() % 8);
        p[1] = uint8_t(y * 2 + random() % 8);
        p[2] = uint8_t((x + y) + random() % 8);
        p[3] = 255;
      }
    }
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
          auto* o = static_cast<std::vector<uint8_t>*>(context);
          // Appending, not assigning, keeps the result right however many pieces the writer
          // delivers.
          o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, Side, Side, 4, pixels.data(), Side * 4);
    return out;
  }();
  return bytes;
}

void PngDecodeOnly(benchmark::State& state) {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Tessel::decodePNG(pngBytes().data(), pngBytes().size(), rgba, width, height));
  }
  // One image per iteration, so the reported items per second are images per second.
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(PngDecodeOnly);

void PngUpload(benchmark::State& state) {
  std::unique_ptr<facet::RenderInterface> renderInterface = facet::CreateVulkanInterface();
  std::unique_ptr<facet::RenderDevice> device = renderInterface ? renderInterface->createDevice("") : nullptr;
  // Covers a missing interface as well as a missing device, and leaves before any object is made
  // from them.
  if (device == nullptr) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  std::unique_ptr<facet::RenderCommandQueue> queue = device->createCommandQueue(facet::RenderCommandListType::COPY);
  std::unique_ptr<facet::RenderCommandList> list = queue->createCommandList();
  std::unique_ptr<facet::RenderCommandFence> fence = device->createCommandFence();
  std::unique_ptr<facet::RenderBuffer> uploadBuffer;
  for (auto _ : state) {
    list->begin();
    std::unique_ptr<Tessel::Texture> texture(
        Tessel::loadTextureFromBytes(device.get(), list.get(), pngBytes(), uploadBuffer));
    list->end();
    const facet::RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The wait has to come before the iteration ends: the texture is destroyed there, and the next
    // load replaces the upload buffer, while the recorded copy uses both.
    queue->waitForCommandFence(fence.get());
    benchmark::DoNotOptimize(texture.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(PngUpload);

}  // namespace

BENCHMARK_MAIN();
