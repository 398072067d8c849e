// PNG files of any colour type, bit depth and interlacing, written with libpng directly: the
// fuzz seeds and the test photographs that WritePngFile, which writes 8-bit RGB only, cannot make.
#pragma once

#include <string>
#include <vector>

struct PngForm {
  int iWidth = 1;
  int iHeight = 1;
  int iColorType = 2;  // PNG_COLOR_TYPE_*, here RGB
  int iBitDepth = 8;
  bool bInterlaced = false;
  // gAMA, tEXt and, where the colour type has one, tRNS: more of libpng's chunk handling.
  bool bAncillaryChunks = false;
  // A small compression buffer, so the image data is split over many IDAT chunks.
  bool bManyImageChunks = false;
  // zlib's and libpng's encoder settings; 0 and -1 leave libpng's defaults.
  int iFilters = 0;  // PNG_FILTER_* flags
  int iLevel = -1;
  int iStrategy = -1;
  int iWindowBits = 0;
};

// Bytes of one row as PNG packs it: (width * channels * bit depth + 7) / 8.
std::size_t PngFormRowBytes(const PngForm& form);

// The PNG file of form holding samples: height rows of PngFormRowBytes bytes, 16-bit samples
// big-endian, palette images indexing a palette of 1 << bit depth greys. Empty when samples has
// the wrong size or libpng refuses the form.
std::string EncodePng(const PngForm& form, const std::vector<unsigned char>& samples);
