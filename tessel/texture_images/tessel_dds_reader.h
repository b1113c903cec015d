// Reading DDS replacement images: the header (legacy and DX10 forms) and the
// layout of their mips in an upload buffer, checked against the file's size.
// Replacement images are user files: a header that lies about its size, its
// mip chain or its format is refused, never read past.
#pragma once

#include <cstdint>
#include <vector>

#include "facet_enums.h"

namespace Tessel {

// The render-interface format of a DXGI format number; unknown (0) for the
// formats the render interface does not have.
facet::RenderFormat renderFormatFromDXGI(uint32_t dxgiFormat);

// Bits of one texel, or of one 4x4 block of a block-compressed format; 0 for
// formats not read here.
uint32_t dxgiBitsPerElement(uint32_t dxgiFormat);
bool dxgiIsBlockCompressed(uint32_t dxgiFormat);

struct DDSHeader {
  enum class Type : uint32_t { Unknown = 0, Texture1D = 1, Texture2D = 2, Texture3D = 3, Cubemap = 4 };
  uint32_t dxgiFormat = 0;
  Type type = Type::Unknown;
  uint32_t width = 0, height = 0, mipCount = 0;
  uint32_t bitsPerElement = 0;  // per texel, or per block of a block-compressed format
  uint32_t blockWidth = 1, blockHeight = 1;  // of the format's storage
  uint32_t headerSize = 0;  // bytes before the first mip
};

// Largest width or height accepted (the render interface's 2-D limit).
constexpr uint32_t DDSMaxDimension = 16384;

// Decodes the header of `bytes`; false for anything but a DDS file of a
// known format with sizes from 1 to DDSMaxDimension and a plausible mip count.
bool decodeDDSHeader(const uint8_t* bytes, uint64_t size, DDSHeader& header);

// Where each mip goes in the upload buffer and where it comes from in the file.
struct DDSMipLayout {
  uint32_t rowBytes;   // bytes of one row of texels or blocks
  uint32_t rowPitch;   // rowBytes rounded up to 256
  uint32_t rows;
  uint64_t offset;     // in the upload buffer, a multiple of 512
  uint64_t source;     // in the file
};

struct DDSUploadLayout {
  uint32_t width = 0, height = 0;  // of the texture: rounded up to whole blocks
  uint32_t blockWidth = 1, blockHeight = 1;  // the texture's block size
  std::vector<DDSMipLayout> mips;
  uint64_t totalSize = 0;  // bytes of the upload buffer
};

// The upload layout of a decoded header; false when a mip's rows would be
// read from beyond `fileSize`.
bool computeDDSUploadLayout(const DDSHeader& header, uint64_t fileSize, DDSUploadLayout& layout);

}  // namespace Tessel
