// The heap on real guest memory: allocation tables, splits and merges, the
// reservations of a build and a rebuild, persistent blocks across a mode
// switch, the tertiary region, statistics and the loud failure on a corrupt
// cell header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"

namespace {

constexpr uint32_t kBase = 0x80100000u;  // primary region
constexpr uint32_t kEnd = 0x80110000u;
constexpr uint32_t kSecondary = 0x80200000u;
constexpr uint32_t kReservations = 0x80300000u;  // reservation arrays
constexpr uint32_t kModeRecord = 0x80300100u;

struct Cell {
  uint32_t at;  // offset from the region base
  uint32_t length;
  uint8_t state;
  bool operator==(const Cell&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Cell& c) {
  return o << "{0x" << std::hex << c.at << ", 0x" << c.length << ", " << int(c.state) << std::dec << "}";
}

std::vector<Cell> chain(uint32_t base) {
  std::vector<Cell> out;
  for (uint32_t c = base;;) {
    const uint8_t s = guest_ptr<uint8_t>(c)[HEAP_CELL_STATE];
    const uint32_t len = pc_hle_guest_load32(c);
    out.push_back({c - base, len, s});
    if (s & HEAP_STATE_END || out.size() > 100) break;
    c += 16 + len;
  }
  return out;
}

uint8_t cell_flags(uint32_t payload) { return guest_ptr<uint8_t>(payload - 16)[HEAP_CELL_FLAGS]; }

class Heap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    pc_hle_guest_store32(HEAP_MODE_RECORD_CELL, kModeRecord);
    set_mode_flags(0);
    boot({});
  }
  static void set_mode_flags(uint32_t f) { pc_hle_guest_store32(kModeRecord + HEAP_MODE_FLAGS_OFFSET, f); }
  static uint32_t put_reservations(const std::vector<HeapReservation>& r) {
    for (size_t i = 0; i < r.size(); ++i) {
      pc_hle_guest_store32(kReservations + 8 * uint32_t(i), r[i].address);
      pc_hle_guest_store32(kReservations + 8 * uint32_t(i) + 4, r[i].length);
    }
    return kReservations;
  }
  static void boot(const std::vector<HeapReservation>& r, uint32_t end = kEnd) {
    heap_region_init_reserve_desc_blocks(uint32_t(r.size()), put_reservations(r), kBase, end);
  }
  static void rebuild(const std::vector<HeapReservation>& r, uint32_t end = kEnd) {
    heap_region_reinit_and_reserve_descs(uint32_t(r.size()), put_reservations(r), kBase, end);
  }
};

constexpr uint32_t kWhole = uint32_t(kEnd) - uint32_t(kBase) - 32;  // payload of the fresh region

TEST_F(Heap, FreshRegionAndLockRecords) {
  EXPECT_EQ(pc_hle_guest_load32(HEAP_HEAD_PRIMARY), kBase);
  EXPECT_EQ(pc_hle_guest_load32(HEAP_HEAD_SECONDARY), 0u);
  EXPECT_EQ(chain(kBase), (std::vector<Cell>{{0, kWhole, 1}, {kWhole + 16, 0, 8}}));
  EXPECT_EQ(pc_hle_guest_load32(uint32_t(HEAP_MUTEX) + uint32_t(PC_MQ_VALID)), 1u);  // created unlocked
  EXPECT_EQ(pc_hle_guest_load32(HEAP_DESC_WORDS + 8), kBase);
  EXPECT_EQ(pc_hle_guest_load32(HEAP_DESC_WORDS + 12), kEnd);
  EXPECT_EQ(heap_free_cell_size_sum(), kWhole);  // payload bytes only
  EXPECT_EQ(heap_largest_free_cell_size(), kWhole);
}

