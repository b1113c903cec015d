// A small baseline JPEG encoder for tests of the picture decoder: JFIF 1.1
// with a 16-byte APP0 and no thumbnail, 8-bit quantisation tables scaled by
// a quality, Huffman tables built for the picture (lengths at most 16), one
// or three components with ids 1, 2, 3, chroma at 1x1 and luma sampling of
// the caller's choice, one sequential scan, no restart interval. Also the
// exact reconstruction of the encoded coefficients (a double-precision
// inverse DCT by the standard's formula), for comparing decoders.
#pragma once
#include <cstdint>
#include <vector>

namespace dovtools {

struct JpegEncodeOptions {
  int width = 0, height = 0;
  int components = 3;      // 1 (grey) or 3 (YCbCr)
  int luma_h = 1, luma_v = 1;  // luma sampling factors (1 or 2)
  int quality = 75;        // 1-100
};

struct JpegEncoded {
  std::vector<uint8_t> file;
  // Per component: the reconstruction at full picture size (chroma repeated
  // over its sampling area), one byte per pixel, before colour conversion.
  std::vector<std::vector<uint8_t>> planes;
};

// `pixels`: RGB bytes (3 per pixel) for 3 components, grey bytes for 1.
JpegEncoded jpeg_encode(const JpegEncodeOptions& options, const std::vector<uint8_t>& pixels);

}  // namespace dovtools
