// An RDRAM image as the game leaves guest memory for the renderer: every value
// stored in host order at its own address (the game's own stores and the
// asset conversion make it so), texel and palette bytes in the RDP's order
// (most significant byte of a 16-bit texel first), and framebuffer pixels
// the same way, whether the renderer writes them back or the game's CPU
// writes them; the image accessors read and write those. A microcode's data
// is whole host-order words with the console's layout inside each word; the
// word-order accessors read and write that. A bump allocator hands out
// aligned ranges for test records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dlist {

// Byte offset of the VI registers inside the renderer's guest-memory mapping.
constexpr uint32_t kViRegisterOffset = 0x04400000;
// Size of a mapping that reaches the fourteen VI registers.
constexpr uint32_t kRdramWithViSize = kViRegisterOffset + 14 * 4;

class Rdram {
 public:
  // size is rounded up to a multiple of 4; allocations start at allocBase.
  explicit Rdram(uint32_t size = 0x800000, uint32_t allocBase = 0x100000);

  uint8_t* data() { return reinterpret_cast<uint8_t*>(words_.data()); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words_.data()); }
  uint32_t size() const { return uint32_t(words_.size() * 4); }

  // Accessors by address, each value in host order at its own address, as
  // the game stores it; each aborts on an offset outside the image (a test
  // that writes outside its own image is broken).
  void write32(uint32_t address, uint32_t value);
  void write16(uint32_t address, uint16_t value);
  void write8(uint32_t address, uint8_t value);
  uint32_t read32(uint32_t address) const;
  uint16_t read16(uint32_t address) const;
  uint8_t read8(uint32_t address) const;
  // Copies bytes as they are given to address.
  void writeBytes(uint32_t address, const uint8_t* bytes, size_t count);
  // Image data (texels, palettes, framebuffer pixels): the 16-bit value at
  // address, most significant byte first.
  void writeImage16(uint32_t address, uint16_t value);
  uint16_t readImage16(uint32_t address) const;
  // Word-order data (microcode data): the 16-bit value at
  // even console offset a lies at a ^ 2 and the byte at a at a ^ 3.
  void writeInWord16(uint32_t address, uint16_t value);
  uint16_t readInWord16(uint32_t address) const;
  void writeInWordBytes(uint32_t address, const uint8_t* bytes, size_t count);
  // Copies 32-bit words to a 4-aligned console offset.
  void writeWords(uint32_t address, const uint32_t* words, size_t count);

  // An aligned range of size bytes past every earlier allocation; aborts when
  // the image is full.
  uint32_t alloc(uint32_t size, uint32_t align = 8);

 private:
  void check(uint32_t address, uint32_t width) const;
  std::vector<uint32_t> words_;
  uint32_t next_;
};

}  // namespace dlist
