// Per-workload store of RDRAM snapshots of framebuffers, taken at the start of
// each display-list walk and read back when a framebuffer must be rebuilt
// from RAM. The byte array only grows and is reused across workloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tessel {

class FramebufferStorage {
 public:
  struct Handle {
    uint32_t timestamp = 0, address = 0, offset = 0, size = 0;
  };
  void reset();
  void store(uint32_t timestamp, uint32_t address, const uint8_t* bytes, uint32_t size);
  // The last handle stored for the address at or before the timestamp.
  const Handle* get(uint32_t timestamp, uint32_t address) const;
  const uint8_t* getRDRAM(const Handle* handle) const { return bytes_.data() + handle->offset; }
  uint32_t usedBytes() const { return usedBytes_; }
  size_t capacityBytes() const { return bytes_.size(); }
  const std::vector<Handle>& handles() const { return handles_; }

 private:
  uint32_t usedBytes_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<Handle> handles_;
};

}  // namespace Tessel
