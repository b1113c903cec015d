/*
 * Appends snapshots to one byte array and finds them again through handles that hold offsets,
 * which stay valid when the array moves.
 */
#include "tessel_framebuffer_storage.h"

#include <cstring>

namespace Tessel {

void FramebufferStorage::reset() {
  usedBytes_ = 0;
  handles_.clear();
}

void FramebufferStorage::store(uint32_t timestamp, uint32_t address, const uint8_t* bytes, uint32_t size) {
  uint32_t offset = usedBytes_;
  usedBytes_ += size;
  // Growing to one and a half times the need, 1000 bytes to 1500, spares later stores a resize.
  if (bytes_.size() < usedBytes_) bytes_.resize(size_t(usedBytes_) * 3 / 2);
  if (size) std::memcpy(bytes_.data() + offset, bytes, size);
  handles_.push_back({timestamp, address, offset, size});
}

const FramebufferStorage::Handle* FramebufferStorage::get(uint32_t timestamp, uint32_t address) const {
  for (size_t i = handles_.size(); i-- > 0;) {
    if (handles_[i].address == address && handles_[i].timestamp <= timestamp) return &handles_[i];
  }
  return nullptr;
}

}  // namespace Tessel
