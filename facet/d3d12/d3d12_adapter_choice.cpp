// The adapter search rule.
#include "d3d12_adapter_choice.h"

namespace facet {

// Holds a running best adapter and judges each one offered against it, while chooseD3D12Adapter
// walks a list in order and keeps the index of the last adapter not skipped.
D3D12AdapterChoice::Decision D3D12AdapterChoice::offer(const std::string& name, uint64_t dedicatedVideoMemory) {
  if (name == preferredName) {
    taken = true;
    takenMemory = dedicatedVideoMemory;
    return Decision::TAKE_AND_STOP;
  }
  // The first adapter is taken even with zero memory. Memory sizes of 4, 8 and 8 end at index 1.
  if (!taken || dedicatedVideoMemory > takenMemory) {
    taken = true;
    takenMemory = dedicatedVideoMemory;
    return Decision::TAKE;
  }
  return Decision::SKIP;
}

int32_t chooseD3D12Adapter(const std::vector<D3D12AdapterCandidate>& candidates, const std::string& preferredName) {
  D3D12AdapterChoice choice(preferredName);
  int32_t chosen = -1;
  for (size_t i = 0; i < candidates.size(); i++) {
    const D3D12AdapterChoice::Decision decision =
        choice.offer(candidates[i].name, candidates[i].dedicatedVideoMemory);
    if (decision != D3D12AdapterChoice::Decision::SKIP) {
      chosen = int32_t(i);
    }
    if (decision == D3D12AdapterChoice::Decision::TAKE_AND_STOP) {
      break;
    }
  }
  return chosen;
}

}  // namespace facet
