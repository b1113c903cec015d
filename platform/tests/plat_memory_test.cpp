/*
 * Drives the page-level memory calls on real mappings at fixed addresses. Pages go through
 * reserve, commit, decommit and release; two views of one section must share their bytes; and
 * requests that overlap a held page must fail without touching it. The first test releases its
 * range at the end, so that the view test can map the same base address.
 */
#include "plat_memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Addresses in the KUSEG window range: free in a test program, which never installs guest memory.
constexpr uintptr_t kAt = 0x40000000;
constexpr size_t kSize = 16 * 4096;

TEST(PlatMemory, ReserveCommitDecommitRoundTrip) {
  void* p = plat_mem_reserve(kAt, kSize);
  ASSERT_EQ(p, reinterpret_cast<void*>(kAt));
  char* page = static_cast<char*>(p) + 4096;
  // Only the second page of the 16 is committed, so commit and decommit are shown to work on part
  // of a reservation.
  ASSERT_TRUE(plat_mem_commit(page, 4096));
  std::memset(page, 0x5A, 4096);
  EXPECT_EQ(page[4095], 0x5A);
  ASSERT_TRUE(plat_mem_decommit(page, 4096));
  // Inaccessible again, and a new commit gets fresh zeroed pages.
  EXPECT_DEATH(*reinterpret_cast<volatile char*>(page) = 1, "");
  ASSERT_TRUE(plat_mem_commit(page, 4096));
  EXPECT_EQ(page[0], 0);
  EXPECT_EQ(page[4095], 0);
  EXPECT_TRUE(plat_mem_release(p, kSize));
}

TEST(PlatMemory, ViewsOfOneSectionLandAtTheirAddressesAndAlias) {
  int section = plat_mem_section_create("plat_memory_test", 2 * 4096);
  ASSERT_GE(section, 0);
  // Volatile makes each access reach memory, so a value read through one view must really have
  // come from the other.
  auto* a = static_cast<volatile uint32_t*>(plat_mem_section_view(section, 0, 2 * 4096, kAt));
  auto* b = static_cast<volatile uint32_t*>(plat_mem_section_view(section, 4096, 4096, kAt + 0x100000));
  ASSERT_EQ(a, reinterpret_cast<void*>(kAt));
  ASSERT_EQ(b, reinterpret_cast<void*>(kAt + 0x100000));
  a[1024] = 0xDEADBEEF;  // offset 4096 of the section
  EXPECT_EQ(b[0], 0xDEADBEEFu);
  // The other direction: b[1] is section byte 4096 + 4 = 4100, which the first view sees as
  // element 4100 / 4 = 1025.
  b[1] = 42;
  EXPECT_EQ(a[1025], 42u);
}

TEST(PlatMemory, FixedRequestOverAnOccupiedRangeFailsAndKeepsTheOccupant) {
  // The page lies at 0x40004000, inside the 16 pages from 0x40000000, so each request overlaps it
  // without starting on it.
  void* held = plat_mem_reserve_commit(kAt + 4 * 4096, 4096);
  ASSERT_EQ(held, reinterpret_cast<void*>(kAt + 4 * 4096));
  *static_cast<volatile uint32_t*>(held) = 0x600DF00D;
  int section = plat_mem_section_create("plat_memory_test", kSize);
  ASSERT_GE(section, 0);

  struct {
    const char* what;
    void* (*request)(int section);
  } cases[] = {
      {"reserve", [](int) { return plat_mem_reserve(kAt, kSize); }},
      {"reserve+commit", [](int) { return plat_mem_reserve_commit(kAt, kSize); }},
      {"view", [](int s) { return plat_mem_section_view(s, 0, kSize, kAt); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request(section), nullptr) << c.what;
    EXPECT_EQ(plat_last_error(), static_cast<unsigned long>(EEXIST)) << c.what;
    EXPECT_STRNE(plat_error_text(plat_last_error()), "");
    EXPECT_EQ(*static_cast<volatile uint32_t*>(held), 0x600DF00Du) << c.what;
  }
  testing::internal::CaptureStderr();
  plat_mem_report_occupants(kAt, kSize);
  std::string report = testing::internal::GetCapturedStderr();
  // One page from 0x40004000 ends at 0x40005000.
  EXPECT_NE(report.find("40004000-40005000 rw-p"), std::string::npos) << report;
}

}  // namespace
