// A texture cache over a small texture region on the real scheduler, with
// synthetic state-id and combiner tables of the game image, and helpers that
// place texel sources and descriptors in RDRAM.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game_console.h"

namespace textest {

enum : uint32_t {
  kRegion = 0x80400000u,  // texture region start
  kRegionBytes = 0x4000,
  kArena = 0x80500000u,
  kSources = 0x80600000u,  // texel and palette sources placed by tests
  kDescs = 0x80680000u,
};

// Words of the command list entered at `base`, as (w0, w1) pairs, and any
// further words appended as extra pairs.
std::vector<std::pair<uint32_t, uint32_t>> flat_pairs(uint32_t base);

class TexCache : public ::testing::Test {
 protected:
  void SetUp() override;
  // A TexDesc built in RDRAM; `sources` are the level source addresses.
  uint32_t desc(const std::string& name, uint32_t flags, uint32_t w, uint32_t h, std::vector<uint32_t> sources,
                uint32_t palette = 0, uint32_t levels = 1, uint32_t colour = 0, uint32_t extra_shift = 0);
  // Bytes at the next free source address.
  uint32_t source(const std::vector<uint8_t>& bytes);
  // Takes lane 0 for the running thread (the frame's drawing thread).
  static void own_lane();
  // Stamp tables of both parities for `keys` texture-state keys, cleared.
  static void stamp_tables(uint32_t keys);
  // The emission statistics table (64 cells) and an empty segment table.
  static void emission_tables();
  gametest::Console console;
  uint32_t next_source_ = kSources, next_desc_ = kDescs;
  uint32_t arena_chunks_ = 64;
};

}  // namespace textest
