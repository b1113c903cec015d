/*
 * Turns the leading bytes of a DDS image into a validated description, and that description into a
 * plan for copying its mip levels to an upload buffer. decodeDDSHeader has to succeed first:
 * computeDDSUploadLayout divides by the block size and scales by the element size it stored. The
 * format travels between them as a plain DXGI number, with 0 meaning unknown. No pixel data is
 * read here; the second step only compares the computed ranges with the file size.
 */
#include "tessel_dds_reader.h"

#include <algorithm>
#include <cstring>

namespace Tessel {

namespace {

// Assembled byte by byte, so the pointer needs no alignment and the host's byte order does not
// matter.
uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The first letter lands in the lowest byte, the order read32 yields, so a packed code compares
// directly with a header field.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

}  // namespace

// The gap, 85 to 93, holds packed 16-bit and 32-bit colour formats.
bool dxgiIsBlockCompressed(uint32_t dxgi) { return (dxgi >= 70 && dxgi <= 84) || (dxgi >= 94 && dxgi <= 99); }

// An element is one pixel, or one whole 4x4 block for compressed formats: 71 gives 64 bits, so 8
// bytes per block. The 0 for unlisted numbers makes decodeDDSHeader refuse the file.
uint32_t dxgiBitsPerElement(uint32_t d) {
  if (d >= 1 && d <= 4) return 128;
  if (d >= 5 && d <= 8) return 96;
  if (d >= 9 && d <= 22) return 64;
  if (d >= 23 && d <= 47) return 32;
  if (d >= 48 && d <= 59) return 16;
  if (d >= 60 && d <= 65) return 8;
  if ((d >= 70 && d <= 72) || (d >= 79 && d <= 81)) return 64;
  if ((d >= 73 && d <= 78) || (d >= 82 && d <= 84) || (d >= 94 && d <= 99)) return 128;
  if (d == 85 || d == 86 || d == 115) return 16;
  if (d >= 87 && d <= 93) return 32;
  return 0;
}

namespace {

// The DXGI format of a header without the DX10 extension.
uint32_t legacyFormat(const uint8_t* pf) {
  const uint32_t flags = read32(pf + 4), code = read32(pf + 8), bits = read32(pf + 12);
  const uint32_t r = read32(pf + 16), g = read32(pf + 20), b = read32(pf + 24), a = read32(pf + 28);
  // A set code flag decides alone: an unknown code returns 0 without trying the channel masks
  // below.
  if (flags & 0x4) {  // a four-character code
    switch (code) {
      case fourCC('D', 'X', 'T', '1'): return 71;
      case fourCC('D', 'X', 'T', '2'): case fourCC('D', 'X', 'T', '3'): return 74;
      case fourCC('D', 'X', 'T', '4'): case fourCC('D', 'X', 'T', '5'): return 77;
      case fourCC('A', 'T', 'I', '1'): case fourCC('B', 'C', '4', 'U'): return 80;
      case fourCC('B', 'C', '4', 'S'): return 81;
      case fourCC('A', 'T', 'I', '2'): case fourCC('B', 'C', '5', 'U'): return 83;
      case fourCC('B', 'C', '5', 'S'): return 84;
      case 36: return 11;
      case 110: return 13;
      case 111: return 54;
      case 112: return 34;
      case 113: return 10;
      case 114: return 41;
      case 115: return 16;
      case 116: return 2;
      default: return 0;
    }
  }
  if ((flags & 0x40) && bits == 32) {  // RGB
    if (r == 0xFF && g == 0xFF00 && b == 0xFF0000) return 28;
    // Same masks with red and blue exchanged; an empty alpha mask selects the variant whose fourth
    // byte is ignored.
    if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF) return a ? 87 : 88;
  }
  if ((flags & 0x40) && bits == 16) {
    if (r == 0xF800 && g == 0x7E0 && b == 0x1F) return 85;
    if (r == 0x7C00 && g == 0x3E0 && b == 0x1F) return 86;
    if (r == 0xF00 && g == 0xF0 && b == 0xF) return 115;
  }
  if ((flags & 0x20000) && bits == 8) return 61;   // luminance
  if ((flags & 0x20000) && bits == 16) return 56;
  if ((flags & 0x2) && bits == 8) return 65;       // alpha only
  return 0;
}

// The multiple must not be zero. 200 rounded to 256 gives 256, and 256 stays 256.
uint64_t roundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }
uint64_t ceilDiv(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

}  // namespace

// The target numbering omits some DXGI entries, so each run has its own offset: 28 becomes 20, 71
// becomes 55, 98 becomes 73. Formats without a counterpart, such as 85 or 88, give 0 even though
// decodeDDSHeader accepts them.
facet::RenderFormat renderFormatFromDXGI(uint32_t d) {
  uint32_t f = 0;
  if (d >= 1 && d <= 18) f = d;
  else if (d == 27 || d == 28) f = d - 8;
  else if (d >= 30 && d <= 32) f = d - 9;
  else if (d >= 33 && d <= 38) f = d - 8;
  else if (d == 39 || d == 40) f = d - 8;
  else if (d >= 41 && d <= 43) f = d - 7;
  else if (d >= 48 && d <= 64) f = d - 11;
  else if (d >= 70 && d <= 84) f = d - 16;
  else if (d == 87) f = 24;
  else if (d >= 94 && d <= 99) f = d - 25;
  return facet::RenderFormat(f);
}

