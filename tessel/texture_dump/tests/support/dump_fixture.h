// A small RDP for dump tests: TMEM, load records and RDRAM with known bytes,
// and a dump folder named by QAVO_TMEM_DUMP_DIR before the first use.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tessel_texture_dumper.h"

struct DumpFixture {
  std::vector<uint8_t> tmem = std::vector<uint8_t>(4096);
  std::vector<Tessel::LoadOperation> loads = std::vector<Tessel::LoadOperation>(512);
  std::vector<uint8_t> rdram = std::vector<uint8_t>(0x10000);
  std::filesystem::path dumpDirectory;

  DumpFixture();
  Tessel::TextureDumpSource source() const;
  std::vector<uint8_t> readFile(const std::string& name) const;
  bool exists(const std::string& name) const;
};

// The folder QAVO_TMEM_DUMP_DIR names in this process (set before main).
std::filesystem::path dumpFolderOfThisProcess();
// Fills RGBA8 pixels with the first bytes of TMEM, over and over.
void copyingDecoder(const uint8_t* tmem, const Tessel::LoadTile&, uint16_t width, uint16_t height, uint32_t,
                    uint8_t* rgba8);
