// The program's own function symbols and the name join over them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc_loader.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"

extern "C" {
__attribute__((noinline, used)) int hs_fn_plain(void) { return 11; }
// A second name for the same code address, so the table must list both names with one address.
int hs_fn_alias(void) __attribute__((alias("hs_fn_plain"), copy(hs_fn_plain)));
__attribute__((noinline, used, weak)) int hs_fn_weak(void) { return 12; }
__attribute__((noinline, used)) int hs_fn_wrapped(void) { return 13; }
__attribute__((noinline, used)) int __wrap_hs_fn_wrapped(void) { return 100 + hs_fn_wrapped(); }
int hs_not_a_function = 14;
}
// With internal linkage and no extern "C", its symbol is the mangled _ZL12hs_fn_staticv, the name
// the test below searches for and must not find.
__attribute__((noinline, used)) static int hs_fn_static(void) { return 15; }

namespace {

uint64_t addr_of(int (*fn)(void)) { return reinterpret_cast<uintptr_t>(fn); }

const PlatSymbol* find(const PlatSymbol* syms, uint32_t n, const char* name) {
  for (uint32_t i = 0; i < n; ++i)
    if (std::strcmp(syms[i].name, name) == 0) return &syms[i];
  return nullptr;
}

TEST(HostSymbols, ExternalFunctionsSortedByNameWithTheImageRange) {
  uint32_t n = 0;
  const PlatSymbol* syms = read_host_syms(&n);
  ASSERT_NE(syms, nullptr);
  ASSERT_GT(n, 5u);
  // Strictly less, so a name listed twice fails as well as one out of order.
  for (uint32_t i = 1; i < n; ++i) ASSERT_LT(std::strcmp(syms[i - 1].name, syms[i].name), 0) << syms[i].name;

  struct Case { const char* name; uint64_t address; };
  const Case taken[] = {{"hs_fn_plain", addr_of(hs_fn_plain)},
                        {"hs_fn_alias", addr_of(hs_fn_plain)},
                        {"hs_fn_weak", addr_of(hs_fn_weak)},
                        {"__wrap_hs_fn_wrapped", addr_of(__wrap_hs_fn_wrapped)}};
  for (const Case& c : taken) {
    const PlatSymbol* s = find(syms, n, c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->address, c.address) << c.name;
  }
  EXPECT_EQ(find(syms, n, "hs_not_a_function"), nullptr) << "data symbols are not functions";
  EXPECT_EQ(find(syms, n, "_ZL12hs_fn_staticv"), nullptr) << "local symbols are not external";
  EXPECT_EQ(hs_fn_static(), 15);

  // The image runs from the program's start to the end the guest layout marks,
  // below the guest stack window.
  EXPECT_LE(g_host_img_lo, addr_of(hs_fn_plain));
  EXPECT_GT(g_host_img_hi, addr_of(hs_fn_plain));
  // A data object must lie below the end too: the range covers more than the functions.
  EXPECT_GT(g_host_img_hi, reinterpret_cast<uintptr_t>(&hs_not_a_function));
  EXPECT_LE(g_host_img_hi, 0x1F800000u);
}

TEST(HostSymbols, JoinPrefersTheLinkTimeWrap) {
  const PcHostSymbols host = pc_loader_host_symbols();
  pc_fnptr_table_reset();
  // Read after the reset and before the first join, so the last check measures these three joins
  // alone: the total grows by 3, the unmatched name included, while the count holds just the 2
  // rows that found a function.
  const uint32_t total0 = pc_fnptr_table_total();
  // The join is given the plain name, yet the lookup after the sort must return the __wrap_
  // function.
  EXPECT_EQ(pc_fnptr_join(0x40000400, "hs_fn_wrapped", host), 1);
  EXPECT_EQ(pc_fnptr_join(0x40000404, "hs_fn_alias", host), 1);
  EXPECT_EQ(pc_fnptr_join(0x40000408, "hs_no_such_function", host), 0);
  pc_fnptr_table_sort();
  EXPECT_EQ(pc_fnptr_lookup(0x40000400), addr_of(__wrap_hs_fn_wrapped));
  EXPECT_EQ(pc_fnptr_lookup(0x40000404), addr_of(hs_fn_plain));
  EXPECT_EQ(pc_fnptr_lookup(0x40000408), 0u);
  EXPECT_EQ(pc_fnptr_table_count(), 2u);
  EXPECT_EQ(pc_fnptr_table_total(), total0 + 3);
}

TEST(HostSymbols, TableGrowsPastItsFirstRoomAndStaysSorted) {
  const PcHostSymbols host = pc_loader_host_symbols();
  pc_fnptr_table_reset();
  // 5000 rows in descending guest order: more than the first allocation.
  for (uint32_t i = 0; i < 5000; ++i) pc_fnptr_join(0x40100000 - 4 * i, "hs_fn_plain", host);
  // The joins ran from 0x40100000 down to 0x400FB1E4 (i = 4999), so the sort has to reverse them;
  // the strict comparison below also rules out two rows with one address.
  pc_fnptr_table_sort();
  ASSERT_EQ(pc_fnptr_table_count(), 5000u);
  for (uint32_t i = 1; i < g_fncount; ++i) ASSERT_LT(g_fnrows[i - 1].guest_addr, g_fnrows[i].guest_addr);
  EXPECT_EQ(pc_fnptr_lookup(0x40100000 - 4 * 4999), addr_of(hs_fn_plain));
  // Two bytes above the highest row: the lookup must give 0, not the nearest row.
  EXPECT_EQ(pc_fnptr_lookup(0x40100002), 0u);
}

}  // namespace