TEST_F(Heap, AllocationTable) {
  struct Step {
    uint32_t length, flags;
    uint32_t want_offset;  // payload offset from the base, or ~0 for a failed allocation
    uint32_t want_cell_length;
  } steps[] = {
      {0, 0, ~0u, 0},                 // length 0: nothing
      {1, 0, 16, 16},                 // length 1: a 16-byte cell, split
      {1, 0, 48, 16},                 // the next starts 32 higher
      {17, 0x80, 80, 32},             // persistent flag stored, rounded to 32
      {kWhole, 0, ~0u, 0},            // larger than any free cell
      {0xFFFFFFF8u, 0, ~0u, 0},       // the rounded size would wrap to 0
  };
  for (const Step& s : steps) {
    const uint32_t p = heap_alloc(s.length, s.flags);
    if (s.want_offset == ~0u) {
      EXPECT_EQ(p, 0u) << s.length;
      continue;
    }
    ASSERT_EQ(p, kBase + s.want_offset) << s.length;
    EXPECT_EQ(pc_hle_guest_load32(p - 16), s.want_cell_length);
    EXPECT_EQ(cell_flags(p), uint8_t(s.flags));
    EXPECT_EQ(guest_ptr<uint8_t>(p - 16)[HEAP_CELL_STATE], HEAP_STATE_USED);
  }
  EXPECT_EQ(heap_free_cell_size_sum(), kWhole - 3 * 16 - 16 - 16 - 32);
  EXPECT_EQ(pc_hle_guest_load32(uint32_t(HEAP_MUTEX) + uint32_t(PC_MQ_VALID)), 1u);  // the lock is given back
}

TEST_F(Heap, SpareOfSixteenIsNotSplitAndReturnsOnRelease) {
  const uint32_t p = heap_alloc(kWhole - 16, 0);
  ASSERT_EQ(p, kBase + 16);
  EXPECT_EQ(pc_hle_guest_load32(p - 16), kWhole);  // the block keeps the spare bytes
  EXPECT_EQ(heap_free_cell_size_sum(), 0u);
  heap_free(p);
  EXPECT_EQ(chain(kBase), (std::vector<Cell>{{0, kWhole, 1}, {kWhole + 16, 0, 8}}));
}

TEST_F(Heap, LastFitAndFirstFit) {
  const uint32_t a = heap_alloc(64, 0), b = heap_alloc(64, 0), c = heap_alloc(64, 0);
  ASSERT_NE(heap_alloc(heap_largest_free_cell_size(), 0), 0u);  // the tail, whole
  heap_free(a);
  heap_free(c);
  // Last fit takes the highest fitting cell, at its low end; 0x88 searches first fit.
  EXPECT_EQ(heap_alloc(32, 0x08), c);
  EXPECT_EQ(heap_alloc(16, 0x88), a);
  EXPECT_EQ(heap_alloc(16, 0x08), c + 48);  // the rest split off c
  EXPECT_NE(b, 0u);
}

TEST_F(Heap, FreeMergesWithBothNeighbours) {
  const uint32_t a = heap_alloc(64, 0), b = heap_alloc(32, 0), c = heap_alloc(64, 0);
  const uint32_t guard = heap_alloc(16, 0);
  heap_free(a);
  heap_free(c);
  heap_free(b);
  // One free cell spanning the three headers and payloads.
  EXPECT_EQ(pc_hle_guest_load32(a - 16), 64u + 16 + 32 + 16 + 64);
  EXPECT_EQ(chain(kBase)[1], (Cell{guard - 16 - kBase, 16, 2}));
  // Freeing again, or an address inside a block, changes nothing.
  const std::vector<Cell> before = chain(kBase);
  heap_free(a);
  heap_free(guard + 16);
  heap_free(0);
  EXPECT_EQ(chain(kBase), before);
}

TEST_F(Heap, BootReservationsAndTheirSplitRule) {
  // In the middle: the cell before shrinks, the rest is split off.
  boot({{kBase + 0x100, 0x50}});
  EXPECT_EQ(chain(kBase), (std::vector<Cell>{{0, 0xE0, 1},
                                             {0xF0, 0x50, 6},
                                             {0x150, kEnd - kBase - 0x150 - 32, 1},
                                             {kEnd - kBase - 16, 0, 8}}));
  // At the payload, 32 spare bytes: not split (more than 32 needed).
  boot({{kBase + 16, kWhole - 32}});
  EXPECT_EQ(chain(kBase)[0], (Cell{0, kWhole, 6}));
  boot({{kBase + 16, kWhole - 48}});
  EXPECT_EQ(chain(kBase)[0], (Cell{0, kWhole - 48, 6}));
  EXPECT_EQ(chain(kBase)[1], (Cell{kWhole - 32, 32, 1}));
  // Misplaced reservations are refused whole (the chain stays sound).
  for (uint32_t bad : {kBase + 0x108u, kBase + 0x20u}) {
    boot({{bad, 0x40}});
    EXPECT_EQ(chain(kBase), (std::vector<Cell>{{0, kWhole, 1}, {kWhole + 16, 0, 8}})) << std::hex << bad;
  }
  // A reserved block is never freed by the game.
  boot({{kBase + 0x100, 0x50}});
  const std::vector<Cell> before = chain(kBase);
  heap_free(kBase + 0x100);
  EXPECT_EQ(chain(kBase), before);
}

