// The packed-data decoders: round trips of the test encoders over a table of
// inputs, hand-made streams for each edge form, and refusals of streams that
// end early, refer before their start or outgrow their destination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec.h"
#include "support/codec_encoders.h"
#include "pc_guestmem.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The generator restarts from 7 on each call, so the same kind and size give the same bytes. A
// kind that no branch names, such as "runs", takes the last one.
Bytes sample(const std::string& kind, size_t n) {
  Bytes b(n);
  uint32_t x = 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The low bits of a linear congruential generator modulo 2^32 repeat quickly, so the byte
    // comes from bits 16 to 23.
    if (kind == "noise") b[i] = uint8_t(x >> 16);
    else if (kind == "zeros") b[i] = 0;
    else if (kind == "period3") b[i] = uint8_t(i % 3);
    else if (kind == "sparse") b[i] = (x >> 16) % 7 == 0 ? uint8_t(x >> 24) | 1 : 0;
    else b[i] = uint8_t(i / 200);  // long runs
  }
  return b;
}

// Shrinks the output to the count the decoder reports, so comparing the result checks that count
// as well as the bytes.
Bytes backref_decode(const Bytes& stream, size_t cap, int32_t* result) {
  Bytes out(cap, 0xEE);
  size_t written = 0;
  *result = codec_backref_decode(stream.data(), stream.size(), out.data(), out.size(), &written);
  out.resize(written);
  return out;
}

// 70000 bytes is longer than both reference windows (2048 and 65536) and needs all three header
// size bytes: 0x011170. Size 0 gives a bare header in one format and an empty stream in the other.
TEST(Codec, RoundTripsOfBothFormats) {
  for (const char* kind : {"noise", "zeros", "period3", "sparse", "runs"})
    for (size_t n : {size_t(0), size_t(1), size_t(17), size_t(3000), size_t(70000)}) {
      const Bytes data = sample(kind, n);
      for (bool long_refs : {false, true}) {
        if (n == 70000 && std::string(kind) == "noise") continue;  // the greedy encoder is slow on noise
        // 1 is none of the CODEC_ results, so a result that was never set fails the check below.
        int32_t r = 1;
        EXPECT_EQ(backref_decode(encode_backref(data, long_refs), n, &r), data) << kind << " " << n;
        EXPECT_EQ(r, CODEC_OK);
      }
      const Bytes z = encode_zero_runs(data);
      Bytes out(n, 0xEE);
      size_t written = 0;
      EXPECT_EQ(codec_rle_zero_decode(z.data(), z.size(), out.data(), n, &written), CODEC_OK);
      EXPECT_EQ(out, data) << kind << " " << n;
    }
}

TEST(Codec, HandMadeBackReferenceForms) {
  struct Case {
    const char* what;
    Bytes stream;
    Bytes want;
  };
  // Size 0x000080 = 128 in short mode, then control byte 0x7F for 127 + 1 literals.
  Bytes lit128 = {0, 0, 128, 0, 0x7F};
  for (int i = 0; i < 128; ++i) lit128.push_back(uint8_t(i));
  Bytes want128(128);
  for (int i = 0; i < 128; ++i) want128[size_t(i)] = uint8_t(i);
  Bytes pattern_want;
  // Four literals and a 131-byte copy from 4 back make 135 bytes, so "abcd" keeps repeating
  // through the overlapping copy.
  for (int i = 0; i < 135; ++i) pattern_want.push_back(uint8_t("abcd"[i % 4]));
  const Case cases[] = {
      {"size 0 writes nothing", {0, 0, 0, 0, 0x00, 'x'}, {}},
      {"short 80 00: the last byte three more times", {0, 0, 5, 0, 0x01, 'a', 'b', 0x80, 0x00}, {'a', 'b', 'b', 'b', 'b'}},
      {"long FF 00 03: 131 bytes from 4 back", {0, 0, 135, 1, 0x03, 'a', 'b', 'c', 'd', 0xFF, 0x00, 0x03}, pattern_want},
      {"literal 7F copies 128", lit128, want128},
      {"a reference cut at the size", {0, 0, 4, 0, 0x00, 'z', 0xF8, 0x00}, {'z', 'z', 'z', 'z'}},
      {"short distance 2048", [] {
         // Size 0x000803 = 2051: 16 literal runs of 128 bytes, then a 3-byte reference.
         Bytes s = {0, 0x08, 0x03, 0};
         for (int i = 0; i < 16; ++i) { s.push_back(0x7F); for (int j = 0; j < 128; ++j) s.push_back(uint8_t(i * 128 + j)); }
         s.push_back(0x87); s.push_back(0xFF);  // 3 bytes from 2048 back
         return s; }(),
       [] { Bytes w(2051); for (int i = 0; i < 2048; ++i) w[size_t(i)] = uint8_t(i); w[2048] = 0; w[2049] = 1; w[2050] = 2; return w; }()},
  };
  for (const Case& c : cases) {
    int32_t r = 1;
    // The capacity equals the header's size in every case here, so CODEC_OUTPUT_FULL cannot arise.
    EXPECT_EQ(backref_decode(c.stream, c.want.size(), &r), c.want) << c.what;
    EXPECT_EQ(r, CODEC_OK) << c.what;
  }
}

