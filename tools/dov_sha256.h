// SHA-256 of a byte buffer, for the digest the built-in tables carry of the game
// image they were generated from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct DovSha256 {
  uint32_t state[8];
  uint64_t total_bytes;
  uint8_t block[64];
  size_t block_used;
};

void dov_sha256_init(DovSha256* h);
void dov_sha256_update(DovSha256* h, const void* data, size_t size);
void dov_sha256_final(DovSha256* h, uint8_t digest[32]);

// The digest of one buffer as 64 lowercase hexadecimal characters.
std::string dov_sha256_hex(const void* data, size_t size);