TEST_F(Heap, RebuildKeepsPersistentBlocksOnly) {
  const uint32_t t = heap_alloc(64, 0);
  const uint32_t p = heap_alloc(64, 0x80);
  const uint32_t q = heap_alloc(100, 0x08);
  std::memcpy(guest_ptr<void>(p), "kept", 5);
  rebuild({{kBase + 0x400, 0x40}});
  EXPECT_EQ(chain(kBase), (std::vector<Cell>{{0, 64, 1},
                                             {p - 16 - kBase, 64, 2},
                                             {p + 64 - kBase, 0x400 - (p + 64 - kBase) - 32, 1},
                                             {0x3F0, 0x40, 6},
                                             {0x440, kEnd - kBase - 0x440 - 32, 1},
                                             {kWhole + 16, 0, 8}}));
  EXPECT_STREQ(guest_ptr<const char>(p), "kept");
  EXPECT_EQ(cell_flags(p), 0x80);
  EXPECT_NE(t, 0u);
  EXPECT_NE(q, 0u);
  // The reservation of the last mode is gone at the next rebuild (flags 0).
  rebuild({});
  EXPECT_EQ(chain(kBase)[2], (Cell{p + 64 - kBase, kEnd - p - 64 - 32, 1}));
  // The region may grow to a new end.
  rebuild({}, kEnd + 0x1000);
  EXPECT_EQ(chain(kBase).back(), (Cell{kEnd + 0x1000 - 16 - kBase, 0, 8}));
  EXPECT_NE(heap_alloc(kEnd - p, 0), 0u);
}

TEST_F(Heap, RebuildSecondPassPinsFreeCellsPastAKeptBlock) {
  const uint32_t x = heap_alloc(64, 0);
  const uint32_t p = heap_alloc(64, 0x80);
  ASSERT_EQ(x, kBase + 16);
  // The reservation starts at x and runs past the kept block to 32 bytes short
  // of the end marker: the first pass pins x's cell up to its end, the second
  // the free cell after p, leaving a 16-byte remainder as an empty free cell.
  const uint32_t stop = kEnd - 32;
  rebuild({{x, stop - x}});
  EXPECT_EQ(chain(kBase), (std::vector<Cell>{{0, 64, 6},
                                             {p - 16 - kBase, 64, 2},
                                             {p + 64 - kBase, stop - (p + 64 + 16), 6},
                                             {stop - kBase, 0, 1},
                                             {kWhole + 16, 0, 8}}));
}

TEST_F(Heap, RegionsOutsideGuestMemoryAreRefused) {
  struct Case {
    uint32_t base, size;
  } cases[] = {{0x7FFFF000u, 0x2000}, {0xBFFFFF00u, 0x1000}, {0x10000000u, 0x1000}, {kSecondary, 16}};
  for (const Case& c : cases) {
    heap_role_region_build_from_base_size(c.base, c.size);
    EXPECT_EQ(pc_hle_guest_load32(HEAP_HEAD_SECONDARY), 0u) << std::hex << c.base;
  }
  EXPECT_EQ(heap_alloc(16, 0x10), kBase + 16);  // the primary region is still there
}

