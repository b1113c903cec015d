/*
 * Checks how arguments are quoted and joined into a single Windows command line that splits back
 * into the same arguments.
 */
#include "launcher_quote.h"

#include <gtest/gtest.h>

namespace {

TEST(LauncherQuote, WindowsArgumentRules) {
  struct {
    std::string in, out;
  } cases[] = {
      {"--interactive", "--interactive"},
      {"--seconds=0", "--seconds=0"},
      {"--rom=C:\\ROMs\\My Game.z64", "\"--rom=C:\\ROMs\\My Game.z64\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a b\\", "\"a b\\\\\""},
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"", "\"\""},
      {"tab\there", "\"tab\there\""},
      {"new\nline", "\"new\nline\""},
      {"v\vtab", "\"v\vtab\""},
      {"\xC3\xA9t\xC3\xA9 x", "\"\xC3\xA9t\xC3\xA9 x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.in), c.out) << c.in;
}

TEST(LauncherQuote, CommandLineJoinsTheQuotedParts) {
  EXPECT_EQ(windows_command_line("C:\\Program Files\\dovrun.exe", {"--interactive", "--seconds=0", "--rom=D:\\a b.z64"}),
            "\"C:\\Program Files\\dovrun.exe\" --interactive --seconds=0 \"--rom=D:\\a b.z64\"");
}

}  // namespace
