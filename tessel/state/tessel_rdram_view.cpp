/*
 * Turns guest addresses into host memory accesses that stay within the mapped size. Single-value
 * reads and writes go through span and test its result for null, while copyOut takes whatever part
 * clampLength finds and fills in the rest. Failures from both paths meet in refuse, which keeps
 * the shared count.
 */
#include "tessel_rdram_view.h"

#include <cstdio>
#include <cstring>

namespace Tessel {

void RDRAMView::refuse(const char* what, uint32_t address, uint64_t length) const {
  uint64_t n = ++refusals_;
  if (n <= 20 || n % 1000 == 0) {
    std::fprintf(stderr, "[rdram-guard] %s address=0x%08x length=0x%llx outside RDRAM of 0x%x bytes (#%llu)\n", what,
                 address, (unsigned long long)length, size_, (unsigned long long)n);
    std::fflush(stderr);
  }
}

uint8_t* RDRAMView::span(uint32_t address, uint64_t length, const char* what) const {
  if (!contains(address, length)) {
    refuse(what, address, length);
    return nullptr;
  }
  return base_ + address;
}

uint32_t RDRAMView::clampLength(uint32_t address, uint64_t length) const {
  if (base_ == nullptr || address >= size_) return 0;
  // The address is below size_ here, so the subtraction cannot wrap. With a size of 0x800000, 64
  // bytes at 0x7FFFF0 clamp to 16.
  uint64_t room = size_ - address;
  return uint32_t(length < room ? length : room);
}

uint32_t RDRAMView::read32(uint32_t address, const char* what) const {
  // The address is rounded down to a word first, so 0x1002 reads the word at 0x1000 and a refusal
  // reports the rounded address.
  const uint8_t* p = span(address & ~3u, 4, what);
  uint32_t v = 0;
  if (p) std::memcpy(&v, p, 4);
  return v;
}

uint16_t RDRAMView::read16(uint32_t address, const char* what) const {
  const uint8_t* p = span(address & ~1u, 2, what);
  uint16_t v = 0;
  if (p) std::memcpy(&v, p, 2);
  return v;
}

uint8_t RDRAMView::read8(uint32_t address, const char* what) const {
  const uint8_t* p = span(address, 1, what);
  return p ? *p : 0;
}

void RDRAMView::write32(uint32_t address, uint32_t value, const char* what) {
  uint8_t* p = span(address & ~3u, 4, what);
  if (p) std::memcpy(p, &value, 4);
}

void RDRAMView::write16(uint32_t address, uint16_t value, const char* what) {
  uint8_t* p = span(address & ~1u, 2, what);
  if (p) std::memcpy(p, &value, 2);
}

void RDRAMView::copyOut(uint32_t address, void* dst, uint32_t length, const char* what) const {
  uint32_t inside = clampLength(address, length);
  if (inside) std::memcpy(dst, base_ + address, inside);
  if (inside < length) {
    std::memset(static_cast<uint8_t*>(dst) + inside, 0, length - inside);
    refuse(what, address, length);
  }
}

}  // namespace Tessel
