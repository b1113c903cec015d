// The adapter search: exact names win at once, otherwise the most dedicated
// video memory, the earlier adapter on ties.
#include <gtest/gtest.h>

#include "d3d12_adapter_choice.h"

namespace facet {
namespace {

// The shift is done in 64 bits, so products such as 16 * GiB keep their full value instead of
// overflowing a 32-bit integer.
constexpr uint64_t GiB = 1ull << 30;

TEST(AdapterChoice, CasesOfTheSearch) {
  struct Case {
    const char* what;
    std::vector<D3D12AdapterCandidate> adapters;
    std::string preferred;
    // An index into adapters in listed order, or -1 when the list is empty.
    int32_t chosen;
  };
  // Each rule has a row where memory or list order alone would give another answer. For "b", index
  // 1 is expected although "c" has 16 GiB, and "smal" falls back to the 8 GiB adapter at index 0
  // instead of picking "small".
  const Case cases[] = {
      {"no adapter", {}, "", -1},
      {"more memory wins, listed second", {{"small", 4 * GiB}, {"large", 8 * GiB}}, "", 1},
      {"more memory wins, listed first", {{"large", 8 * GiB}, {"small", 4 * GiB}}, "", 0},
      {"ties keep the earlier one", {{"first", 4 * GiB}, {"second", 4 * GiB}}, "", 0},
      {"an exact name wins over memory", {{"small", 4 * GiB}, {"large", 8 * GiB}}, "small", 0},
      {"a name that matches nothing ranks by memory", {{"small", 4 * GiB}, {"large", 8 * GiB}}, "other", 1},
      {"a prefix is no match", {{"large", 8 * GiB}, {"small", 4 * GiB}}, "smal", 0},
      {"an exact match stops the search", {{"a", 1 * GiB}, {"b", 2 * GiB}, {"c", 16 * GiB}}, "b", 1},
      {"an empty name matches only an empty name", {{"x", 1 * GiB}, {"", 0}, {"y", 2 * GiB}}, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseD3D12Adapter(c.adapters, c.preferred), c.chosen) << c.what;
  }
}

// The same ranking, fed one adapter at a time. Only a strictly larger memory size replaces the
// adapter held: 2 GiB is taken, 1 and another 2 are skipped, and 3 is taken.
TEST(AdapterChoice, DecisionsTellTheDeviceWhatToKeepAndRelease) {
  D3D12AdapterChoice choice("");
  EXPECT_FALSE(choice.hasTaken());
  EXPECT_EQ(choice.offer("a", 2 * GiB), D3D12AdapterChoice::Decision::TAKE);
  EXPECT_EQ(choice.offer("b", 1 * GiB), D3D12AdapterChoice::Decision::SKIP);
  EXPECT_EQ(choice.offer("c", 2 * GiB), D3D12AdapterChoice::Decision::SKIP);
  EXPECT_EQ(choice.offer("d", 3 * GiB), D3D12AdapterChoice::Decision::TAKE);
  EXPECT_TRUE(choice.hasTaken());
}

}  // namespace
}  // namespace facet
