// The stomp scanner's run detection on a guest record.
#include <gtest/gtest.h>

#include <vector>

#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_stomp.h"

TEST(PcStomp, RunsOfPatternWords) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  const uint32_t rec = 0x80081DB0u;
  // The longest run and the last run are reported separately. In the third case words 0 to 2
  // match, 5 breaks the run and word 4 matches alone: longest 3, last length 1 at rec + 16.
  struct Case {
    std::vector<uint32_t> words;
    unsigned longest, last_len;
    uint32_t last_at;
    bool any;
  } cases[] = {
      {{1, 2, 3}, 0, 0, 0, false},
      {{1, 0xFFFEFFFEu, 2}, 1, 1, rec + 4, true},
      {{0x00010001u, 0x01000100u, 0xFCFFFEFEu, 5, 0xFFFFFEFFu}, 3, 1, rec + 16, true},
      {{7, 0xFEFFFEFFu, 0xFFFCFFFEu, 0xFFFEFFFCu, 0xFCFFFEFFu}, 4, 4, rec + 4, true},
  };
  for (const auto& c : cases) {
    // All 21 words are rewritten, zeros after the case's own, so no pattern word survives from the
    // case before.
    for (unsigned i = 0; i < 21; ++i) pc_hle_guest_store32(rec + 4 * i, i < c.words.size() ? c.words[i] : 0);
    const PcStompRun r = pc_stomp_scan(rec, 21);
    EXPECT_EQ(r.any, c.any);
    EXPECT_EQ(r.longest, c.longest);
    EXPECT_EQ(r.last_len, c.last_len);
    if (c.any) {
      EXPECT_EQ(r.last_at, c.last_at);
    }
  }
  EXPECT_FALSE(pc_stomp_is_pattern_word(0xFFFFFFFFu));
}
