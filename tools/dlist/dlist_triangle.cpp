/*
 * Turns three screen-space corners into the words of one raw RDP triangle. rawTriangle sorts the
 * corners by y, derives the slopes and the major edge's x at a whole line y0, and writes the edge
 * words. solve then fits each requested attribute as a plane over that same geometry, and
 * pushBlock packs shade and texture four at a time. The parts follow in the order shade, texture,
 * depth, and their sizes have to agree with rawTriangleRecords.
 */
#include "dlist_triangle.h"

#include <algorithm>
#include <cmath>

namespace dlist {

// Rounds to the nearest step and saturates. The negated comparison is also true for NaN, so NaN
// becomes INT32_MIN instead of reaching the cast.
static int32_t fixed1616(double v) {
  double f = std::round(v * 65536.0);
  if (!(f >= -2147483648.0)) return INT32_MIN;
  if (f > 2147483647.0) return INT32_MAX;
  return int32_t(f);
}

// Exactly 1.0 scales to 2147483648, one past the range, and so becomes INT32_MAX; -1.0 still fits.
static int32_t fixed31(double v) {
  double f = std::round(v * 2147483648.0);
  if (!(f >= -2147483648.0)) return INT32_MIN;
  if (f > 2147483647.0) return INT32_MAX;
  return int32_t(f);
}

// A record is two words, so 8 records match the 16 words of one pushBlock call.
uint32_t rawTriangleRecords(bool shade, bool texture, bool depth) {
  return 4 + (shade ? 8 : 0) + (texture ? 8 : 0) + (depth ? 2 : 0);
}

namespace {

// Coefficients of one attribute: value at y0 on the major edge, step along the
// edge and step along x.
struct Coefficients {
  double base, dde, ddx;
};

// d is the signed x distance from the major edge to the middle corner, taken at that corner's y.
struct Geometry {
  const RawVertex *top, *mid, *bottom;
  double y0, dxhdy, d;
};

// The edge step uses only the top and bottom corners; the x step covers what the middle corner
// differs from the edge. With 255, 0, 0 at (10,5), (30,20), (5,40), dde is -7.29, the edge holds
// 145.7 at y 20, d is 22.14 and ddx is -6.58. A zero span or zero d gives a zero step.
Coefficients solve(const Geometry& g, float RawVertex::*field) {
  double at = g.top->*field, ab = g.bottom->*field, am = g.mid->*field;
  double span = g.bottom->y - g.top->y;
  Coefficients c{};
  c.dde = span != 0 ? (ab - at) / span : 0;
  c.base = at - c.dde * (g.top->y - g.y0);
  double onEdge = c.base + c.dde * (g.mid->y - g.y0);
  c.ddx = g.d != 0 ? (am - onEdge) / g.d : 0;
  return c;
}

// Four attributes in the RDP's interleaved layout: integer halves, x-step
// integer halves, fraction halves, x-step fractions, then the edge and y
// steps the same way (the y step repeats the edge step).
void pushBlock(std::vector<uint32_t>& out, const Coefficients (&c)[4]) {
  int32_t v[4], dx[4], de[4];
  for (int i = 0; i < 4; i++) {
    v[i] = fixed1616(c[i].base);
    dx[i] = fixed1616(c[i].ddx);
    de[i] = fixed1616(c[i].dde);
  }
  auto ints = [&](const int32_t* a) {
    out.push_back((uint32_t(a[0]) & 0xFFFF0000u) | (uint32_t(a[1]) >> 16));
    out.push_back((uint32_t(a[2]) & 0xFFFF0000u) | (uint32_t(a[3]) >> 16));
  };
  auto fracs = [&](const int32_t* a) {
    out.push_back(uint32_t(a[0]) << 16 | (uint32_t(a[1]) & 0xFFFF));
    out.push_back(uint32_t(a[2]) << 16 | (uint32_t(a[3]) & 0xFFFF));
  };
  ints(v), ints(dx), fracs(v), fracs(dx);
  ints(de), ints(de), fracs(de), fracs(de);
}

}  // namespace

std::vector<uint32_t> rawTriangle(const RawVertex vertices[3], const RawTriangleOptions& o) {
  const RawVertex* sorted[3] = {&vertices[0], &vertices[1], &vertices[2]};
  std::sort(sorted, sorted + 3, [](const RawVertex* a, const RawVertex* b) { return a->y < b->y; });
  Geometry g{sorted[0], sorted[1], sorted[2], 0, 0, 0};
  g.y0 = std::floor(g.top->y);
  double span = g.bottom->y - g.top->y;
  g.dxhdy = span != 0 ? (g.bottom->x - g.top->x) / span : 0;
  // Slides the edge from the top corner up to line y0, the origin the attribute bases use too.
  double xh = g.top->x - g.dxhdy * (g.top->y - g.y0);
  g.d = g.mid->x - (xh + g.dxhdy * (g.mid->y - g.y0));

  uint32_t opcode = 0x08 | (o.shade ? 4 : 0) | (o.texture ? 2 : 0) | (o.depth ? 1 : 0);
  auto quarter = [](float y) { return uint32_t(uint16_t(int16_t(std::lround(y * 4)))); };
  std::vector<uint32_t> out;
  out.push_back(opcode << 24 | (g.d < 0 ? 0u : 1u << 23) | uint32_t(o.levels & 7) << 19 | uint32_t(o.tile & 7) << 16 |
                (quarter(g.bottom->y) & 0x3FFF));
  out.push_back((quarter(g.mid->y) & 0x3FFF) << 16 | (quarter(g.top->y) & 0x3FFF));
  double minorSpan = g.mid->y - g.top->y;
  // Unlike XH, this x is taken at the middle corner's own y, not at a whole line.
  out.push_back(uint32_t(fixed1616(g.mid->x)));                                       // XL
  double lowerSpan = g.bottom->y - g.mid->y;
  out.push_back(uint32_t(fixed1616(lowerSpan != 0 ? (g.bottom->x - g.mid->x) / lowerSpan : 0)));  // DxLDy
  out.push_back(uint32_t(fixed1616(xh)));                                             // XH
  out.push_back(uint32_t(fixed1616(g.dxhdy)));                                        // DxHDy
  out.push_back(uint32_t(fixed1616(xh)));                                             // XM (unused)
  out.push_back(uint32_t(fixed1616(minorSpan != 0 ? (g.mid->x - g.top->x) / minorSpan : 0)));  // DxMDy

  if (o.shade) {
    Coefficients c[4] = {solve(g, &RawVertex::r), solve(g, &RawVertex::g), solve(g, &RawVertex::b),
                         solve(g, &RawVertex::a)};
    pushBlock(out, c);
  }
  if (o.texture) {
    // The zero fourth attribute keeps the block at its fixed 16 words.
    Coefficients c[4] = {solve(g, &RawVertex::s), solve(g, &RawVertex::t), solve(g, &RawVertex::w), {0, 0, 0}};
    pushBlock(out, c);
  }
  if (o.depth) {
    Coefficients z = solve(g, &RawVertex::z);
    out.push_back(uint32_t(fixed31(z.base)));
    out.push_back(uint32_t(fixed31(z.ddx)));
    out.push_back(uint32_t(fixed31(z.dde)));
    out.push_back(uint32_t(fixed31(z.dde)));
  }
  return out;
}

}  // namespace dlist
