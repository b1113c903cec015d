// The C library entry points under the game's names: the fills ignore a
// length of 0 or less, the sprintf output step returns the end of its copy,
// and sqrtf keeps the game's results for -0, negative numbers and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "pc_hle_os_libc.h"

namespace {

TEST(PcHleOsLibc, FillsIgnoreALengthOfZeroOrLess) {
  struct Case {
    int32_t length;
    int filled;  // bytes changed from the start
  };
  const Case cases[] = {{-1, 0}, {0, 0}, {1, 1}, {7, 7}};
  for (const Case& c : cases) {
    uint8_t zeroed[8];
    std::memset(zeroed, 0xAA, sizeof zeroed);
    boot_bss_clear(zeroed, c.length);
    uint8_t filled[8] = {};
    mem_fill_byte_fast(filled, 0x1234u, c.length);  // only the low byte counts
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(zeroed[i], i < c.filled ? 0x00 : 0xAA) << "length " << c.length << " byte " << i;
      EXPECT_EQ(filled[i], i < c.filled ? 0x34 : 0x00) << "length " << c.length << " byte " << i;
    }
  }
}

TEST(PcHleOsLibc, TheSprintfOutputStepReturnsTheEndOfItsCopy) {
  char buf[32] = {};
  char* end = static_cast<char*>(proutSprintf(buf, "abc", 3));
  EXPECT_EQ(end, buf + 3);
  end = static_cast<char*>(proutSprintf(end, "de", 2));
  EXPECT_EQ(end, buf + 5);
  EXPECT_STREQ(buf, "abcde");
}

TEST(PcHleOsLibc, SqrtfKeepsTheInstructionsResults) {
  float (*volatile root)(float) = &sqrtf;  // the program's own, not a builtin
  EXPECT_EQ(root(16.0f), 4.0f);
  const float negative_zero = root(-0.0f);
  EXPECT_EQ(negative_zero, 0.0f);
  EXPECT_TRUE(std::signbit(negative_zero));
  // The default quiet NaN of the instruction has its sign bit set.
  const float of_negative = root(-4.0f);
  uint32_t bits;
  std::memcpy(&bits, &of_negative, sizeof bits);
  EXPECT_EQ(bits, 0xFFC00000u);
  EXPECT_TRUE(std::isnan(root(std::nanf(""))));
}

}  // namespace
