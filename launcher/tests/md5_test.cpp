/*
 * Compares the launcher's MD5 with known digests, feeding each text in pieces of a chosen size, so
 * that the buffering between update calls is tested along with the hash itself.
 */
#include "launcher_md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string md5_of(const std::string& text, size_t piece) {
  Md5Context c;
  md5_init(&c);
  // The last piece is cut to what is left: 26 letters in pieces of 3 make eight full ones and one
  // of 2. An empty text makes no update call at all.
  for (size_t at = 0; at < text.size(); at += piece)
    md5_update(&c, text.data() + at, text.size() - at < piece ? text.size() - at : piece);
  return md5_final_hex(&c);
}

// The test suite of RFC 1321, fed whole and in awkward pieces that cross the
// 64-byte blocks at every offset.
TEST(LauncherMd5, Rfc1321Suite) {
  struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases)
    for (size_t piece : {size_t(1), size_t(3), size_t(63), size_t(64), size_t(65), size_t(1000)})
      EXPECT_EQ(md5_of(c.text, piece), c.digest) << '"' << c.text << "\" in pieces of " << piece;
}

// Lengths around the padding boundary (55, 56, 63, 64 bytes) need one or two
// final blocks.
TEST(LauncherMd5, PaddingBoundaries) {
  // Padding adds one byte and an 8-byte length: 55 + 1 + 8 fills one block of 64 exactly, while 56
  // spills into a second.
  struct {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_of(std::string(c.length, 'a'), 7), c.digest) << c.length;
}

}  // namespace
