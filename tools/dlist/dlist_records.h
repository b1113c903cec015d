// Encoders of the records that display lists point at: the microcode's
// fixed-point matrix, viewports, vertices, lights, texture images, and the VI
// registers of a visible frame. Each writes through an Rdram image the way
// the game's own writers store them.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "dlist_rdram.h"

namespace dlist {

// A 4x4 float matrix, row-major (element [r][c] at 4r + c), used with row
// vectors as the renderer does (translation in row 3).
using Matrix = std::array<float, 16>;

Matrix identityMatrix();
Matrix translationMatrix(float x, float y, float z);
Matrix scaleMatrix(float x, float y, float z);
// An orthographic projection mapping [l, r] x [b, t] x [n, f] to clip space.
Matrix orthoMatrix(float l, float r, float b, float t, float n, float f);
// A perspective projection with element [3][3] = 0 (fovy in degrees).
Matrix perspectiveMatrix(float fovyDegrees, float aspect, float n, float f);
Matrix multiply(const Matrix& a, const Matrix& b);  // a applied first

// The 64-byte fixed-point image: eight words of integer halves, then eight of
// fraction halves; values are rounded to 16.16 and clamped to its range.
std::array<uint32_t, 16> fixedMatrixWords(const Matrix& m);
void writeFixedMatrix(Rdram& rdram, uint32_t address, const Matrix& m);
// Sixteen host floats, as the extended float-matrix commands read them.
void writeFloatMatrix(Rdram& rdram, uint32_t address, const Matrix& m);

// Raw viewport record: x and y in quarter pixels, z with ten fraction bits.
struct Viewport {
  int16_t scale[3];
  int16_t translate[3];
};
// The viewport that maps clip space onto a width x height screen.
Viewport screenViewport(uint32_t width, uint32_t height);
void writeViewport(Rdram& rdram, uint32_t address, const Viewport& vp);

// The 16-byte vertex of the standard microcodes.
struct Vertex {
  int16_t x, y, z;
  uint16_t flag;
  int16_t s, t;          // 10.5 fixed point
  uint8_t r, g, b, a;    // or a signed normal x, y, z with lighting
};
void writeVertices(Rdram& rdram, uint32_t address, const std::vector<Vertex>& vertices);

// The 12-byte vertex of the F3DPD microcode; colourOffset indexes a table of
// 4-byte colours.
struct VertexPD {
  int16_t x, y, z;
  uint8_t colourOffset;
  int16_t s, t;
};
void writeVerticesPD(Rdram& rdram, uint32_t address, const std::vector<VertexPD>& vertices);

// A 16-byte light record. Directional: colour and direction; point: colour,
// position and the three attenuation bytes (kc non-zero marks a point light).
struct Light {
  uint8_t r, g, b;
  int8_t dirX, dirY, dirZ;
  bool point;
  int16_t posX, posY, posZ;
  uint8_t kc, kl, kq;
};
Light directionalLight(uint8_t r, uint8_t g, uint8_t b, int8_t x, int8_t y, int8_t z);
Light pointLight(uint8_t r, uint8_t g, uint8_t b, int16_t x, int16_t y, int16_t z, uint8_t kc, uint8_t kl, uint8_t kq);
void writeLight(Rdram& rdram, uint32_t address, const Light& light);

// Texture images, in the RDP's byte order as the game's texel upload leaves
// them: 16-bit texels (RGBA 5-5-5-1, or IA16 with intensity in the upper
// byte) most significant byte first; 8-bit images (I8, IA8, CI8) one byte per
// texel; CI4 images two indexes per byte, high nibble first; a TLUT is 16-bit
// entries like RGBA16 texels.
uint16_t rgba16(uint8_t r, uint8_t g, uint8_t b, bool opaque = true);
void writeRGBA16Image(Rdram& rdram, uint32_t address, const std::vector<uint16_t>& texels);
void write8BitImage(Rdram& rdram, uint32_t address, const std::vector<uint8_t>& texels);
void writeCI8Image(Rdram& rdram, uint32_t address, const std::vector<uint8_t>& indexes);
void writeCI4Image(Rdram& rdram, uint32_t address, const std::vector<uint8_t>& indexes);
void writeTLUT(Rdram& rdram, uint32_t address, const std::vector<uint16_t>& entries);

// The fourteen VI registers in the renderer's order.
struct ViRegisters {
  uint32_t status, origin, width, intr, current, burst, vSync, hSync, leap, hStart, vStart, vBurst, xScale, yScale;
};
// Registers of a visible NTSC frame showing the framebuffer at fbAddress
// (siz 2: 16-bit, 3: 32-bit); origin points one line past the first line, as
// the console's VI origin does.
ViRegisters visibleFrame(uint32_t fbAddress, uint32_t width, uint32_t height, uint32_t siz);
// Writes the registers at the VI offset; the image must reach it.
void writeViRegisters(Rdram& rdram, const ViRegisters& vi);

}  // namespace dlist
