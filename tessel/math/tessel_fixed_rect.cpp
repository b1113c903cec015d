/*
 * Does the arithmetic of quarter-pixel rectangles: merging, overlap, containment, rounding to
 * whole pixels and scaling. The edge getters share one rounding helper, and width, height and
 * scaled build on them.
 */
#include "tessel_fixed_rect.h"

#include <algorithm>
#include <cmath>

#include "tessel_math.h"

namespace Tessel {

namespace {

// One quarter-pixel edge in whole pixels. Widened first, so that rounding
// an edge near the largest value up cannot overflow.
int32_t toPixels(int32_t quarter, bool roundUp) {
  // Adding 3 before the arithmetic shift rounds up, for negative edges too: 5 gives 1 or 2, and -5
  // gives -2 or -1.
  return int32_t((int64_t(quarter) + (roundUp ? 3 : 0)) >> 2);
}

// A scaled edge back in quarter pixels; wraps like the hardware's 32-bit
// multiply instead of overflowing.
int32_t toQuarter(float pixels) { return int32_t(uint32_t(truncateToInt32(pixels)) * 4u); }

}  // namespace

void FixedRect::reset() { *this = FixedRect(); }

bool FixedRect::isEmpty() const { return ulx >= lrx || uly >= lry; }

bool FixedRect::isNull() const { return ulx > lrx || uly > lry; }

FixedRect& FixedRect::merge(const FixedRect& other) {
  ulx = std::min(ulx, other.ulx);
  uly = std::min(uly, other.uly);
  lrx = std::max(lrx, other.lrx);
  lry = std::max(lry, other.lry);
  return *this;
}

FixedRect FixedRect::intersection(const FixedRect& other) const {
  if (isNull() || other.isNull()) return FixedRect();
  return {std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx), std::min(lry, other.lry)};
}

bool FixedRect::contains(int32_t x, int32_t y) const {
  if (isNull()) return false;
  return ulx <= x && x <= lrx && uly <= y && y <= lry;
}

bool FixedRect::fullyInside(const FixedRect& other) const {
  // A default null rectangle passes as `other` for any rectangle, since its extreme edges satisfy
  // all four comparisons.
  return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
}

int32_t FixedRect::left(bool roundUp) const { return toPixels(ulx, roundUp); }
int32_t FixedRect::top(bool roundUp) const { return toPixels(uly, roundUp); }
int32_t FixedRect::right(bool roundUp) const { return toPixels(lrx, roundUp); }
int32_t FixedRect::bottom(bool roundUp) const { return toPixels(lry, roundUp); }

int32_t FixedRect::width(bool roundLeftUp, bool roundRightUp) const {
  // Whole-pixel edges stay within 2^29 of zero, so the difference cannot overflow, even for the
  // null rectangle, where it is negative.
  return right(roundRightUp) - left(roundLeftUp);
}

int32_t FixedRect::height(bool roundTopUp, bool roundBottomUp) const {
  return bottom(roundBottomUp) - top(roundTopUp);
}

FixedRect FixedRect::scaled(float scaleX, float scaleY) const {
  // With a scale of 1.5, a left edge of 5 becomes pixel 1, then 1.5, floored to 1 and stored as 4.
  // A right edge of 9 becomes 3, then 4.5, raised to 5 and stored as 20.
  const float l = std::floor(float(left(false)) * scaleX);
  const float t = std::floor(float(top(false)) * scaleY);
  const float r = std::ceil(float(right(true)) * scaleX);
  const float b = std::ceil(float(bottom(true)) * scaleY);
  return {toQuarter(l), toQuarter(t), toQuarter(r), toQuarter(b)};
}

}  // namespace Tessel
