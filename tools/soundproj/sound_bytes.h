// A growing byte image written in one of the two orders the sound data
// lives in: the cartridge's (big-endian, converted field by field when the
// game reads it) or the host's (as it lies in guest memory afterwards).
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace soundproj {

enum class Order { cart, host };

class Bytes {
 public:
  explicit Bytes(Order order) : order_(order) {}

  Order order() const { return order_; }
  size_t size() const { return data_.size(); }
  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t> take() { return std::move(data_); }

  void u8(uint32_t v) { data_.push_back(uint8_t(v)); }
  void u16(uint32_t v) { put(data_.size(), v, 2, true); }
  void u32(uint32_t v) { put(data_.size(), v, 4, true); }
  void bytes(const uint8_t* p, size_t n) { data_.insert(data_.end(), p, p + n); }
  void bytes(const std::vector<uint8_t>& v) { data_.insert(data_.end(), v.begin(), v.end()); }
  void zeros(size_t n) { data_.insert(data_.end(), n, 0); }
  void align(size_t a) {
    while (data_.size() % a) data_.push_back(0);
  }

  // Overwrites a field written earlier (an offset known only later).
  void set_u16(size_t at, uint32_t v) { put(at, v, 2, false); }
  void set_u32(size_t at, uint32_t v) { put(at, v, 4, false); }

 private:
  void put(size_t at, uint32_t v, int width, bool append) {
    if (append) data_.resize(data_.size() + width);
    if (at + width > data_.size()) throw std::out_of_range("sound data field past the image");
    for (int i = 0; i < width; ++i) {
      const int shift = order_ == Order::cart ? 8 * (width - 1 - i) : 8 * i;
      data_[at + i] = uint8_t(v >> shift);
    }
  }

  Order order_;
  std::vector<uint8_t> data_;
};

}  // namespace soundproj
