// Shader descriptions: their source text and their hash.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <set>

#include "tessel_shader_common.h"

using Tessel::ShaderDescription;

TEST(ShaderDescription, TextSetsTheFiveWordsOtherModeFirst) {
  const ShaderDescription zero;
  const std::string text = zero.toShader();
  EXPECT_EQ(text, "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;");
  EXPECT_EQ(text.size(), 77u);
  const ShaderDescription ones = {4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u};
  // Each of the five numbers grows from one digit to ten, so the length is 77 + 5 * 9 = 122.
  EXPECT_EQ(ones.toShader().size(), 122u);
  EXPECT_EQ(ones.toShader().substr(0, 35), "RenderParams rp;rp.omL = 4294967295");
  // Five different values expose a swapped pair. Initialisation follows the member order ccL, ccH,
  // omL, omH, flags, so the text begins with 3 and 4.
  const ShaderDescription mixed = {1, 2, 3, 4, 5};
  EXPECT_EQ(mixed.toShader(), "RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 5;");
}

TEST(ShaderDescription, EveryBitOfEveryWordChangesTheKey) {
  const ShaderDescription base = {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 0xF0F0F0F0, 0x20000008};
  std::set<uint64_t> keys = {base.hash()};
  for (int word = 0; word < 5; ++word) {
    for (int bit = 0; bit < 32; ++bit) {
      ShaderDescription changed = base;
      (&changed.ccL)[word] ^= 1u << bit;
      keys.insert(changed.hash());
    }
  }
  // The set drops duplicates: the base and its 160 one-bit variants give 161 keys if they all
  // differ. A bit left out of the hash would repeat the base's key and lower the count.
  EXPECT_EQ(keys.size(), 1u + 5 * 32);
  // The hash is XXH3-64 of the 20 bytes, seed 0.
  EXPECT_EQ(base.hash(), XXH3_64bits_withSeed(&base, 20, 0));
}
