// The N64 microcode's 4x4 fixed-point matrix, exactly as it lies in emulated
// RDRAM (32-bit words in host byte order), and its conversions to float.
#pragma once

#include <cstdint>

#include "tessel_math.h"

namespace Tessel {

struct FixedMatrix {
  // Element e = 4 * row + column is the 16.16 value (integer << 16) | fraction.
  // Each 32-bit word holds two neighbouring elements, the even one in its
  // upper half, so in host (little-endian) order the halves of element e sit
  // at index e ^ 1.
  int16_t integer[16];
  uint16_t fraction[16];

  // All sixteen elements as floats, element (r, c) at m[r][c].
  float4x4 toMatrix4x4() const;
  // One element as a float.
  float toFloat(uint32_t row, uint32_t column) const;

  // ((integer << 16) | fraction) / 65536.
  static float fixedToFloat(int16_t integer, uint16_t fraction);
  // Replace one half of the 16.16 value of m[row][column], keeping the other:
  // the microcode's word writes into a loaded matrix.
  static void modifyMatrix4x4Integer(float4x4& m, uint32_t row, uint32_t column, int16_t integer);
  static void modifyMatrix4x4Fraction(float4x4& m, uint32_t row, uint32_t column, uint16_t fraction);
};

static_assert(sizeof(FixedMatrix) == 64, "the RDRAM image of a matrix is 64 bytes");

}  // namespace Tessel
