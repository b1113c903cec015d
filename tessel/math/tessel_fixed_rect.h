// A screen rectangle in the RDP's quarter-pixel units (10.2 fixed point).
#pragma once

#include <cstdint>

namespace Tessel {

struct FixedRect {
  // Edges in quarter pixels. The null rectangle has its near edges at the
  // largest and its far edges at the smallest value, so that merging any
  // rectangle into it yields that rectangle.
  int32_t ulx = INT32_MAX;
  int32_t uly = INT32_MAX;
  int32_t lrx = INT32_MIN;
  int32_t lry = INT32_MIN;

  // The null rectangle.
  FixedRect() = default;
  FixedRect(int32_t left, int32_t top, int32_t right, int32_t bottom) : ulx(left), uly(top), lrx(right), lry(bottom) {}

  // Back to the null rectangle.
  void reset();
  // True when it covers no area: left >= right or top >= bottom.
  bool isEmpty() const;
  // True when it is inverted (unset): left > right or top > bottom.
  bool isNull() const;
  // Grows this rectangle to cover `other` too; a null operand drops out.
  FixedRect& merge(const FixedRect& other);
  // The overlap; null when either is null. Disjoint rectangles give an
  // inverted (null) result, touching ones an empty but not null one.
  FixedRect intersection(const FixedRect& other) const;
  // Whether the quarter-pixel point lies inside, all four edges included;
  // false for a null rectangle.
  bool contains(int32_t x, int32_t y) const;
  // Whether `other` lies within this rectangle (edges may coincide).
  bool fullyInside(const FixedRect& other) const;

  // Edges in whole pixels, rounded toward minus infinity, or up when asked.
  int32_t left(bool roundUp) const;
  int32_t top(bool roundUp) const;
  int32_t right(bool roundUp) const;
  int32_t bottom(bool roundUp) const;
  // right - left and bottom - top in whole pixels, each edge rounded as asked.
  int32_t width(bool roundLeftUp, bool roundRightUp) const;
  int32_t height(bool roundTopUp, bool roundBottomUp) const;

  // Scaled about the origin and snapped outward to whole pixels, so that the
  // result covers every pixel the source touched.
  FixedRect scaled(float scaleX, float scaleY) const;

  friend bool operator==(const FixedRect&, const FixedRect&) = default;
};

}  // namespace Tessel