TEST_F(Heap, SecondaryRegionOrder) {
  heap_role_region_build_from_base_size(kSecondary, 0x1000);
  EXPECT_EQ(pc_hle_guest_load32(HEAP_HEAD_SECONDARY), kSecondary);
  EXPECT_EQ(heap_alloc(16, 0), kBase + 16);
  EXPECT_EQ(heap_alloc(16, 0x10), kSecondary + 16);
  EXPECT_EQ(heap_alloc(kWhole, 0), 0u);
  EXPECT_EQ(heap_alloc(0x800, 0), kBase + 48);  // primary first while it has room
  EXPECT_EQ(heap_alloc(kWhole - 32 - 0x810, 0), kBase + 48 + 0x810);
  EXPECT_EQ(heap_alloc(0x100, 0), kSecondary + 48);  // then the secondary
  EXPECT_EQ(heap_free_cell_size_sum(), (0x1000u - 32) - 32 - 0x110);
  heap_role_region_build_from_base_size(kSecondary, 0);
  EXPECT_EQ(pc_hle_guest_load32(HEAP_HEAD_SECONDARY), 0u);
}

TEST_F(Heap, CorruptCellHeaderIsALoudFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint32_t a = heap_alloc(64, 0);
  pc_hle_guest_store32(a - 16, 0x7FFF0000u);  // a length that leaves the region
  EXPECT_DEATH(heap_alloc(16, 0), "corrupt heap cell 0x80100000");
  pc_hle_guest_store32(a - 16, 64);
  // A mode switch whose new end would cut into a kept block.
  const uint32_t kept = heap_alloc(kWhole - 64 - 16 - 64, 0x80);
  ASSERT_NE(kept, 0u);
  EXPECT_DEATH(rebuild({}, kEnd - 0x100), "new heap end 0x8010ff00 cuts into the cell at");
  heap_free(kept);
  const uint32_t b = heap_alloc(64, 0);
  guest_ptr<uint8_t>(a - 16)[HEAP_CELL_STATE] = 0x40;
  EXPECT_DEATH(heap_free(b), "corrupt heap cell 0x80100000 .*unknown state");
}

// A display stand-in lending one frame buffer; it checks that nobody holds
// the heap lock while it waits.
uint32_t g_lent_buffer = 0x80380000u;
bool g_waited_with_lock = false;
uint32_t fake_frame_size() { return 0x1000; }
uint32_t fake_free_buffer() {
  if (pc_hle_guest_load32(uint32_t(HEAP_MUTEX) + uint32_t(PC_MQ_VALID)) != 1) g_waited_with_lock = true;
  return g_lent_buffer;
}

TEST_F(Heap, TertiaryRegionLentAndGivenBack) {
  const HeapDisplayHooks hooks{fake_frame_size, fake_free_buffer};
  heap_set_display_hooks(&hooks);
  set_mode_flags(HEAP_MODE_NO_DEPTH);
  const uint32_t p = heap_alloc(0x100, HEAP_ALLOC_TERTIARY);
  EXPECT_EQ(p, g_lent_buffer + 16);
  EXPECT_FALSE(g_waited_with_lock);
  uint32_t base = 0, size = 0;
  pc_state_heap_rw(1, &base, &size);
  EXPECT_EQ(base, g_lent_buffer);
  EXPECT_EQ(size, 0x1000u);
  EXPECT_EQ(heap_alloc(0x1000, HEAP_ALLOC_TERTIARY), 0u);  // only the tertiary region is searched
  heap_free(p);  // found in the tertiary region
  std::memset(guest_ptr<void>(g_lent_buffer), 0xEE, 0x1000);
  heap_tertiary_region_ptr_zero();
  EXPECT_EQ(pc_hle_guest_load32(HEAP_HEAD_TERTIARY), 0u);
  EXPECT_EQ(guest_ptr<uint8_t>(g_lent_buffer)[0x1000 - 17], 0);
  EXPECT_EQ(guest_ptr<uint8_t>(g_lent_buffer)[0x1000 - 16], 0xEE);
  pc_state_heap_rw(1, &base, &size);
  EXPECT_EQ(base | size, 0u);

  // With a depth buffer the borrowed buffer and the depth buffer are the free space.
  set_mode_flags(0);
  const uint32_t depth = g_lent_buffer + 0x3000;
  pc_hle_guest_store32(HEAP_LAYOUT_WORDS + 12, depth);
  EXPECT_EQ(heap_alloc(0x1000 - 32, HEAP_ALLOC_TERTIARY), g_lent_buffer + 16);
  EXPECT_EQ(heap_alloc(0x1000 - 32, HEAP_ALLOC_TERTIARY), depth + 16);
  EXPECT_EQ(heap_alloc(16, HEAP_ALLOC_TERTIARY), 0u);

  // No region is lent in a mode that forbids it; the zeroing fallback then
  // takes a last-fit block of the primary region.
  rebuild({});
  set_mode_flags(HEAP_MODE_NO_TERTIARY);
  EXPECT_EQ(heap_alloc(16, HEAP_ALLOC_TERTIARY), 0u);
  std::memset(guest_ptr<void>(kBase + 16), 0x55, 64);
  const uint32_t z = heap_sized_zero_alloc_with_flag_fallback(4, 16);
  EXPECT_EQ(z, kBase + 16);
  EXPECT_EQ(guest_ptr<uint8_t>(z)[63], 0);
  EXPECT_EQ(heap_sized_zero_alloc_with_flag_fallback(0x10000, 0x10001), 0u);  // the product wraps
  heap_set_display_hooks(nullptr);
}

