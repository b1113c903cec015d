// Decodes one TMEM tile into an RGBA8 texture.
#include "shader_blocks.hlsli"
#include "tmem_decode.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
Texture1D<uint> TMEM : register(t1);
RWTexture2D<float4> RGBA32 : register(u2);

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
  if (coord.x >= gConstants.Resolution.x || coord.y >= gConstants.Resolution.y) return;
  uint width;
  TMEM.GetDimensions(width);
  TMEMTileDesc tile;
  tile.fmt = gConstants.fmt;
  tile.siz = gConstants.siz;
  tile.address = gConstants.address;
  tile.stride = gConstants.stride;
  tile.tlut = gConstants.tlut;
  tile.palette = gConstants.palette;
  RGBA32[coord] = float4(decodeTMEMTexel(TMEM, width, tile, coord.x, coord.y)) / 255.0;
}
