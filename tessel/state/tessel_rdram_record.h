// Reading a record copied out of RDRAM. The game stores each field in host
// order at its own offset, so a byte at offset o is r[o] and a 16-bit value
// at even offset o the host half-word at o.
#pragma once

#include <cstdint>
#include <cstring>

namespace Tessel::record {

inline uint8_t u8(const uint8_t* r, uint32_t offset) { return r[offset]; }
inline int8_t s8(const uint8_t* r, uint32_t offset) { return int8_t(r[offset]); }
inline uint16_t u16(const uint8_t* r, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, r + offset, 2);
  return v;
}
inline int16_t s16(const uint8_t* r, uint32_t offset) { return int16_t(u16(r, offset)); }
inline uint32_t u32(const uint8_t* r, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, r + offset, 4);
  return v;
}
inline void put16(uint8_t* r, uint32_t offset, uint16_t v) { std::memcpy(r + offset, &v, 2); }

}  // namespace Tessel::record