// On false the header may be partly filled, so its fields must not be used.
bool decodeDDSHeader(const uint8_t* bytes, uint64_t size, DDSHeader& header) {
  header = DDSHeader();
  // 128 is the 4-byte magic plus the 124-byte header; every read up to the extension stays within
  // it.
  if (size < 128 || std::memcmp(bytes, "DDS ", 4) != 0 || read32(bytes + 4) != 124) return false;
  const uint32_t flags = read32(bytes + 8);
  header.height = read32(bytes + 12);
  header.width = read32(bytes + 16);
  header.mipCount = (flags & 0x20000) && read32(bytes + 28) > 0 ? read32(bytes + 28) : 1;
  const uint8_t* pf = bytes + 76;
  const uint32_t caps2 = read32(bytes + 112);
  if ((read32(pf + 4) & 0x4) && read32(pf + 8) == fourCC('D', 'X', '1', '0')) {
    // The extension adds 20 bytes, and pixel data then starts at 148.
    if (size < 148) return false;
    header.dxgiFormat = read32(bytes + 128);
    const uint32_t dimension = read32(bytes + 132), misc = read32(bytes + 136);
    if (dimension == 2) header.type = DDSHeader::Type::Texture1D;
    else if (dimension == 3) header.type = misc & 0x4 ? DDSHeader::Type::Cubemap : DDSHeader::Type::Texture2D;
    else if (dimension == 4) header.type = DDSHeader::Type::Texture3D;
    header.headerSize = 148;
  } else {
    header.dxgiFormat = legacyFormat(pf);
    header.type = caps2 & 0x200 ? DDSHeader::Type::Cubemap
                  : caps2 & 0x200000 ? DDSHeader::Type::Texture3D : DDSHeader::Type::Texture2D;
    header.headerSize = 128;
  }
  header.bitsPerElement = dxgiBitsPerElement(header.dxgiFormat);
  if (header.bitsPerElement == 0) return false;
  if (dxgiIsBlockCompressed(header.dxgiFormat)) header.blockWidth = header.blockHeight = 4;
  if (header.width == 0 || header.height == 0 || header.width > DDSMaxDimension || header.height > DDSMaxDimension) {
    return false;
  }
  // Counts the halvings down to 1: 256x64 allows 9 levels, and a file claiming 10 is refused.
  uint32_t levels = 1;
  while ((std::max(header.width, header.height) >> levels) > 0) ++levels;
  return header.mipCount <= levels;
}

bool computeDDSUploadLayout(const DDSHeader& header, uint64_t fileSize, DDSUploadLayout& layout) {
  layout = DDSUploadLayout();
  const uint32_t d = header.dxgiFormat;
  // The texture's block size: the typeless BC5, BC6H and BC7 forms count as
  // 1x1 here, so their rows outgrow the file and the bounds test refuses them.
  const bool fourByFour = (d >= 70 && d <= 81) || d == 83 || d == 84 || d == 95 || d == 96 || d == 98 || d == 99;
  layout.blockWidth = layout.blockHeight = fourByFour ? 4 : 1;
  layout.width = uint32_t(roundUp(header.width, layout.blockWidth));
  layout.height = uint32_t(roundUp(header.height, layout.blockHeight));
  uint64_t running = 0, source = header.headerSize;
  for (uint32_t m = 0; m < header.mipCount; ++m) {
    const uint64_t w = std::max<uint64_t>(1, header.width >> m);
    const uint64_t h = std::max<uint64_t>(1, layout.height >> m);
    DDSMipLayout mip;
    mip.rowBytes = uint32_t((ceilDiv(w, header.blockWidth) * header.bitsPerElement + 7) / 8);
    mip.rowPitch = uint32_t(roundUp(mip.rowBytes, 256));
    mip.rows = uint32_t(ceilDiv(h, layout.blockWidth));
    // Rows align to 256 bytes and levels to 512, as Direct3D 12 buffer copies require. A 100x100
    // format 71 image has 25 rows of 200 bytes, pitched at 256: 6400 bytes, so the next level
    // starts at 6656.
    mip.offset = roundUp(running, 512);
    mip.source = source;
    running = mip.offset + uint64_t(mip.rowPitch) * mip.rows;
    // The first test keeps the subtraction from wrapping below zero. On failure, levels already
    // added remain in the layout and totalSize is not set.
    if (mip.source > fileSize || uint64_t(mip.rowBytes) * mip.rows > fileSize - mip.source) return false;
    layout.mips.push_back(mip);
    // The file stores levels tightly packed, so the source advances without the upload padding:
    // 5000 bytes in the same example.
    source += ceilDiv(std::max<uint64_t>(1, header.width >> m), header.blockWidth) *
              ceilDiv(std::max<uint64_t>(1, header.height >> m), header.blockHeight) * header.bitsPerElement / 8;
  }
  layout.totalSize = running;
  return true;
}

}  // namespace Tessel
