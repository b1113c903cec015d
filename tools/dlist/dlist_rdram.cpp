/*
 * Backs a byte-addressed memory image with a zero-filled vector of 32-bit words. The accessors
 * call check before they touch the bytes, and a failed check prints the access and aborts. They
 * differ in where a value's bytes land: host order, most significant byte first, or swapped within
 * the word. alloc moves next_ forward and nothing gives a range back.
 */
#include "dlist_rdram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dlist {

Rdram::Rdram(uint32_t size, uint32_t allocBase) : words_((size_t(size) + 3) / 4, 0), next_(allocBase) {}

void Rdram::check(uint32_t address, uint32_t width) const {
  // The sum is taken in 64 bits, since an address near 0xFFFFFFFF would wrap in 32 bits and pass.
  if (uint64_t(address) + width > size()) {
    std::fprintf(stderr, "dlist: access 0x%x+%u outside the RDRAM image of 0x%x bytes\n", address, width, size());
    std::abort();
  }
}

void Rdram::write32(uint32_t address, uint32_t value) {
  check(address, 4);
  // The low address bits are dropped, so a write to 0x102 lands at 0x100.
  std::memcpy(data() + (address & ~3u), &value, 4);
}

void Rdram::write16(uint32_t address, uint16_t value) {
  check(address, 2);
  std::memcpy(data() + (address & ~1u), &value, 2);
}

void Rdram::write8(uint32_t address, uint8_t value) {
  check(address, 1);
  data()[address] = value;
}

uint32_t Rdram::read32(uint32_t address) const {
  check(address, 4);
  uint32_t v;
  std::memcpy(&v, data() + (address & ~3u), 4);
  return v;
}

uint16_t Rdram::read16(uint32_t address) const {
  check(address, 2);
  uint16_t v;
  std::memcpy(&v, data() + (address & ~1u), 2);
  return v;
}

uint8_t Rdram::read8(uint32_t address) const {
  check(address, 1);
  return data()[address];
}

void Rdram::writeBytes(uint32_t address, const uint8_t* bytes, size_t count) {
  check(address, uint32_t(count));
  std::memcpy(data() + address, bytes, count);
}

void Rdram::writeImage16(uint32_t address, uint16_t value) {
  check(address, 2);
  data()[address] = uint8_t(value >> 8);
  data()[address + 1] = uint8_t(value);
}

uint16_t Rdram::readImage16(uint32_t address) const {
  check(address, 2);
  return uint16_t(data()[address] << 8 | data()[address + 1]);
}

void Rdram::writeInWord16(uint32_t address, uint16_t value) {
  // The whole word is checked because the swap can move the access to its other half: offset 0
  // goes to byte 2, and offset 2 to byte 0.
  check(address & ~3u, 4);
  std::memcpy(data() + ((address & ~1u) ^ 2), &value, 2);
}

uint16_t Rdram::readInWord16(uint32_t address) const {
  check(address & ~3u, 4);
  uint16_t v;
  std::memcpy(&v, data() + ((address & ~1u) ^ 2), 2);
  return v;
}

void Rdram::writeInWordBytes(uint32_t address, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const uint32_t at = address + uint32_t(i);
    check(at & ~3u, 4);
    // Offsets 0, 1, 2, 3 land at 3, 2, 1, 0, so a run may start or end in the middle of a word.
    data()[at ^ 3] = bytes[i];
  }
}

void Rdram::writeWords(uint32_t address, const uint32_t* words, size_t count) {
  for (size_t i = 0; i < count; i++) write32(address + uint32_t(i * 4), words[i]);
}

uint32_t Rdram::alloc(uint32_t size, uint32_t align) {
  // The mask rounds up correctly for a power-of-two align: 0x100001 with align 8 gives 0x100008.
  uint32_t start = (next_ + align - 1) & ~(align - 1);
  if (uint64_t(start) + size > this->size()) {
    std::fprintf(stderr, "dlist: RDRAM image full (0x%x bytes asked at 0x%x)\n", size, start);
    std::abort();
  }
  next_ = start + size;
  return start;
}

}  // namespace dlist
