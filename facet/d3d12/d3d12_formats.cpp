// The DXGI format and size tables, indexed by RenderFormat value.
#include "d3d12_formats.h"

#include <array>

namespace facet {

namespace {

struct FormatRow {
  DXGI_FORMAT dxgi;
  uint32_t size;
};

// The row order is the contract: row n belongs to the RenderFormat whose value is n, and nothing
// checks the match. A row inserted or moved here shifts each lookup after it. Too many rows fail
// to compile, while missing ones at the end become zero rows, that is DXGI_FORMAT_UNKNOWN with
// size 0. The sizes of the BC rows count a whole 4x4 block, so BC1 stores 16 texels in 8 bytes.
constexpr std::array<FormatRow, RenderFormatCount> formatRows = {{
    {DXGI_FORMAT_UNKNOWN, 0},
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, 16},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 16},
    {DXGI_FORMAT_R32G32B32A32_UINT, 16},
    {DXGI_FORMAT_R32G32B32A32_SINT, 16},
    {DXGI_FORMAT_R32G32B32_TYPELESS, 12},
    {DXGI_FORMAT_R32G32B32_FLOAT, 12},
    {DXGI_FORMAT_R32G32B32_UINT, 12},
    {DXGI_FORMAT_R32G32B32_SINT, 12},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, 8},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 8},
    {DXGI_FORMAT_R16G16B16A16_UNORM, 8},
    {DXGI_FORMAT_R16G16B16A16_UINT, 8},
    {DXGI_FORMAT_R16G16B16A16_SNORM, 8},
    {DXGI_FORMAT_R16G16B16A16_SINT, 8},
    {DXGI_FORMAT_R32G32_TYPELESS, 8},
    {DXGI_FORMAT_R32G32_FLOAT, 8},
    {DXGI_FORMAT_R32G32_UINT, 8},
    {DXGI_FORMAT_R32G32_SINT, 8},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, 4},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4},
    {DXGI_FORMAT_R8G8B8A8_UINT, 4},
    {DXGI_FORMAT_R8G8B8A8_SNORM, 4},
    {DXGI_FORMAT_R8G8B8A8_SINT, 4},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 4},
    {DXGI_FORMAT_R16G16_TYPELESS, 4},
    {DXGI_FORMAT_R16G16_FLOAT, 4},
    {DXGI_FORMAT_R16G16_UNORM, 4},
    {DXGI_FORMAT_R16G16_UINT, 4},
    {DXGI_FORMAT_R16G16_SNORM, 4},
    {DXGI_FORMAT_R16G16_SINT, 4},
    {DXGI_FORMAT_R32_TYPELESS, 4},
    {DXGI_FORMAT_D32_FLOAT, 4},
    {DXGI_FORMAT_R32G8X24_TYPELESS, 8},
    {DXGI_FORMAT_R32_FLOAT, 4},
    {DXGI_FORMAT_R32_UINT, 4},
    {DXGI_FORMAT_R32_SINT, 4},
    {DXGI_FORMAT_R8G8_TYPELESS, 2},
    {DXGI_FORMAT_R8G8_UNORM, 2},
    {DXGI_FORMAT_R8G8_UINT, 2},
    {DXGI_FORMAT_R8G8_SNORM, 2},
    {DXGI_FORMAT_R8G8_SINT, 2},
    {DXGI_FORMAT_R16_TYPELESS, 2},
    {DXGI_FORMAT_R16_FLOAT, 2},
    {DXGI_FORMAT_D16_UNORM, 2},
    {DXGI_FORMAT_R16_UNORM, 2},
    {DXGI_FORMAT_R16_UINT, 2},
    {DXGI_FORMAT_R16_SNORM, 2},
    {DXGI_FORMAT_R16_SINT, 2},
    {DXGI_FORMAT_R8_TYPELESS, 1},
    {DXGI_FORMAT_R8_UNORM, 1},
    {DXGI_FORMAT_R8_UINT, 1},
    {DXGI_FORMAT_R8_SNORM, 1},
    {DXGI_FORMAT_R8_SINT, 1},
    {DXGI_FORMAT_BC1_TYPELESS, 8},
    {DXGI_FORMAT_BC1_UNORM, 8},
    {DXGI_FORMAT_BC1_UNORM_SRGB, 8},
    {DXGI_FORMAT_BC2_TYPELESS, 16},
    {DXGI_FORMAT_BC2_UNORM, 16},
    {DXGI_FORMAT_BC2_UNORM_SRGB, 16},
    {DXGI_FORMAT_BC3_TYPELESS, 16},
    {DXGI_FORMAT_BC3_UNORM, 16},
    {DXGI_FORMAT_BC3_UNORM_SRGB, 16},
    {DXGI_FORMAT_BC4_TYPELESS, 8},
    {DXGI_FORMAT_BC4_UNORM, 8},
    {DXGI_FORMAT_BC4_SNORM, 8},
    {DXGI_FORMAT_BC5_TYPELESS, 16},
    {DXGI_FORMAT_BC5_UNORM, 16},
    {DXGI_FORMAT_BC5_SNORM, 16},
    {DXGI_FORMAT_BC6H_TYPELESS, 16},
    {DXGI_FORMAT_BC6H_UF16, 16},
    {DXGI_FORMAT_BC6H_SF16, 16},
    {DXGI_FORMAT_BC7_TYPELESS, 16},
    {DXGI_FORMAT_BC7_UNORM, 16},
    {DXGI_FORMAT_BC7_UNORM_SRGB, 16},
}};

