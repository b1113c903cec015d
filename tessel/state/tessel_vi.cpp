/*
 * Turns raw video-interface registers into the address, size and scales of the framebuffer on
 * screen. displayed() is the common base: fbSize() rounds its result, and fbAddress() uses its
 * width to step back from the origin register. VIHistory keeps snapshots and frame-rate factors in
 * two separate rings of three.
 */
#include "tessel_vi.h"

#include <cmath>

namespace Tessel {

namespace {

uint32_t pixelType(const VI& vi) { return vi.status & 3; }
bool serrate(const VI& vi) { return (vi.status & 0x40) != 0; }

// The displayed width in framebuffer pixels and the number of lines, as the
// VI's ranges and scales give them; widthShown is w' of the field rule.
struct Displayed {
  uint32_t widthShown;
  long lines;
};

Displayed displayed(const VI& vi) {
  uint32_t w = vi.width;
  float fw = float(w);
  // The low 10 bits hold the end and bits 16 to 25 the start. From 108 to 748 at scale 512 is 640
  // / 2 = 320 pixels.
  float hw = float(int32_t(vi.hStart & 0x3FF) - int32_t((vi.hStart >> 16) & 0x3FF)) /
             (1024.0f / float(vi.xScale & 0xFFF));
  // An interlaced mode may skip every other line by doubling the width register: 640 / 1.875 is
  // about 341, more than 320 shown, so the real width is 320. The ratio of 0.5 then doubles the
  // line count below.
  uint32_t shown = (serrate(vi) && fw / 1.875f > hw) ? (w >> 1) : w;
  float ratio = w != 0 ? float(shown) / float(w) : 0.0f;
  float lines = float(int32_t(vi.vStart & 0x3FF) - int32_t((vi.vStart >> 16) & 0x3FF)) /
                (2.0f * (1024.0f / float(vi.yScale & 0xFFF)) * ratio);
  // A zero scale or width makes the quotient infinite or NaN: no lines.
  long n = std::isfinite(lines) && std::fabs(lines) < 1e9f ? std::lround(lines) : 0;
  return {shown, n};
}

}  // namespace

float VI::gamma() const { return (status & 0x8) ? 0.45454544f : 1.0f; }

bool VI::visible() const { return pixelType(*this) != 0 && ((hStart >> 16) & 0x3FF) != 0; }

// Just the bit fields the decoders read are compared, so stray bits in the range and scale
// registers do not matter.
bool VI::compatibleWith(const VI& o) const {
  return width == o.width && (hStart & 0x3FF) == (o.hStart & 0x3FF) &&
         ((hStart >> 16) & 0x3FF) == ((o.hStart >> 16) & 0x3FF) && (vStart & 0x3FF) == (o.vStart & 0x3FF) &&
         ((vStart >> 16) & 0x3FF) == ((o.vStart >> 16) & 0x3FF) && (xScale & 0xFFF) == (o.xScale & 0xFFF) &&
         ((xScale >> 16) & 0xFFF) == ((o.xScale >> 16) & 0xFFF) && (yScale & 0xFFF) == (o.yScale & 0xFFF) &&
         ((yScale >> 16) & 0xFFF) == ((o.yScale >> 16) & 0xFFF);
}

bool VI::operator!=(const VI& o) const {
  return status != o.status || origin != o.origin || width != o.width || intr != o.intr || current != o.current ||
         burst != o.burst || vSync != o.vSync || hSync != o.hSync || leap != o.leap || hStart != o.hStart ||
         vStart != o.vStart || vBurst != o.vBurst || xScale != o.xScale || yScale != o.yScale;
}

uint32_t VI::fbSiz() const {
  switch (pixelType(*this)) {
    case 2: return 2;
    case 3: return 3;
    default: return 0;
  }
}

uint32_t VI::fbAddress() const {
  uint32_t type = pixelType(*this);
  if (type != 2 && type != 3) return origin;
  uint32_t b = type == 2 ? 1 : 2;
  Displayed d = displayed(*this);
  uint32_t row = (d.widthShown != 0 && d.lines != 0) ? (d.widthShown << b) : (width << b);
  if (serrate(*this) && (current & 1)) row *= 2;
  // An origin smaller than one step is returned as it is, since the unsigned subtraction would
  // wrap.
  return origin < row ? origin : origin - row;
}

uint2 VI::fbSize() const {
  Displayed d = displayed(*this);
  if (d.lines == 0 || d.widthShown == 0) return {0, 0};
  // Rounds to a multiple of 4 after adding 2 lines: 237 gives 239 / 4, rounded to 60, thus 240.
  long height = 4 * std::lround(float(d.lines + 2) * 0.25f);
  return {d.widthShown, uint32_t(height < 0 ? 0 : height)};
}

float VI::xScaleFloat() const { return 1024.0f / float(xScale & 0xFFF); }
float VI::xOffsetFloat() const { return float((xScale >> 16) & 0xFFF) / 1024.0f; }
float VI::yScaleFloat() const { return 1024.0f / float(yScale & 0xFFF); }
float VI::yOffsetFloat() const { return float((yScale >> 16) & 0xFFF) / 1024.0f; }

// The cursor moves before the write, so it rests on the newest entry, as top() and recent()
// expect; the oldest is overwritten.
void VIHistory::pushVI(const VI& vi, uint32_t width) {
  viCursor_ = (viCursor_ + 1) % 3;
  entries_[viCursor_] = {vi, width};
}

void VIHistory::pushFactor(uint32_t factor) {
  rateCursor_ = (rateCursor_ + 1) % 3;
  rateHistory_[rateCursor_] = factor;
}

uint32_t VIHistory::logicalRateFromFactors() const {
  uint32_t f = rateHistory_[0];
  // Also covers a history not yet filled, and keeps 60 / f from dividing by zero. Three factors of
  // 2 give 30.
  if (f == 0) return 0;
  if (rateHistory_[1] == f && rateHistory_[2] == f) return 60 / f;
  return 0;
}

}  // namespace Tessel