TEST(Codec, BackReferenceRefusals) {
  struct Case {
    const char* what;
    Bytes stream;
    size_t cap;
    int32_t result;
    size_t written;
  };
  // A refused token writes nothing. Control byte 0x05 asks for 6 literals with 2 left, so the
  // count stays 0. In the fifth case 80 01 means distance 2 with only one byte written, so the
  // count stays 1.
  const Case cases[] = {
      {"no header", {0, 0}, 8, CODEC_SOURCE_ENDED, 0},
      {"ends before the size", {0, 0, 6, 0, 0x01, 'a', 'b'}, 8, CODEC_SOURCE_ENDED, 2},
      {"literal run past the stream end", {0, 0, 6, 0, 0x05, 'a', 'b'}, 8, CODEC_SOURCE_ENDED, 0},
      {"reference half read", {0, 0, 6, 1, 0x01, 'a', 'b', 0x80, 0x00}, 8, CODEC_SOURCE_ENDED, 2},
      {"reference before the start", {0, 0, 6, 0, 0x00, 'a', 0x80, 0x01}, 8, CODEC_BAD_REFERENCE, 1},
      {"size beyond the destination", {0, 0, 6, 0, 0x05, 'a', 'b', 'c', 'd', 'e', 'f'}, 4, CODEC_OUTPUT_FULL, 4},
  };
  for (const Case& c : cases) {
    // Four guard bytes follow the capacity given to the decoder and must still hold 0xEE
    // afterwards.
    Bytes out(c.cap + 4, 0xEE);
    // Starting at 99 shows that the decoder sets the count even when it refuses the stream at its
    // header.
    size_t written = 99;
    EXPECT_EQ(codec_backref_decode(c.stream.data(), c.stream.size(), out.data(), c.cap, &written), c.result) << c.what;
    EXPECT_EQ(written, c.written) << c.what;
    for (size_t i = c.cap; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << c.what;  // nothing past the destination
  }
}

TEST(Codec, ZeroRunFormsAndRefusals) {
  struct Case {
    const char* what;
    Bytes stream;
    size_t len;
    int32_t result;
    Bytes want;
  };
  Bytes lit128 = {0xFF};
  for (int i = 0; i < 128; ++i) lit128.push_back(uint8_t(i + 1));
  // The stream 83 01 02 appears twice. With 2 bytes of room its run of 4 is cut to 2 before the
  // source is checked and succeeds; with 4 bytes of room the whole run is refused and nothing is
  // written.
  const Case cases[] = {
      {"7F writes 130 zeros", {0x7F}, 130, CODEC_OK, Bytes(130, 0)},
      {"80 copies one literal", {0x80, 9, 0x00}, 4, CODEC_OK, {9, 0, 0, 0}},
      {"FF copies 128", lit128, 128, CODEC_OK, Bytes(lit128.begin() + 1, lit128.end())},
      {"the last run is cut at the end", {0x81, 1, 2, 0x7F}, 5, CODEC_OK, {1, 2, 0, 0, 0}},
      {"a cut literal needs only what it copies", {0x83, 1, 2}, 2, CODEC_OK, {1, 2}},
      {"the stream ends first", {0x80, 1}, 5, CODEC_SOURCE_ENDED, {1}},
      {"a literal run past the stream end", {0x83, 1, 2}, 4, CODEC_SOURCE_ENDED, {}},
  };
  for (const Case& c : cases) {
    Bytes out(c.len + 4, 0xEE);
    size_t written = 99;
    EXPECT_EQ(codec_rle_zero_decode(c.stream.data(), c.stream.size(), out.data(), c.len, &written), c.result) << c.what;
    // Only the reported bytes are compared, so a refused stream is checked for the part it did
    // produce.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + long(written)), c.want) << c.what;
    for (size_t i = c.len; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << c.what;
  }
}

// The decoder itself; game programs reach it through the asset byte-order
// wrap, which converts what it wrote.
extern "C" int32_t __real_codec_backref_decompress(uint32_t src, uint32_t src_end, uint32_t dst, uint32_t dst_end);

TEST(Codec, GuestEntriesBoundTheirBuffers) {
  // If guest memory cannot be set up the test stops here, before a guest address is used.
  ASSERT_EQ(pc_guestmem_init(), 0);
  const uint32_t src = 0x80200000u, dst = 0x80210000u;
  const Bytes stream = {0, 0, 3, 0, 0x02, 'x', 'y', 'z'};
  std::copy(stream.begin(), stream.end(), guest_ptr<uint8_t>(src));
  EXPECT_EQ(__real_codec_backref_decompress(src, src + uint32_t(stream.size()), dst, dst + 3), CODEC_OK);
  EXPECT_EQ(std::string(guest_ptr<char>(dst), 3), "xyz");
  guest_ptr<uint8_t>(src)[0] = 0x7F;  // 7 MiB+: past RDRAM from this destination
  // The destination would end at 0x80A0FFFF, and the range check refuses it before the stream is
  // read.
  EXPECT_EQ(codec_backref_decompress(src, src + 8, dst, dst + 0x7FFFFFu), CODEC_BAD_RANGE);
  // A source end one below its start is caught by the order test, before the length could wrap to
  // 0xFFFFFFFF.
  EXPECT_EQ(codec_backref_decompress(src, src - 1, dst, dst + 3), CODEC_BAD_RANGE);
  EXPECT_EQ(rle_zero_fill_writer(0x10000000u, 0x10000010u, dst, dst + 3), CODEC_BAD_RANGE);
  // As a zero-run control byte, 0x02 writes 2 + 3 = 5 zeros, so a one-byte source fills the 5-byte
  // destination.
  guest_ptr<uint8_t>(src)[0] = 0x02;
  EXPECT_EQ(rle_zero_fill_writer(src, src + 1, dst, dst + 5), CODEC_OK);
  EXPECT_EQ(Bytes(guest_ptr<uint8_t>(dst), guest_ptr<uint8_t>(dst) + 5), Bytes(5, 0));
}

}  // namespace
