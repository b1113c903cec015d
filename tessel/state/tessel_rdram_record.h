// Reading a record copied out of RDRAM: the copy keeps the host word order, so
// a byte at console offset o of the record lies at o ^ 3 and a 16-bit value
// at even offset o at o ^ 2 (records start on 4-byte boundaries).
#pragma once

#include <cstdint>
#include <cstring>

namespace Tessel::record {

inline uint8_t u8(const uint8_t* r, uint32_t offset) { return r[offset ^ 3]; }
inline int8_t s8(const uint8_t* r, uint32_t offset) { return int8_t(r[offset ^ 3]); }
inline uint16_t u16(const uint8_t* r, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, r + (offset ^ 2), 2);
  return v;
}
inline int16_t s16(const uint8_t* r, uint32_t offset) { return int16_t(u16(r, offset)); }
inline uint32_t u32(const uint8_t* r, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, r + offset, 4);
  return v;
}
inline void put16(uint8_t* r, uint32_t offset, uint16_t v) { std::memcpy(r + (offset ^ 2), &v, 2); }

}  // namespace Tessel::record
