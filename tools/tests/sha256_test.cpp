/*
 * Checks the one-call hex digest against known vectors, then that feeding the same bytes in pieces
 * through init, update and final ends in the same digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "dov_sha256.h"

TEST(Sha256, KnownVectors) {
  struct Case { std::string input; const char* digest; };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block's padding.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dov_sha256_hex(c.input.data(), c.input.size()), c.digest) << "input of " << c.input.size() << " bytes";
}

TEST(Sha256, IncrementalUpdatesMatchOneBuffer) {
  std::string text(200, '\0');
  // Multiplying by the odd number 7 gives 200 different byte values modulo 256, so a lost or
  // reordered byte changes the input.
  for (size_t i = 0; i < text.size(); ++i) text[i] = char(i * 7 + 3);
  const std::string whole = dov_sha256_hex(text.data(), text.size());
  // The steps sit around SHA-256's 64-byte block: 63 leaves a block one byte short, 65 carries one
  // byte over.
  for (size_t step : {1u, 3u, 63u, 64u, 65u}) {
    DovSha256 h;
    dov_sha256_init(&h);
    for (size_t at = 0; at < text.size(); at += step)
      dov_sha256_update(&h, text.data() + at, std::min(step, text.size() - at));
    uint8_t digest[32];
    dov_sha256_final(&h, digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(whole, hex) << "step " << step;
  }
}
