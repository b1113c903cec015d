// A file that arrived in guest memory, seen as bytes: the field swaps of the
// conversion rules, each bounded by the bytes that arrived, and big-endian
// reads of fields not yet swapped (0 past the end). Ranges name their first
// and last byte, as the record layouts do (+0..+15 is four words).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class AssetBytes {
 public:
  AssetBytes(uint8_t* bytes, size_t size) : p_(bytes), n_(size) {}

  size_t size() const { return n_; }
  uint8_t* data() const { return p_; }
  bool has(size_t off, size_t width) const { return off <= n_ && width <= n_ - off; }

  uint8_t u8(size_t off) const { return has(off, 1) ? p_[off] : 0; }
  uint16_t be16(size_t off) const { return has(off, 2) ? uint16_t(p_[off] << 8 | p_[off + 1]) : 0; }
  uint32_t be32(size_t off) const {
    return has(off, 4) ? uint32_t(p_[off]) << 24 | uint32_t(p_[off + 1]) << 16 | uint32_t(p_[off + 2]) << 8 | p_[off + 3]
                       : 0;
  }

  // One field, when it lies wholly inside.
  void s16(size_t off) {
    if (has(off, 2)) std::swap(p_[off], p_[off + 1]);
  }
  void s32(size_t off) {
    if (!has(off, 4)) return;
    std::swap(p_[off], p_[off + 3]);
    std::swap(p_[off + 1], p_[off + 2]);
  }
  // The whole fields of [first, last].
  void s16_span(size_t first, size_t last) {
    for (size_t o = first; o + 1 <= last && has(o, 2); o += 2) s16(o);
  }
  void s32_span(size_t first, size_t last) {
    for (size_t o = first; o + 3 <= last && has(o, 4); o += 4) s32(o);
  }
  // Every whole field from `first` to the end.
  void s16_from(size_t first) {
    for (size_t o = first; has(o, 2); o += 2) s16(o);
  }
  void s32_from(size_t first) {
    for (size_t o = first; has(o, 4); o += 4) s32(o);
  }

 private:
  uint8_t* p_;
  size_t n_;
};

// Swaps that happen at most once per place: shared lists and tree parts are
// reached more than once, and a second swap would undo the first.
class AssetOnce {
 public:
  explicit AssetOnce(AssetBytes& b) : b_(b), seen_(b.size(), false) {}
  AssetBytes& bytes() { return b_; }
  // True the first time an area is entered (areas are keyed by their start).
  bool enter(size_t off) {
    if (off >= seen_.size() || seen_[off]) return false;
    seen_[off] = true;
    return true;
  }
  void s16(size_t off) {
    if (mark(off, 2)) b_.s16(off);
  }
  void s32(size_t off) {
    if (mark(off, 4)) b_.s32(off);
  }
  void s32_span(size_t first, size_t last) {
    for (size_t o = first; o + 3 <= last; o += 4) s32(o);
  }
  void s16_span(size_t first, size_t last) {
    for (size_t o = first; o + 1 <= last; o += 2) s16(o);
  }

 private:
  // Field marks live on a second bitmap so that an area start and a field
  // start at the same byte do not block each other.
  bool mark(size_t off, size_t width) {
    if (!b_.has(off, width)) return false;
    if (fields_.empty()) fields_.assign(b_.size(), false);
    if (fields_[off]) return false;
    fields_[off] = true;
    return true;
  }
  AssetBytes& b_;
  std::vector<bool> seen_;
  std::vector<bool> fields_;
};
