// The texel value of a TMEM tile, byte for byte the CPU decoder's: every N64
// texel format and size, RGBA16 and IA16 palettes in the upper half of TMEM,
// the exchanged 32-bit halves of odd rows and 32-bit texels split over the
// two halves. TMEM is a 1-D texture of one byte per texel; it may be narrower
// than 4096 texels, so every fetch is clamped to its width.
#ifndef TMEM_DECODE_HLSLI
#define TMEM_DECODE_HLSLI

struct TMEMTileDesc {
  uint fmt;
  uint siz;
  uint address;  // byte start
  uint stride;   // row bytes
  uint tlut;     // other-mode TLUT bits: 0, 0x8000 RGBA16, 0xC000 IA16
  uint palette;
};

uint tmemByte(Texture1D<uint> tmem, uint width, uint address) {
  return tmem.Load(int2(min(address, width - 1), 0)) & 0xFF;
}

uint4 rgba16ToRGBA8(uint c) {
  const uint3 v = uint3(c >> 11, (c >> 6) & 31, (c >> 1) & 31);
  return uint4((v << 3) | (v >> 2), (c & 1) != 0 ? 255 : 0);
}

uint4 ia16ToRGBA8(uint c) {
  const uint i = (c >> 8) & 0xFF;
  return uint4(i, i, i, c & 0xFF);
}

uint4 paletteColor(uint tlut, uint c) {
  if (tlut == 0x8000) return rgba16ToRGBA8(c);
  if (tlut == 0xC000) return ia16ToRGBA8(c);
  return uint4(0, 0, 0, 255);
}

// The RGBA8 value of texel (x, y).
uint4 decodeTMEMTexel(Texture1D<uint> tmem, uint width, TMEMTileDesc tile, uint x, uint y) {
  const uint rowOffset = y * tile.stride;
  const uint exchange = (y & 1) != 0 ? 4 : 0;
  if (tile.fmt == 0 && tile.siz == 3) {
    const uint r = 2 * x + rowOffset;
    const uint a0 = (tile.address + (r ^ exchange)) & 0x7FF;
    const uint a1 = (tile.address + ((r + 1) ^ exchange)) & 0x7FF;
    if (tile.tlut != 0) {
      const uint i = tmemByte(tmem, width, a0);
      const uint c = tmemByte(tmem, width, 2048 + 8 * i) * 256 + tmemByte(tmem, width, 2049 + 8 * i);
      return paletteColor(tile.tlut, c);
    }
    return uint4(tmemByte(tmem, width, a0), tmemByte(tmem, width, a1), tmemByte(tmem, width, 2048 + a0),
                 tmemByte(tmem, width, 2048 + a1));
  }

  const uint mask = tile.tlut != 0 ? 0x7FF : 0xFFF;
  const uint r = ((x << tile.siz) >> 1) + rowOffset;
  const uint b0 = tmemByte(tmem, width, (tile.address + (r ^ exchange)) & mask);
  const uint b1 = tmemByte(tmem, width, (tile.address + ((r + 1) ^ exchange)) & mask);
  const uint b2 = tmemByte(tmem, width, (tile.address + ((r + 2) ^ exchange)) & 0xFFF);
  const uint b3 = tmemByte(tmem, width, (tile.address + ((r + 3) ^ exchange)) & 0xFFF);
  const uint n = (x & 1) != 0 ? (b0 & 0xF) : (b0 >> 4);
  if (tile.tlut != 0) {
    const uint e = tile.siz == 0 ? 2048 + tile.palette * 128 + 8 * n : 2048 + 8 * b0;
    const uint c = tmemByte(tmem, width, e & 0xFFF) * 256 + tmemByte(tmem, width, (e + 1) & 0xFFF);
    return paletteColor(tile.tlut, c);
  }

  if (tile.siz == 0) {
    if (tile.fmt == 0 || tile.fmt == 4) return uint4(17 * n, 17 * n, 17 * n, 17 * n);
    if (tile.fmt == 2) {
      const uint v = (tile.palette * 16 + n) & 0xFF;
      return uint4(v, v, v, v);
    }
    if (tile.fmt == 3) {
      const uint i = n >> 1;
      const uint intensity = i * 32 + i * 4 + (i >> 1);
      return uint4(intensity, intensity, intensity, (n & 1) != 0 ? 255 : 0);
    }
  } else if (tile.siz == 1) {
    if (tile.fmt == 0 || tile.fmt == 2 || tile.fmt == 4) return uint4(b0, b0, b0, b0);
    if (tile.fmt == 3) {
      const uint intensity = (b0 >> 4) * 17;
      return uint4(intensity, intensity, intensity, (b0 & 15) * 17);
    }
  } else if (tile.siz == 2) {
    if (tile.fmt == 0) return rgba16ToRGBA8(b0 * 256 + b1);
    if (tile.fmt == 3) return uint4(b0, b0, b0, b1);
    if (tile.fmt == 2 || tile.fmt == 4) return uint4(b0, b1, b0, b1);
  } else if (tile.siz == 3) {
    if (tile.fmt == 2 || tile.fmt == 3 || tile.fmt == 4) {
      return (x & 1) != 0 ? uint4(b0, b1, b0, b1) : uint4(b2, b3, b2, b3);
    }
  }
  return uint4(0, 0, 0, 255);
}

#endif