TEST_F(Heap, SmallCells) {
  pc_hle_guest_store32(HEAP_RAM_SIZE_CELL, 0x800000);
  EXPECT_EQ(get_dslot_dev_base_offset(), 0x800000u);
  set_mode_flags(HEAP_MODE_4MB);
  EXPECT_EQ(get_dslot_dev_base_offset(), 0x400000u);
  uint32_t a = 0, n = 0;
  write_app_nmi_buffer_addr_and_size(&a, &n);
  EXPECT_EQ(a, 0x8000031Cu);
  EXPECT_EQ(n, 228u);
  uint32_t base = 0x80123000u, size = 0x2000;
  pc_state_heap_rw(0, &base, &size);
  uint32_t got_base = 0, got_size = 0;
  pc_state_heap_rw(1, &got_base, nullptr);
  pc_state_heap_rw(1, nullptr, &got_size);
  EXPECT_EQ(got_base, base);
  EXPECT_EQ(got_size, size);
}

TEST(HeapText, FormatterTreatsTheFormatAsText) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  std::strcpy(guest_ptr<char>(0x80200000u), "mesh.c");
  const uint32_t values[3] = {42, 0xBEEF, 0x80200000u};
  struct Case {
    const char* format;
    const char* want;
  } cases[] = {
      {"line %d in %x", "line 42 in beef"},
      {"%08X|%-6u|%4d", "0000002A|48879 |-2145386496"},
      {"%u %s", "42 (0x0000beef)"},
      {"100%% %q %", "100% %q %"},
      {"%n%n%n%n", "%n%n%n%n"},
      {"%s %s %s", "(0x0000002a) (0x0000beef) mesh.c"},
      {"%ld%hx", "42beef"},
  };
  char out[512];
  for (const Case& c : cases) {
    heap_format_text(out, sizeof out, c.format, values, 3);
    EXPECT_STREQ(out, c.want) << c.format;
  }
  const uint32_t chars[2] = {'o', 'k'};
  heap_format_text(out, sizeof out, "%c%c%c", chars, 2);  // a value past the given ones reads as 0
  EXPECT_STREQ(out, "ok");
  // Never past the buffer.
  char small[8];
  EXPECT_EQ(heap_format_text(small, sizeof small, "%d%d%d%d", values, 3), 7u);
  EXPECT_STREQ(small, "4248879");
}

TEST(HeapText, AssertionTextReachesTheNmiBuffer) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  std::strcpy(guest_ptr<char>(HEAP_ASSERT_FORMAT), "assert a=%d c=%d b=%d");
  EXPECT_EQ(heap_assert_text_to_nmi(1, 2, 3), 18u);
  EXPECT_STREQ(guest_ptr<const char>(HEAP_APP_NMI_BUFFER), "assert a=1 c=3 b=2");
  // A long text is cut to the 228 bytes up to 0x80000400, terminator included.
  std::string longer(600, 'x');
  std::strcpy(guest_ptr<char>(HEAP_ASSERT_FORMAT), longer.c_str());
  guest_ptr<uint8_t>(0x80000400u)[0] = 0x77;
  EXPECT_EQ(heap_assert_text_to_nmi(0, 0, 0), 227u);
  EXPECT_EQ(std::strlen(guest_ptr<const char>(HEAP_APP_NMI_BUFFER)), 227u);
  EXPECT_EQ(guest_ptr<uint8_t>(0x80000400u)[0], 0x77);
}

}  // namespace