constexpr DXGI_FORMAT invalidFormat = DXGI_FORMAT(0xFFFFFFFF);

// Both table lookups test this first, since operator[] of std::array does no bounds check of its
// own.
bool inTable(RenderFormat format) { return uint32_t(format) < RenderFormatCount; }

}  // namespace

DXGI_FORMAT toDXGI(RenderFormat format) {
  return inTable(format) ? formatRows[uint32_t(format)].dxgi : invalidFormat;
}

uint32_t renderFormatSize(RenderFormat format) { return inTable(format) ? formatRows[uint32_t(format)].size : 0; }

DXGI_FORMAT toDXGIShaderResource(RenderFormat format) {
  switch (format) {
    // A shader-resource view cannot have a depth format, so the same 32 bits are read as one float
    // channel.
    case RenderFormat::D32_FLOAT:
      return DXGI_FORMAT_R32_FLOAT;
    // The table stores this format as R32G8X24_TYPELESS, which a view cannot use as it stands.
    // This form exposes the depth part and hides the stencil bits.
    case RenderFormat::D32_FLOAT_S8_UINT:
      return DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
    default:
      return toDXGI(format);
  }
}

DXGI_FORMAT toDXGIDepthStencil(RenderFormat format) {
  // Only the combined format needs replacing, because the table row of D32_FLOAT is already a
  // depth format.
  return format == RenderFormat::D32_FLOAT_S8_UINT ? DXGI_FORMAT_D32_FLOAT_S8X24_UINT : toDXGI(format);
}

D3D12_SUBRESOURCE_FOOTPRINT placedFootprint(RenderFormat format, uint32_t width, uint32_t height, uint32_t depth,
                                            uint32_t rowWidth) {
  D3D12_SUBRESOURCE_FOOTPRINT footprint = {};
  footprint.Format = toDXGI(format);
  footprint.Depth = depth;
  // The size of such a format is 0, which would turn the row pitch into 0, so the numbers are
  // passed on as given, next to the invalid format value. UNKNOWN is in the table and does not
  // come this way.
  if (!inTable(format)) {
    footprint.Width = width;
    footprint.Height = height;
    footprint.RowPitch = rowWidth;
    return footprint;
  }
  const bool blocks = RenderFormatIsBlockCompressed(format);
  const uint32_t blockSize = blocks ? 4 : 1;
  // Rounds up to whole blocks: a block-compressed width of 10 becomes (10 + 3) / 4 * 4 = 12. With
  // a block size of 1 the value stays as it is.
  footprint.Width = (width + blockSize - 1) / blockSize * blockSize;
  footprint.Height = (height + blockSize - 1) / blockSize * blockSize;
  // For blocks, the pitch is that of one row of blocks: 256 texels of BC1 give 64 * 8 = 512 bytes,
  // while 256 texels of R8G8B8A8 give 1024. Direct3D 12 wants a pitch that is a multiple of 256
  // bytes, and nothing here rounds to that, so rowWidth has to be chosen to fit.
  footprint.RowPitch = blocks ? (rowWidth + 3) / 4 * renderFormatSize(format) : rowWidth * renderFormatSize(format);
  return footprint;
}

}  // namespace facet
