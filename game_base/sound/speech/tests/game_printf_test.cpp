// The formatted-output primitive: the bounded buffer, the one call of the
// output function, and an output word that is not a known function.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "game_printf.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"

namespace {
std::string g_text;
uint32_t g_arg = 0;
// Not reset between checks, so the expected counts in the test are running totals.
int g_calls = 0;
}  // namespace

// Joined to the table by its name as a string, hence the C linkage and the attribute that keeps it
// emitted; copies exactly `length` bytes, needing no terminator.
extern "C" __attribute__((used, noinline)) void printftest_out(uint32_t arg, const char* text, uint32_t length) {
  g_arg = arg;
  g_text.assign(text, length);
  ++g_calls;
}

namespace {

int32_t print(uint32_t out, uint32_t arg, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = _Printf(out, arg, format, args);
  va_end(args);
  return n;
}

TEST(GamePrintf, BoundedBufferAndOneCall) {
  pc_fnptr_table_reset();
  pc_fnptr_join(0x40001000u, "printftest_out", pc_loader_host_symbols());
  pc_fnptr_table_sort();
  // Keeps the low 32 bits of the address, the width of `_Printf`'s output word.
  const uint32_t out = uint32_t(uintptr_t(&printftest_out));
  const std::string long_text(9000, 'x');

  EXPECT_EQ(print(0, 0, "%s", long_text.c_str()), 9000) << "no output function: the full length";
  EXPECT_EQ(g_calls, 0);

  EXPECT_EQ(print(out, 77, "%d-%s", 12, "ab"), 5);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_arg, 77u);
  EXPECT_EQ(g_text, "12-ab");

  // With an output function the result is the delivered length: 9000 characters are cut to 8191.
  EXPECT_EQ(print(out, 1, "%s", long_text.c_str()), 8191);
  EXPECT_EQ(g_calls, 2) << "one call, however long";
  EXPECT_EQ(g_text, long_text.substr(0, 8191));

  // One past the joined function's address matches no entry, so the count stays 2.
  EXPECT_EQ(print(out + 1, 1, "abc"), 0) << "not a known function: not called";
  EXPECT_EQ(g_calls, 2);
}

}  // namespace
