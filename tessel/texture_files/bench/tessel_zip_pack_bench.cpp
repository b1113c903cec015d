// Opening and indexing a ".tpz" of 10,000 entries, and loading its entries,
// against reading the archive's bytes from the file once (the same run's
// reference for what the disk and page cache cost).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tessel_filesystem_zip.h"
#include "zip_writer.h"

using namespace Tessel;

namespace {

const std::string& packPath() {
  // Built once, on the first call. The benchmarks call this before their timed loops, so building
  // the pack is not measured.
  static const std::string path = [] {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 10000; ++i) {
      char name[64];
      // The product wraps modulo 2^32, and because the multiplier is odd, no two values of i share
      // a name. Entry 1 becomes 000000009e3779b1.
      std::snprintf(name, sizeof(name), "textures/%016x.png", i * 2654435761u);
      std::vector<uint8_t> data(256);
      for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * i);
      // The three methods take turns, giving 3334 stored, 3333 deflated and 3333 Zstandard
      // entries.
      entries.push_back({name, data, i % 3 == 0 ? ZipMethod::Stored : i % 3 == 1 ? ZipMethod::Deflate : ZipMethod::Zstd});
    }
    // The process id keeps simultaneous runs from sharing a file.
    const std::string p = (std::filesystem::temp_directory_path() / ("tessel_bench_" + std::to_string(getpid()) + ".tpz")).string();
    zip_write_file(zip_build(entries), p, nullptr);
    return p;
  }();
  return path;
}

void BM_OpenAndIndex10000(benchmark::State& state) {
  const std::string& path = packPath();
  for (auto _ : state) {
    // The pack is destroyed at the end of each pass, so its teardown is part of the measured time.
    auto pack = FileSystemZip::create(path, "");
    benchmark::DoNotOptimize(pack.get());
  }
}
BENCHMARK(BM_OpenAndIndex10000)->Unit(benchmark::kMillisecond);

void BM_LoadEveryEntry(benchmark::State& state) {
  auto pack = FileSystemZip::create(packPath(), "");
  std::vector<uint8_t> data;
  int64_t entries = 0;
  for (auto _ : state) {
    // One iteration walks the whole archive; the entry count reported below turns that into a rate
    // per entry.
    for (FileSystemIterator it = pack->begin(); !(it == pack->end()); ++it) {
      pack->load(*it, data);
      ++entries;
    }
  }
  state.SetItemsProcessed(entries);
}
BENCHMARK(BM_LoadEveryEntry)->Unit(benchmark::kMillisecond);

void BM_ReadArchiveBytes(benchmark::State& state) {
  const std::string& path = packPath();
  // Sized before the loop, so the timing covers opening, reading and closing only.
  std::vector<char> bytes(std::filesystem::file_size(path));
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
}
BENCHMARK(BM_ReadArchiveBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // If a filter selected no benchmark, this call builds the pack first and then removes it.
  std::filesystem::remove(packPath());
  return 0;
}
