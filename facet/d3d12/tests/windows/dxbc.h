// Small shaders the Wine tests assemble themselves, in the DXBC container
// form Wine's Direct3D 12 reads (no shader compiler for Direct3D exists
// here): the container with its checksum, signature chunks and shader tokens.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace facet {
namespace dxbc {

// One round of MD5 over a 64-byte block.
inline void md5Transform(uint32_t state[4], const uint8_t block[64]) {
  static const uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const uint32_t shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t m[16];
  // The words are taken in host byte order, which matches MD5's little-endian words on the
  // platforms Windows runs on. Copying also frees block from any alignment need.
  std::memcpy(m, block, 64);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Each group of 16 steps uses every message word once, in a different order. At i = 16, g is 81
  // % 16 = 1; at i = 17, 86 % 16 = 6.
  for (uint32_t i = 0; i < 64; i++) {
    uint32_t f, g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The unsigned sum is meant to wrap modulo 2^32.
    const uint32_t rotated = a + f + k[i] + m[g];
    a = d;
    d = c;
    c = b;
    // b is updated last because c has just taken its old value. The shifts run from 4 to 23, so
    // neither shift count reaches 0 or 32.
    b = b + ((rotated << shifts[i]) | (rotated >> (32 - shifts[i])));
  }
  // Adding to the incoming state chains the blocks, so they must be fed in order.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// The container's checksum: MD5 over everything after the checksum field,
// with the container format's own padding (the bit count first in the last
// block, and a second count at its end).
inline void checksum(const uint8_t* data, size_t size, uint32_t checksum[4]) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  // For 150 bytes, whole is 128 and rest is 22.
  size_t whole = size / 64 * 64;
  for (size_t offset = 0; offset < whole; offset += 64) md5Transform(state, data + offset);
  const uint32_t bits = uint32_t(size * 8);
  uint8_t block[64] = {};
  const size_t rest = size - whole;
  // The last block holds a 4-byte count, the rest, the 0x80 marker and a 4-byte tail, so at most
  // 55 bytes fit. With 56 the marker would land on byte 60, inside the tail; the rest then gets a
  // block of its own.
  if (rest >= 56) {
    std::memcpy(block, data + whole, rest);
    block[rest] = 0x80;
    md5Transform(state, block);
    std::memset(block, 0, 64);
  } else {
    std::memcpy(block + 4, data + whole, rest);
    block[4 + rest] = 0x80;
  }
  std::memcpy(block, &bits, 4);
  // For 100 bytes, bits is 800 and the tail is 200 | 1 = 201.
  const uint32_t tail = (bits >> 2) | 1;
  std::memcpy(block + 60, &tail, 4);
  md5Transform(state, block);
  std::memcpy(checksum, state, 16);
}

// The fifth byte of tag holds the terminating zero; container writes just the first four.
struct Chunk {
  char tag[5];
  std::vector<uint8_t> data;
};

// The shader chunk: the tokens with their length filled in.
inline Chunk shaderChunk(std::vector<uint32_t> tokens) {
  // The length counts 32-bit tokens, including the version and this one, so at least two must be
  // present. The vector is a copy, which leaves the caller's constant unchanged.
  tokens[1] = uint32_t(tokens.size());
  Chunk chunk = {"SHEX", std::vector<uint8_t>(tokens.size() * 4)};
  std::memcpy(chunk.data.data(), tokens.data(), chunk.data.size());
  return chunk;
}

// name is only borrowed until signatureChunk copies it. mask has one bit per component, x lowest:
// 0x3 is xy.
struct SignatureElement {
  const char* name;
  uint32_t systemValue;  // 0 none, 1 position, 64 render target
  uint32_t reg;
  uint8_t mask;
};

// An input ("ISGN") or output ("OSGN") signature of 32-bit float elements.
inline Chunk signatureChunk(const char* tag, const std::vector<SignatureElement>& elements) {
  Chunk chunk = {};
  std::memcpy(chunk.tag, tag, 5);
  const size_t header = 8 + elements.size() * 24;
  std::vector<uint8_t>& data = chunk.data;
  data.resize(header);
  // Looks up data.data() on each call, since appending names may move the storage.
  auto put = [&data](size_t offset, uint32_t value) { std::memcpy(data.data() + offset, &value, 4); };
  put(0, uint32_t(elements.size()));
  put(4, 8);
  for (size_t i = 0; i < elements.size(); i++) {
    const size_t at = 8 + i * 24;
    // The name is appended below, so the current size is its offset. A lone "POSITION" starts at
    // 32, ends at 41 with its zero, and is padded to 44.
    put(at, uint32_t(data.size()));
    put(at + 4, 0);
    put(at + 8, elements[i].systemValue);
    put(at + 12, 3);
    put(at + 16, elements[i].reg);
    data[at + 20] = elements[i].mask;
    data[at + 21] = elements[i].mask;
    data.insert(data.end(), elements[i].name, elements[i].name + std::strlen(elements[i].name) + 1);
  }
  while (data.size() % 4 != 0) data.push_back(0);
  return chunk;
}

// Lays out a 32-byte header, one offset per chunk, then the chunks as tag, size and data. One
// 92-byte chunk starts at 36 and makes a blob of 136 bytes.
inline std::vector<uint8_t> container(const std::vector<Chunk>& chunks) {
  const uint32_t headerBytes = uint32_t(32 + 4 * chunks.size());
  std::vector<uint8_t> blob(headerBytes, 0);
  auto put = [&blob](size_t offset, uint32_t value) { std::memcpy(blob.data() + offset, &value, 4); };
  std::memcpy(blob.data(), "DXBC", 4);
  put(20, 1);
  put(28, uint32_t(chunks.size()));
  for (size_t i = 0; i < chunks.size(); i++) {
    put(32 + 4 * i, uint32_t(blob.size()));
    const uint32_t size = uint32_t(chunks[i].data.size());
    blob.insert(blob.end(), chunks[i].tag, chunks[i].tag + 4);
    blob.insert(blob.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
    blob.insert(blob.end(), chunks[i].data.begin(), chunks[i].data.end());
  }
  // The total size lies in the checksummed range, so it must be written before the sum is taken.
  put(24, uint32_t(blob.size()));
  uint32_t sum[4];
  // Byte 20 is the first after the 4-byte tag and the 16-byte checksum.
  checksum(blob.data() + 20, blob.size() - 20, sum);
  std::memcpy(blob.data() + 4, sum, 16);
  return blob;
}

}  // namespace dxbc
}  // namespace facet
