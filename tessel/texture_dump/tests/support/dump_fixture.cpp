#include "dump_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

fs::path dumpFolderOfThisProcess() {
  static const fs::path folder = fs::temp_directory_path() / ("tessel_dump_" + std::to_string(getpid())) / "deep" / "er";
  return folder;
}

namespace {
// The switches are read once, on first use: set them before any test runs.
const bool switchesSet = [] {
  setenv("QAVO_TMEM_DUMP_DIR", dumpFolderOfThisProcess().c_str(), 1);
#ifdef DUMP_CAP
  setenv("QAVO_TMEM_DUMP_MAX", DUMP_CAP, 1);
#endif
  return true;
}();

// The process's dump folder goes when the tests end.
struct RemoveDumpFolder {
  ~RemoveDumpFolder() {
    std::error_code ec;
    fs::remove_all(dumpFolderOfThisProcess().parent_path().parent_path(), ec);
  }
} removeDumpFolder;
}  // namespace

DumpFixture::DumpFixture() {
  for (size_t i = 0; i < tmem.size(); ++i) tmem[i] = uint8_t(i * 13 + 1);
  for (size_t i = 0; i < rdram.size(); ++i) rdram[i] = uint8_t(i ^ (i >> 8));
  // The set-up runs once per process and fills the folder of the first
  // caller only, as it does for the one renderer state of the program.
  static fs::path processDumpDirectory;
  Tessel::qavoDumpInit(processDumpDirectory);
  dumpDirectory = processDumpDirectory;
}

Tessel::TextureDumpSource DumpFixture::source() const {
  return {tmem.data(), loads.data(), rdram.data(), uint32_t(rdram.size())};
}

std::vector<uint8_t> DumpFixture::readFile(const std::string& name) const {
  std::ifstream file(dumpDirectory / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool DumpFixture::exists(const std::string& name) const { return fs::exists(dumpDirectory / name); }

void copyingDecoder(const uint8_t* tmem, const Tessel::LoadTile&, uint16_t width, uint16_t height, uint32_t,
                    uint8_t* rgba8) {
  for (size_t i = 0; i < size_t(width) * height * 4; ++i) rgba8[i] = tmem[i % 4096];
}
