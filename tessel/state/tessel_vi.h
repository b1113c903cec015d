// A snapshot of the console's video-interface registers, with the decoders
// that tell which framebuffer the console would show, and the short history
// of snapshots and frame-rate factors that gives a game's logical rate.
#pragma once

#include <cstdint>

#include "tessel_math.h"

namespace Tessel {

struct VI {
  uint32_t status = 0;
  uint32_t origin = 0;
  uint32_t width = 0;
  uint32_t intr = 0;
  uint32_t current = 0;
  uint32_t burst = 0;
  uint32_t vSync = 0;
  uint32_t hSync = 0;
  uint32_t leap = 0;
  uint32_t hStart = 0;
  uint32_t vStart = 0;
  uint32_t vBurst = 0;
  uint32_t xScale = 0;
  uint32_t yScale = 0;

  // The whole image, whatever the registers hold.
  float4 viewRectangle() const { return {0, 0, 1, 1}; }
  float4 cropRectangle() const { return {0, 0, 1, 1}; }
  // 1 / 2.2 with gamma correction on, else 1.
  float gamma() const;
  // A pixel type is set and the horizontal start is not 0.
  bool visible() const;
  // Same width, horizontal and vertical ranges and scales (the field parity
  // and sync registers may differ).
  bool compatibleWith(const VI& other) const;
  bool operator!=(const VI& other) const;
  bool operator==(const VI& other) const { return !(*this != other); }
  // 2 for 16-bit, 3 for 32-bit pixels, else 0.
  uint32_t fbSiz() const;
  // RDRAM address of the first displayed line (the register points one line
  // past it, two on an odd interlaced field).
  uint32_t fbAddress() const;
  // Width and height of the displayed framebuffer; (0, 0) when the ranges
  // show nothing.
  uint2 fbSize() const;
  float xScaleFloat() const;
  float xOffsetFloat() const;
  float yScaleFloat() const;
  float yOffsetFloat() const;
};

class VIHistory {
 public:
  struct Entry {
    VI vi;
    uint32_t width = 0;
  };

  // Records a snapshot with the width of its displayed framebuffer.
  void pushVI(const VI& vi, uint32_t width);
  // Records how many retraces one game frame stayed on screen.
  void pushFactor(uint32_t factor);
  // 60 / factor when the last three factors agree, else 0.
  uint32_t logicalRateFromFactors() const;
  const Entry& top() const { return entries_[viCursor_]; }
  // The recorded snapshots, newest first (an entry never filled has width 0).
  static constexpr int Size = 3;
  const Entry& recent(int age) const { return entries_[(viCursor_ - age % Size + Size) % Size]; }
  // One of the recorded snapshots shows the framebuffer at `address`.
  bool contains(uint32_t address) const {
    for (const Entry& e : entries_)
      if (e.vi.width != 0 && e.vi.fbAddress() == address) return true;
    return false;
  }

 private:
  Entry entries_[3];
  uint32_t rateHistory_[3] = {0, 0, 0};
  int viCursor_ = 0;
  int rateCursor_ = 0;
};

}  // namespace Tessel
