// Encoder of raw RDP triangles in the edge-coefficient format: the edge part
// (32 bytes), then optional shade (64), texture (64) and depth (16) parts.
#pragma once
#include <cstdint>
#include <vector>

namespace dlist {

// One corner of a raw triangle. x and y in pixels (y in quarter-pixel steps);
// r, g, b, a in 0..255; s, t, w and z in the units of the coefficients
// (s, t and w written as 16.16 values, z in [-1, 1) written as a 1.31 value).
struct RawVertex {
  float x, y;
  float r, g, b, a;
  float s, t, w;
  float z;
};

struct RawTriangleOptions {
  bool shade = false, texture = false, depth = false;
  uint8_t tile = 0, levels = 0;
};

// Raw opcode 0x08 | shade << 2 | texture << 1 | depth, as 32-bit words in
// command order (w0, w1 of each record). The vertices are sorted by y; the
// major edge runs from the top vertex to the bottom one.
std::vector<uint32_t> rawTriangle(const RawVertex vertices[3], const RawTriangleOptions& options);
// Record count of a raw triangle with the given parts (4, plus 8, 8, 2).
uint32_t rawTriangleRecords(bool shade, bool texture, bool depth);

}  // namespace dlist
