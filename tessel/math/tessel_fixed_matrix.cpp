#include "tessel_fixed_matrix.h"

#include <cstdio>
#include <cstdlib>

namespace Tessel {

namespace {

constexpr float FractionScale = 1.0f / 65536.0f;

float fromFixed(int32_t value) { return float(value) * FractionScale; }

int32_t toFixed(int16_t integer, uint16_t fraction) {
  return int32_t((uint32_t(uint16_t(integer)) << 16) | fraction);
}

// The 16.16 value an element carries between word writes. A value that no
// 16.16 number holds (only a matrix not loaded from fixed point has one)
// gives the x86 conversion's -2147483648.
int32_t currentFixed(const float4x4& m, uint32_t row, uint32_t column) {
  return truncateToInt32(double(m[int(row)][int(column)] * 65536.0f));
}

// Row and column come from the caller's own arithmetic, never from data: one
// outside the matrix is a bug in the caller.
void checkElement(uint32_t row, uint32_t column) {
  if (row < 4 && column < 4) return;
  std::fprintf(stderr, "FixedMatrix: element (%u, %u) is outside the 4x4 matrix\n", row, column);
  std::abort();
}

}  // namespace

float FixedMatrix::fixedToFloat(int16_t integer, uint16_t fraction) { return fromFixed(toFixed(integer, fraction)); }

float FixedMatrix::toFloat(uint32_t row, uint32_t column) const {
  checkElement(row, column);
  const uint32_t e = (row * 4 + column) ^ 1;
  return fixedToFloat(integer[e], fraction[e]);
}

float4x4 FixedMatrix::toMatrix4x4() const {
  float4x4 m;
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c) m[int(r)][int(c)] = toFloat(r, c);
  return m;
}

void FixedMatrix::modifyMatrix4x4Integer(float4x4& m, uint32_t row, uint32_t column, int16_t integer) {
  checkElement(row, column);
  const uint32_t v = uint32_t(currentFixed(m, row, column));
  m[int(row)][int(column)] = fromFixed(int32_t((uint32_t(uint16_t(integer)) << 16) | (v & 0xFFFFu)));
}

void FixedMatrix::modifyMatrix4x4Fraction(float4x4& m, uint32_t row, uint32_t column, uint16_t fraction) {
  checkElement(row, column);
  const uint32_t v = uint32_t(currentFixed(m, row, column));
  m[int(row)][int(column)] = fromFixed(int32_t((v & 0xFFFF0000u) | fraction));
}

}  // namespace Tessel
