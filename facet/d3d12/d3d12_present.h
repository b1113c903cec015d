// How a swap chain is created and presents: its flags by tearing support,
// and each present's sync interval and flags.
#pragma once

#include <cstdint>

namespace facet {

// DXGI's swap-chain flags and present flag, by value.
constexpr uint32_t SwapChainFrameLatencyWaitableObject = 0x40;
constexpr uint32_t SwapChainAllowTearing = 0x800;
constexpr uint32_t PresentAllowTearing = 0x200;

constexpr uint32_t swapChainFlags(bool tearingSupported) {
  return SwapChainFrameLatencyWaitableObject | (tearingSupported ? SwapChainAllowTearing : 0);
}

struct D3D12PresentParameters {
  uint32_t syncInterval = 1;
  uint32_t flags = 0;
};

// Vsync waits for the display unless presentation waits are tracked; tearing
// is asked for only without vsync and when the swap chain allows it.
constexpr D3D12PresentParameters presentParameters(bool vsyncEnabled, bool presentWaitEnabled,
                                                   uint32_t chainFlags) {
  D3D12PresentParameters parameters;
  parameters.syncInterval = (vsyncEnabled && !presentWaitEnabled) ? 1 : 0;
  parameters.flags = (!vsyncEnabled && (chainFlags & SwapChainAllowTearing)) ? PresentAllowTearing : 0;
  return parameters;
}

}  // namespace facet
