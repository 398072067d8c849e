/*
 * Writes a PNG into memory by driving libpng step by step from the settings in a PngForm.
 * EncodePng checks the sample size, builds the row pointers and owns every resource, while
 * EncodeWithRecovery makes the calls that can fail. An error in those calls jumps back to the
 * setjmp there and becomes -1, so the cleanup in EncodePng runs on success and failure alike.
 */
#include "png_forms.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

extern "C" {
// libpng requires that an error handler not return. The message is dropped, as callers learn of a
// failure from the empty result.
static void RaisePngFormError(png_structp pPng, png_const_charp) { png_longjmp(pPng, 1); }
}

int ChannelsOf(int iColorType) {
  switch (iColorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;  // grey and palette
  }
}

// Every libpng call of the write, and nothing with a destructor: errors come back here.
int EncodeWithRecovery(png_structp pPng, png_infop pInfo, std::FILE* pStream, const PngForm& form,
                       png_bytep* ppRows) {
  if (setjmp(png_jmpbuf(pPng))) return -1;
  png_init_io(pPng, pStream);
  // The compressed data goes out as an IDAT chunk each time this buffer fills, so 64 bytes give
  // many small chunks.
  if (form.bManyImageChunks) png_set_compression_buffer_size(pPng, 64);
  if (form.iFilters != 0) png_set_filter(pPng, PNG_FILTER_TYPE_BASE, form.iFilters);
  if (form.iLevel >= 0) png_set_compression_level(pPng, form.iLevel);
  if (form.iStrategy >= 0) png_set_compression_strategy(pPng, form.iStrategy);
  if (form.iWindowBits != 0) png_set_compression_window_bits(pPng, form.iWindowBits);
  png_set_IHDR(pPng, pInfo, static_cast<png_uint_32>(form.iWidth),
               static_cast<png_uint_32>(form.iHeight), form.iBitDepth, form.iColorType,
               form.bInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_color arPalette[256];
  png_byte arAlpha[256];
  if (form.iColorType == PNG_COLOR_TYPE_PALETTE) {
    const int iEntries = 1 << form.iBitDepth;
    for (int n = 0; n < iEntries; ++n) {
      // Spreads the greys evenly from 0 to 255. With 2 bits there are 4 entries, and entry 1 is 1
      // * 255 / 3 = 85, stored as {85, 170, 42} with alpha 254.
      const png_byte b = static_cast<png_byte>(n * 255 / (iEntries - 1));
      arPalette[n] = {b, static_cast<png_byte>(255 - b), static_cast<png_byte>(b / 2)};
      arAlpha[n] = static_cast<png_byte>(255 - n);
    }
    png_set_PLTE(pPng, pInfo, arPalette, iEntries);
  }
  if (form.bAncillaryChunks) {
    png_set_gAMA(pPng, pInfo, 1 / 2.2);
    png_text text = {};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>("Comment");
    text.text = const_cast<png_charp>("made for the Warpsmith tests");
    png_set_text(pPng, pInfo, &text, 1);
    png_color_16 transparent = {};
    // Setting the grey and the colour fields alike lets one value serve both colour types below.
    // Types with an alpha channel get no tRNS, which PNG forbids for them.
    transparent.red = transparent.green = transparent.blue = transparent.gray = 1;
    if (form.iColorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(pPng, pInfo, arAlpha, 1 << form.iBitDepth, nullptr);
    } else if (form.iColorType == PNG_COLOR_TYPE_GRAY || form.iColorType == PNG_COLOR_TYPE_RGB) {
      png_set_tRNS(pPng, pInfo, nullptr, 0, &transparent);
    }
  }
  // The header, palette and ancillary chunks have to be set by now: this call writes those that
  // precede the image data.
  png_write_info(pPng, pInfo);
  png_write_image(pPng, ppRows);
  png_write_end(pPng, pInfo);
  return 0;
}

}  // namespace

std::size_t PngFormRowBytes(const PngForm& form) {
  return (static_cast<std::size_t>(form.iWidth) *
              static_cast<std::size_t>(ChannelsOf(form.iColorType)) *
              static_cast<std::size_t>(form.iBitDepth) +
          7) /
         8;
}

std::string EncodePng(const PngForm& form, const std::vector<unsigned char>& samples) {
  const std::size_t nRowBytes = PngFormRowBytes(form);
  // libpng reads full rows through bare pointers and cannot see where samples ends, so the size
  // has to match exactly.
  if (form.iWidth < 1 || form.iHeight < 1 ||
      samples.size() != nRowBytes * static_cast<std::size_t>(form.iHeight)) {
    return "";
  }
  std::vector<png_bytep> rows;
  for (int r = 0; r < form.iHeight; ++r) {
    rows.push_back(const_cast<png_bytep>(samples.data()) + static_cast<std::size_t>(r) * nRowBytes);
  }
  char* pBuffer = nullptr;
  std::size_t nBytes = 0;
  std::FILE* pStream = open_memstream(&pBuffer, &nBytes);
  if (!pStream) return "";
  png_structp pPng =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, RaisePngFormError, nullptr);
  png_infop pInfo = pPng ? png_create_info_struct(pPng) : nullptr;
  const int iResult = pInfo ? EncodeWithRecovery(pPng, pInfo, pStream, form, rows.data()) : -1;
  // Copes with null pointers, so it also serves when one of the create calls failed.
  png_destroy_write_struct(&pPng, &pInfo);
  // open_memstream guarantees pBuffer and nBytes only after a flush or close, so the stream is
  // closed before they are read. The buffer then belongs to the caller and is freed below.
  std::fclose(pStream);
  std::string strPng;
  if (iResult == 0) strPng.assign(pBuffer, nBytes);
  std::free(pBuffer);
  return strPng;
}
