// The device's adapter search, as a rule over what each usable adapter
// reports: an exact name match is taken at once and ends the search;
// otherwise the adapter with the most dedicated video memory wins, the
// earlier one on ties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace facet {

class D3D12AdapterChoice {
 public:
  enum class Decision : uint32_t {
    SKIP = 0,           // keep the adapter taken so far; release this one
    TAKE = 1,           // take this one in place of the earlier one
    TAKE_AND_STOP = 2,  // take this one and end the search
  };

  explicit D3D12AdapterChoice(std::string preferredName) : preferredName(std::move(preferredName)) {}

  // Offers the next usable adapter in enumeration order.
  Decision offer(const std::string& name, uint64_t dedicatedVideoMemory);
  bool hasTaken() const { return taken; }

 private:
  std::string preferredName;
  bool taken = false;
  uint64_t takenMemory = 0;
};

struct D3D12AdapterCandidate {
  std::string name;
  uint64_t dedicatedVideoMemory = 0;
};

// Index of the adapter the search ends with, or -1 for an empty list.
int32_t chooseD3D12Adapter(const std::vector<D3D12AdapterCandidate>& candidates, const std::string& preferredName);

}  // namespace facet
