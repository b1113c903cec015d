/*
 * Makes the records a display list points at (matrices, viewports, vertices, lights, texels) and
 * the VI register block, and stores them in an RDRAM image. The builders return plain values; the
 * writers store at an address the caller has chosen, and rely on the Rdram accessors to abort on a
 * bad one. Matrices are 16 floats in row order with the translation in elements 12 to 14, so a
 * vector is a row multiplied from the left. Numeric fields are stored in host order, while 16-bit
 * texels and palette entries go out byte by byte.
 */
#include "dlist_records.h"

#include <cmath>
#include <cstring>

namespace dlist {

Matrix identityMatrix() {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Matrix translationMatrix(float x, float y, float z) {
  Matrix m = identityMatrix();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

Matrix scaleMatrix(float x, float y, float z) {
  Matrix m = identityMatrix();
  m[0] = x;
  m[5] = y;
  m[10] = z;
  return m;
}

// Maps x from l..r, y from b..t and z from -n..-f to -1..1. With l = 0 and r = 320, m[0] is 1/160
// and m[12] is -1, so x = 320 gives 2 - 1 = 1. The two limits of each pair must differ, as their
// difference is a divisor.
Matrix orthoMatrix(float l, float r, float b, float t, float n, float f) {
  Matrix m{};
  m[0] = 2 / (r - l);
  m[5] = 2 / (t - b);
  m[10] = -2 / (f - n);
  m[12] = -(r + l) / (r - l);
  m[13] = -(t + b) / (t - b);
  m[14] = -(f + n) / (f - n);
  m[15] = 1;
  return m;
}

Matrix perspectiveMatrix(float fovyDegrees, float aspect, float n, float f) {
  // Dividing by 360 rather than 180 halves the angle while converting to radians; 90 degrees gives
  // tan 45 and c = 1.
  float c = 1.0f / std::tan(fovyDegrees * 3.14159265f / 360.0f);
  Matrix m{};
  m[0] = c / aspect;
  m[5] = c;
  m[10] = (n + f) / (n - f);
  // Makes the output w equal to -z, so the later divide by w shrinks distant points; z = -n ends
  // at -1 and z = -f at 1.
  m[11] = -1;
  m[14] = 2 * n * f / (n - f);
  return m;
}

// With row vectors the product applies a first and then b, so the argument order matters.
Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      float s = 0;
      for (int k = 0; k < 4; k++) s += a[r * 4 + k] * b[k * 4 + c];
      m[r * 4 + c] = s;
    }
  return m;
}

// Converts to 16.16 with rounding and clamps first, because casting an out-of-range double to
// int32_t is undefined. 1.0 becomes 0x10000, and 40000.0 saturates at INT32_MAX.
static int32_t toFixed(float v) {
  double f = std::round(double(v) * 65536.0);
  if (!(f >= -2147483648.0)) return INT32_MIN;  // also NaN
  if (f > 2147483647.0) return INT32_MAX;
  return int32_t(f);
}

std::array<uint32_t, 16> fixedMatrixWords(const Matrix& m) {
  std::array<uint32_t, 16> w{};
  for (int e = 0; e < 16; e += 2) {
    uint32_t a = uint32_t(toFixed(m[e])), b = uint32_t(toFixed(m[e + 1]));
    // Integer halves fill words 0 to 7 and fraction halves words 8 to 15, the even element in the
    // upper half. The pair 1.5 and -0.25 is 0x00018000 and 0xFFFFC000, which gives 0x0001FFFF here
    // and 0x8000C000 in the fraction word.
    w[e / 2] = (a & 0xFFFF0000u) | (b >> 16);
    w[8 + e / 2] = (a << 16) | (b & 0xFFFF);
  }
  return w;
}

void writeFixedMatrix(Rdram& rdram, uint32_t address, const Matrix& m) {
  auto w = fixedMatrixWords(m);
  rdram.writeWords(address, w.data(), w.size());
}

void writeFloatMatrix(Rdram& rdram, uint32_t address, const Matrix& m) {
  for (int i = 0; i < 16; i++) {
    uint32_t bits;
    // Copies the bit pattern, where a cast would convert the value to an integer.
    std::memcpy(&bits, &m[i], 4);
    rdram.write32(address + i * 4, bits);
  }
}

Viewport screenViewport(uint32_t width, uint32_t height) {
  Viewport vp{};
  // Half the width in quarter pixels is width * 2: 320 gives 640, or 160 pixels. The equal
  // translate moves the centre there, so -1..1 covers 0..320. Sizes above 16383 do not fit the
  // int16_t.
  vp.scale[0] = int16_t(width * 2);
  vp.scale[1] = int16_t(height * 2);
  vp.scale[2] = 0x1FF;
  vp.translate[0] = int16_t(width * 2);
  vp.translate[1] = int16_t(height * 2);
  vp.translate[2] = 0x1FF;
  return vp;
}

void writeViewport(Rdram& rdram, uint32_t address, const Viewport& vp) {
  for (int i = 0; i < 3; i++) {
    rdram.write16(address + 2 * i, uint16_t(vp.scale[i]));
    rdram.write16(address + 8 + 2 * i, uint16_t(vp.translate[i]));
  }
  // The fourth half-word of both the scale and the translate is padding, cleared so that no old
  // memory contents remain in the record.
  rdram.write16(address + 6, 0);
  rdram.write16(address + 14, 0);
}

void writeVertices(Rdram& rdram, uint32_t address, const std::vector<Vertex>& vertices) {
  for (const Vertex& v : vertices) {
    rdram.write16(address + 0, uint16_t(v.x));
    rdram.write16(address + 2, uint16_t(v.y));
    rdram.write16(address + 4, uint16_t(v.z));
    rdram.write16(address + 6, v.flag);
    rdram.write16(address + 8, uint16_t(v.s));
    rdram.write16(address + 10, uint16_t(v.t));
    rdram.write8(address + 12, v.r);
    rdram.write8(address + 13, v.g);
    rdram.write8(address + 14, v.b);
    rdram.write8(address + 15, v.a);
    address += 16;
  }
}

void writeVerticesPD(Rdram& rdram, uint32_t address, const std::vector<VertexPD>& vertices) {
  for (const VertexPD& v : vertices) {
    rdram.write16(address + 0, uint16_t(v.x));
    rdram.write16(address + 2, uint16_t(v.y));
    rdram.write16(address + 4, uint16_t(v.z));
    rdram.write8(address + 6, 0);
    // This 12-byte record carries an offset to a colour in place of the four colour bytes of the
    // 16-byte vertex.
    rdram.write8(address + 7, v.colourOffset);
    rdram.write16(address + 8, uint16_t(v.s));
    rdram.write16(address + 10, uint16_t(v.t));
    address += 12;
  }
}

Light directionalLight(uint8_t r, uint8_t g, uint8_t b, int8_t x, int8_t y, int8_t z) {
  Light l{};
  l.r = r, l.g = g, l.b = b;
  l.dirX = x, l.dirY = y, l.dirZ = z;
  return l;
}

Light pointLight(uint8_t r, uint8_t g, uint8_t b, int16_t x, int16_t y, int16_t z, uint8_t kc, uint8_t kl, uint8_t kq) {
  Light l{};
  l.r = r, l.g = g, l.b = b;
  l.point = true;
  l.posX = x, l.posY = y, l.posZ = z;
  l.kc = kc, l.kl = kl, l.kq = kq;
  return l;
}

void writeLight(Rdram& rdram, uint32_t address, const Light& light) {
  // Clearing first gives the bytes that neither branch sets a known zero, such as 3 and 7 of a
  // directional light, which hold kc and kl in a point light.
  for (uint32_t i = 0; i < 16; i++) rdram.write8(address + i, 0);
  const uint8_t colour[3] = {light.r, light.g, light.b};
  for (uint32_t i = 0; i < 3; i++) {
    rdram.write8(address + i, colour[i]);
    rdram.write8(address + 4 + i, colour[i]);
  }
  if (light.point) {
    rdram.write8(address + 3, light.kc);
    rdram.write8(address + 7, light.kl);
    rdram.write16(address + 8, uint16_t(light.posX));
    rdram.write16(address + 10, uint16_t(light.posY));
    rdram.write16(address + 12, uint16_t(light.posZ));
    rdram.write8(address + 14, light.kq);
  } else {
    rdram.write8(address + 8, uint8_t(light.dirX));
    rdram.write8(address + 9, uint8_t(light.dirY));
    rdram.write8(address + 10, uint8_t(light.dirZ));
  }
}

uint16_t rgba16(uint8_t r, uint8_t g, uint8_t b, bool opaque) {
  // Keeps the top 5 bits of each channel, with opacity in bit 0: 255, 128, 0 opaque gives 0xF800 +
  // 0x0400 + 1 = 0xFC01.
  return uint16_t(((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | (opaque ? 1 : 0));
}

void writeRGBA16Image(Rdram& rdram, uint32_t address, const std::vector<uint16_t>& texels) {
  for (size_t i = 0; i < texels.size(); i++) {
    // Splitting the texel by shifts puts its high byte first whatever the host's byte order.
    const uint8_t bytes[2] = {uint8_t(texels[i] >> 8), uint8_t(texels[i])};
    rdram.writeBytes(address + uint32_t(2 * i), bytes, 2);
  }
}

void write8BitImage(Rdram& rdram, uint32_t address, const std::vector<uint8_t>& texels) {
  rdram.writeBytes(address, texels.data(), texels.size());
}

void writeCI8Image(Rdram& rdram, uint32_t address, const std::vector<uint8_t>& indexes) {
  write8BitImage(rdram, address, indexes);
}

void writeCI4Image(Rdram& rdram, uint32_t address, const std::vector<uint8_t>& indexes) {
  for (size_t i = 0; i < indexes.size(); i += 2) {
    // The first index of a pair takes the high nibble, and an odd count is padded with 0: 1, 2, 3
    // become 0x12, 0x30.
    uint8_t hi = indexes[i] & 0xF, lo = i + 1 < indexes.size() ? indexes[i + 1] & 0xF : 0;
    rdram.write8(address + uint32_t(i / 2), uint8_t(hi << 4 | lo));
  }
}

void writeTLUT(Rdram& rdram, uint32_t address, const std::vector<uint16_t>& entries) {
  writeRGBA16Image(rdram, address, entries);
}

ViRegisters visibleFrame(uint32_t fbAddress, uint32_t width, uint32_t height, uint32_t siz) {
  ViRegisters vi{};
  uint32_t pixelType = siz == 3 ? 3 : 2;
  vi.status = 0x3000 | 0x0200 | pixelType;  // pixel advance 3, resample only
  // Starts one row into the framebuffer. The shift turns the size code into bytes per row: width
  // 320 gives 640 bytes for siz 2 and 1280 for siz 3.
  vi.origin = fbAddress + ((width << siz) >> 1);
  vi.width = width;
  vi.intr = 2;
  vi.burst = 0x03E52239;
  vi.vSync = 525;
  vi.hSync = 3093;
  vi.leap = 0x0C150C15;
  vi.hStart = (108u << 16) | 748u;
  vi.vStart = (37u << 16) | 511u;
  vi.vBurst = 0x000E0204;
  // The scales are 1.0 = 1024, and adding half the divisor rounds to nearest. Width 320 across the
  // 640 columns from 108 to 748 gives 512, one source pixel for two columns.
  vi.xScale = (1024 * width + 320) / 640;
  // 474 half-lines at y scale 1.0 show 240 lines.
  vi.yScale = (1024 * height + 120) / 240;
  return vi;
}

void writeViRegisters(Rdram& rdram, const ViRegisters& vi) {
  // The order of this list is the register order in memory, since word i lands at
  // kViRegisterOffset + 4 * i. The image must be at least kRdramWithViSize bytes; one of the
  // default size aborts on the first write.
  const uint32_t words[14] = {vi.status, vi.origin, vi.width,  vi.intr,   vi.current, vi.burst,  vi.vSync,
                              vi.hSync,  vi.leap,   vi.hStart, vi.vStart, vi.vBurst,  vi.xScale, vi.yScale};
  rdram.writeWords(kViRegisterOffset, words, 14);
}

}  // namespace dlist
