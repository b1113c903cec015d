// Calls through guest words: only addresses of functions in the table pass.
#include <gtest/gtest.h>

#include <cstdint>

#include "pc_loader_fncheck.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"

extern "C" __attribute__((noinline, used)) int fncheck_known_a(void) { return 1; }
extern "C" __attribute__((noinline, used)) int fncheck_known_b(void) { return 2; }
extern "C" __attribute__((noinline, used)) int fncheck_not_listed(void) { return 3; }

namespace {

uint32_t word_of(int (*fn)(void)) { return uint32_t(reinterpret_cast<uintptr_t>(fn)); }

TEST(FnCheck, OnlyKnownFunctionsPass) {
  pc_fnptr_table_reset();
  const PcHostSymbols host = pc_loader_host_symbols();
  ASSERT_GT(host.count, 0u);
  ASSERT_EQ(pc_fnptr_join(0x40001000u, "fncheck_known_a", host), 1);
  ASSERT_EQ(pc_fnptr_join(0x40002000u, "fncheck_known_b", host), 1);
  pc_fnptr_table_sort();

  struct Case {
    uint32_t word;
    bool known;
  } cases[] = {
      {word_of(fncheck_known_a), true},
      {word_of(fncheck_known_b), true},
      {word_of(fncheck_not_listed), false},  // a host function, but not one of the game's
      {word_of(fncheck_known_a) + 4, false},  // inside a function
      {0x40001000u, false},                   // the game's own address, not the host's
      {0, false},
      {0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc_fnptr_is_known(c.word), c.known ? 1 : 0) << std::hex << c.word;
    EXPECT_EQ(pc_fnptr_checked(c.word, "test") != 0, c.known) << std::hex << c.word;
  }
  auto* fn = pc_guest_function<int(void)>(word_of(fncheck_known_b), "test");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 2);
  EXPECT_EQ(pc_guest_function<int(void)>(word_of(fncheck_not_listed), "test"), nullptr);

  // A new load forgets the old rows.
  pc_fnptr_table_reset();
  EXPECT_EQ(pc_fnptr_is_known(word_of(fncheck_known_a)), 0);
}

}  // namespace
