// The renderer's one view of guest RDRAM.
//
// Display lists, segment bases, matrix, vertex and light records, texture
// loads, framebuffer hashing and storage all carry addresses that come from
// the game. The view holds the host pointer and the size of the mapped RDRAM
// and is the only way the renderer state reads or writes it:
// - a read of a range that is not wholly inside the mapping yields zeros
//   (copies fill the part outside with zeros) and counts one refusal;
// - a write outside the mapping is skipped and counted;
// - `span` hands out a host pointer only for a range wholly inside, else null;
// - every refusal prints "[rdram-guard] ..." on standard error for the first
//   20 refusals of the view and then every 1000th, with the running count.
// - a display-list walk holds host pointers to commands: it takes each new
//   position through `State::fromRDRAM` or checks it with `contains` before
//   it reads the command, so a list that runs off the end stops there.
// Addresses are console byte offsets (physical address 0 at byte 0). The game
// runs natively and stores every value in host order at its own address, so
// a 16-bit field at offset a is the host half-word at a and a byte field the
// host byte at a; texel and palette bytes lie in the RDP's order (the most
// significant byte of a 16-bit texel first), which the game's texel upload
// writes and TMEM loads copy as they lie. No host access ever leaves the
// mapping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tessel {

class RDRAMView {
 public:
  RDRAMView() = default;
  // base maps physical 0; size in bytes (the part of the mapping the
  // renderer may touch).
  RDRAMView(uint8_t* base, uint32_t size) : base_(base), size_(size) {}

  uint8_t* base() const { return base_; }
  uint32_t size() const { return size_; }
  // Whether [address, address + length) lies wholly inside the mapping.
  bool contains(uint32_t address, uint64_t length) const {
    return base_ != nullptr && uint64_t(address) + length <= size_;
  }

  // Host pointer to [address, address + length), or null (counted) when the
  // range is not wholly inside; what names it is for the guard line.
  uint8_t* span(uint32_t address, uint64_t length, const char* what) const;
  // The length of the part of [address, address + length) inside the mapping.
  uint32_t clampLength(uint32_t address, uint64_t length) const;

  // Values read and written in host order at their own address.
  uint32_t read32(uint32_t address, const char* what) const;
  uint16_t read16(uint32_t address, const char* what) const;
  uint8_t read8(uint32_t address, const char* what) const;
  void write32(uint32_t address, uint32_t value, const char* what);
  void write16(uint32_t address, uint16_t value, const char* what);
  // Copies host-order bytes; the part outside the mapping reads as zeros.
  void copyOut(uint32_t address, void* dst, uint32_t length, const char* what) const;

  // Number of refused accesses so far.
  uint64_t refusals() const { return refusals_; }
  // Counts one refused access of [address, address + length) and prints the
  // throttled line; public so that callers that check ranges themselves
  // (display-list walks) report through the same counter.
  void refuse(const char* what, uint32_t address, uint64_t length) const;

 private:
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  mutable uint64_t refusals_ = 0;
};

}  // namespace Tessel
