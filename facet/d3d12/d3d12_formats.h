// Formats of the render interface as DXGI sees them: the DXGI value of each
// RenderFormat, the bytes of one texel (or one 4x4 block) and the footprint
// of a texture region laid out in a buffer.
#pragma once

#include <cstdint>

#include "d3d12_native.h"
#include "facet_enums.h"

namespace facet {

// The DXGI format of a RenderFormat; values above the table give the invalid
// value 0xFFFFFFFF, so the native call that receives it fails.
DXGI_FORMAT toDXGI(RenderFormat format);

// Bytes per texel, or per 4x4 block for block-compressed formats; 0 for
// UNKNOWN and values above the table.
uint32_t renderFormatSize(RenderFormat format);

// The shader-resource format of a texture view: depth formats read as colour.
DXGI_FORMAT toDXGIShaderResource(RenderFormat format);

// The depth-stencil view format: the typeless depth-stencil storage format
// becomes its depth-stencil form.
DXGI_FORMAT toDXGIDepthStencil(RenderFormat format);

// A region of texels in a buffer, rows `rowWidth` texels apart. Block formats
// round width and height up to whole blocks.
D3D12_SUBRESOURCE_FOOTPRINT placedFootprint(RenderFormat format, uint32_t width, uint32_t height, uint32_t depth,
                                            uint32_t rowWidth);

}  // namespace facet
