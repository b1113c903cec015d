// MD5 message digest (RFC 1321), for recognising the supported ROM image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Md5Context {
  uint32_t state[4];
  uint64_t count;  // bytes hashed so far
  uint8_t block[64];
};

void md5_init(Md5Context* context);
// Adds count bytes to the digest.
void md5_update(Md5Context* context, const void* bytes, size_t count);
// Mixes one 64-byte block into the state.
void md5_transform(Md5Context* context, const uint8_t block[64]);
// Pads, appends the length and returns the digest as 32 lowercase hex digits.
std::string md5_final_hex(Md5Context* context);
