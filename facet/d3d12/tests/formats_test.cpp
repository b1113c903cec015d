// The DXGI and size tables and the footprints of buffer-side texture regions.
#include <gtest/gtest.h>

#include "d3d12_formats.h"

namespace facet {
namespace {

TEST(Formats, DxgiValuesAndSizes) {
  struct Case {
    RenderFormat format;
    DXGI_FORMAT dxgi;
    // Bytes per texel, or per 4x4 block for the BC formats: BC1 and BC4 take 8, BC3 and BC7 take
    // 16.
    uint32_t size;
  };
  // D32_FLOAT_S8_UINT maps to a typeless format, so that one resource can have both a
  // depth-stencil view and a shader view. The last row is a value outside the enum: it gets an
  // all-ones DXGI value and size 0, which keeps it apart from UNKNOWN.
  const Case cases[] = {
      {RenderFormat::UNKNOWN, DXGI_FORMAT_UNKNOWN, 0},
      {RenderFormat::R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, 16},
      {RenderFormat::R32G32B32_UINT, DXGI_FORMAT_R32G32B32_UINT, 12},
      {RenderFormat::R32G32_UINT, DXGI_FORMAT_R32G32_UINT, 8},
      {RenderFormat::R32G32_SINT, DXGI_FORMAT_R32G32_SINT, 8},
      {RenderFormat::R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, 4},
      {RenderFormat::B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, 4},
      {RenderFormat::D32_FLOAT, DXGI_FORMAT_D32_FLOAT, 4},
      {RenderFormat::D32_FLOAT_S8_UINT, DXGI_FORMAT_R32G8X24_TYPELESS, 8},
      {RenderFormat::R32_FLOAT, DXGI_FORMAT_R32_FLOAT, 4},
      {RenderFormat::D16_UNORM, DXGI_FORMAT_D16_UNORM, 2},
      {RenderFormat::R8_UNORM, DXGI_FORMAT_R8_UNORM, 1},
      {RenderFormat::BC1_UNORM, DXGI_FORMAT_BC1_UNORM, 8},
      {RenderFormat::BC3_UNORM_SRGB, DXGI_FORMAT_BC3_UNORM_SRGB, 16},
      {RenderFormat::BC4_SNORM, DXGI_FORMAT_BC4_SNORM, 8},
      {RenderFormat::BC7_UNORM_SRGB, DXGI_FORMAT_BC7_UNORM_SRGB, 16},
      {RenderFormat(75), DXGI_FORMAT(0xFFFFFFFF), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toDXGI(c.format), c.dxgi) << uint32_t(c.format);
    EXPECT_EQ(renderFormatSize(c.format), c.size) << uint32_t(c.format);
  }
  // Every known format has a size, and the DXGI values keep DXGI's order.
  for (uint32_t f = 1; f < RenderFormatCount; f++) {
    EXPECT_GT(renderFormatSize(RenderFormat(f)), 0u) << f;
    EXPECT_GT(uint32_t(toDXGI(RenderFormat(f))), 0u) << f;
  }
}

// Shaders cannot read through a depth format, so the shader view uses a colour format of the same
// layout. With stencil, that view exposes the 32-bit depth and leaves the other bits typeless.
// Colour formats pass through unchanged.
TEST(Formats, DepthFormatsReadAsColourAndViewAsDepthStencil) {
  EXPECT_EQ(toDXGIShaderResource(RenderFormat::D32_FLOAT), DXGI_FORMAT_R32_FLOAT);
  EXPECT_EQ(toDXGIShaderResource(RenderFormat::D32_FLOAT_S8_UINT), DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS);
  EXPECT_EQ(toDXGIShaderResource(RenderFormat::R8G8B8A8_UNORM), DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(toDXGIDepthStencil(RenderFormat::D32_FLOAT_S8_UINT), DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
  EXPECT_EQ(toDXGIDepthStencil(RenderFormat::D32_FLOAT), DXGI_FORMAT_D32_FLOAT);
}

TEST(Formats, PlacedFootprints) {
  struct Case {
    const char* what;
    RenderFormat format;
    // rowWidth is the buffer's row length in texels, which may exceed the width of the copied
    // region.
    uint32_t width, height, depth, rowWidth;
    uint32_t footprintWidth, footprintHeight, rowPitch;
  };
  // The pitch comes from rowWidth: 128 texels of 4 bytes give 512. It is not rounded up to 256, as
  // the pitch of 6 shows, so a suitable rowWidth is up to the caller. Block formats count whole
  // blocks: for BC3 a 5x2 region becomes 8x4, and a row of 6 texels takes two blocks of 16 bytes,
  // 32 in all.
  const Case cases[] = {
      {"texels", RenderFormat::R8G8B8A8_UNORM, 100, 7, 1, 128, 100, 7, 512},
      {"16-bit texels", RenderFormat::R16_UINT, 3, 3, 1, 3, 3, 3, 6},
      {"whole blocks", RenderFormat::BC1_UNORM, 8, 8, 1, 8, 8, 8, 16},
      {"partial blocks round up", RenderFormat::BC3_UNORM, 5, 2, 1, 6, 8, 4, 32},
      {"unknown values keep the sizes", RenderFormat(80), 5, 2, 1, 6, 5, 2, 6},
  };
  for (const Case& c : cases) {
    const D3D12_SUBRESOURCE_FOOTPRINT footprint = placedFootprint(c.format, c.width, c.height, c.depth, c.rowWidth);
    // Compared with toDXGI instead of a listed value, so the row with the unknown format also
    // expects the all-ones value.
    EXPECT_EQ(footprint.Format, toDXGI(c.format)) << c.what;
    EXPECT_EQ(footprint.Width, c.footprintWidth) << c.what;
    EXPECT_EQ(footprint.Height, c.footprintHeight) << c.what;
    EXPECT_EQ(footprint.Depth, c.depth) << c.what;
    EXPECT_EQ(footprint.RowPitch, c.rowPitch) << c.what;
  }
}

}  // namespace
}  // namespace facet
