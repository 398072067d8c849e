// Writes the seed corpora of the fuzz targets into <root>/png, <root>/png_readers, <root>/text,
// <root>/pair and <root>/texel_loop:
// small valid PNGs of every colour type, several bit depths, interlaced or not, some with
// ancillary chunks and image data split over many chunks; valid texture point and camera
// texts; valid pairs for the pair target; and textures of every mode and kind of divisor for
// the texel loop target. The same root always gets the same bytes.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "png_forms.h"

namespace {

int iFailures = 0;

void WriteSeed(const std::string& strFileName, const std::string& strBytes) {
  std::FILE* pFile = std::fopen(strFileName.c_str(), "wb");
  if (!pFile || std::fwrite(strBytes.data(), 1, strBytes.size(), pFile) != strBytes.size() ||
      std::fclose(pFile) != 0) {
    std::printf("cannot write %s\n", strFileName.c_str());
    ++iFailures;
    return;
  }
  std::printf("%s: %zu bytes\n", strFileName.c_str(), strBytes.size());
}

// Samples of a varied but fixed pattern; iSeed picks the pattern.
std::vector<unsigned char> Samples(const PngForm& form, int iSeed) {
  std::vector<unsigned char> samples(PngFormRowBytes(form) *
                                     static_cast<std::size_t>(form.iHeight));
  for (std::size_t n = 0; n < samples.size(); ++n) {
    samples[n] = static_cast<unsigned char>(n * 37 + static_cast<std::size_t>(iSeed) * 101 + 11);
  }
  return samples;
}

std::string Png(const PngForm& form, int iSeed = 0) {
  const std::string strPng = EncodePng(form, Samples(form, iSeed));
  if (strPng.empty()) {
    std::printf("libpng refused a %d x %d form of colour type %d, depth %d\n", form.iWidth,
                form.iHeight, form.iColorType, form.iBitDepth);
    ++iFailures;
  }
  return strPng;
}

PngForm Form(int iWidth, int iHeight, int iColorType, int iBitDepth, bool bInterlaced = false,
             bool bChunks = false) {
  PngForm form;
  form.iWidth = iWidth;
  form.iHeight = iHeight;
  form.iColorType = iColorType;
  form.iBitDepth = iBitDepth;
  form.bInterlaced = bInterlaced;
  form.bAncillaryChunks = bChunks;
  form.bManyImageChunks = bChunks;
  return form;
}

// An 8-bit RGB image whose every channel is bValue.
std::string FlatRgb(int iWidth, int iHeight, unsigned char bValue) {
  const PngForm form = Form(iWidth, iHeight, PNG_COLOR_TYPE_RGB, 8);
  return EncodePng(form, std::vector<unsigned char>(
                             PngFormRowBytes(form) * static_cast<std::size_t>(iHeight), bValue));
}

void WritePngSeeds(const std::string& strDir) {
  struct Seed {
    const char* strName;
    PngForm form;
  };
  const Seed kSeeds[] = {
      {"rgb8_4x3", Form(4, 3, PNG_COLOR_TYPE_RGB, 8)},
      {"rgb8_1x1", Form(1, 1, PNG_COLOR_TYPE_RGB, 8)},
      {"rgb8_interlaced_7x5", Form(7, 5, PNG_COLOR_TYPE_RGB, 8, true)},
      {"rgb8_chunks_6x6", Form(6, 6, PNG_COLOR_TYPE_RGB, 8, false, true)},
      {"rgb16_3x2", Form(3, 2, PNG_COLOR_TYPE_RGB, 16)},
      {"rgba8_interlaced_3x3", Form(3, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, true)},
      {"rgba16_2x2", Form(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16)},
      {"grey1_9x3", Form(9, 3, PNG_COLOR_TYPE_GRAY, 1)},
      {"grey2_interlaced_5x2", Form(5, 2, PNG_COLOR_TYPE_GRAY, 2, true)},
      {"grey4_3x3", Form(3, 3, PNG_COLOR_TYPE_GRAY, 4)},
      {"grey8_chunks_4x4", Form(4, 4, PNG_COLOR_TYPE_GRAY, 8, false, true)},
      {"grey16_2x3", Form(2, 3, PNG_COLOR_TYPE_GRAY, 16)},
      {"greyalpha8_3x2", Form(3, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8)},
      {"greyalpha16_interlaced_2x2", Form(2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 16, true)},
      {"palette1_8x2", Form(8, 2, PNG_COLOR_TYPE_PALETTE, 1)},
      {"palette2_3x3", Form(3, 3, PNG_COLOR_TYPE_PALETTE, 2)},
      {"palette4_interlaced_5x5", Form(5, 5, PNG_COLOR_TYPE_PALETTE, 4, true)},
      {"palette8_chunks_4x4", Form(4, 4, PNG_COLOR_TYPE_PALETTE, 8, false, true)},
  };
  int iSeed = 0;
  for (const Seed& seed : kSeeds) {
    WriteSeed(strDir + "/" + seed.strName + ".png", Png(seed.form, iSeed++));
  }
}

// 8-bit RGB files of the fast reader's kind, for the target comparing both readers: every
// filter, stored, fixed and dynamic blocks, a small window, image data over many chunks.
void WritePngReaderSeeds(const std::string& strDir) {
  struct Seed {
    const char* strName;
    int iFilters, iLevel, iStrategy, iWindowBits;
    bool bChunks;
  };
  const Seed kSeeds[] = {
      {"rgb8_none", PNG_FILTER_NONE, -1, -1, 0, false},
      {"rgb8_sub", PNG_FILTER_SUB, -1, -1, 0, false},
      {"rgb8_up", PNG_FILTER_UP, -1, -1, 0, false},
      {"rgb8_average", PNG_FILTER_AVG, -1, -1, 0, false},
      {"rgb8_paeth", PNG_FILTER_PAETH, -1, -1, 0, false},
      {"rgb8_stored", PNG_ALL_FILTERS, 0, -1, 0, false},
      {"rgb8_fixed_codes", PNG_ALL_FILTERS, 9, 4, 0, false},  // Z_FIXED
      {"rgb8_huffman_only", PNG_ALL_FILTERS, 6, 2, 0, false},
      {"rgb8_window_512", PNG_ALL_FILTERS, 9, -1, 9, false},
      {"rgb8_chunks", PNG_ALL_FILTERS, -1, -1, 0, true},
  };
  int iSeed = 0;
  for (const Seed& seed : kSeeds) {
    PngForm form = Form(23, 9, PNG_COLOR_TYPE_RGB, 8, false, seed.bChunks);
    form.iFilters = seed.iFilters;
    form.iLevel = seed.iLevel;
    form.iStrategy = seed.iStrategy;
    form.iWindowBits = seed.iWindowBits;
    WriteSeed(strDir + "/" + seed.strName + ".png", Png(form, iSeed++));
  }
}

void WriteTextSeeds(const std::string& strDir) {
  // The first byte is the target's layout byte: 0 keeps the text as it is; 9 puts it behind
  // blanks that end 4 bytes before the reader's block does, 3 one byte before.
  struct Seed {
    const char* strName;
    std::string strBytes;
  };
  const Seed kSeeds[] = {
      {"grid_2x2", std::string(1, '\0') + "0.5 1.5 1\n2.5 1.5 1\n0.5 2.5 1\n2.5 2.5 1\n"},
      {"camera_crlf", std::string(1, '\0') + "1 2 3\r\n2 0 0\r\n0 3 0\r\n0 0 1\r\n"},
      {"awkward_numbers",
       std::string(1, '\0') +
           "+1.5 -2.25e-3 3.4028234663852886e38 1e39 -1e-50 1.17549435e-38 0x1.8p3 -inf nan\n"
           ".5 5. -0 1.5-2.5 7e+2 INFINITY nan(12) 1e 0x 123456789012345678901234567890\n"},
      {"grid_behind_blanks",
       "\x09"
       "123.456 7e-3 -8 9 10 11 12 13 14 15 16 17\n"},
      {"grid_across_the_block_end",
       "\x03"
       "1.25 2 3 4 5 6 7 8 9 10 11 12\n"},
      {"ends_early", std::string(1, '\0') + "1 2 3\n4 5"},
      {"not_a_number", std::string(1, '\0') + "1 2 3\n4 x 6\n7 8 9\n10 11 12\n"},
      // Layout byte 40: the block scanners are asked for 20 numbers. Products near a half
      // between two floats, a value exactly halfway, and records as the sample capture writes.
      {"near_half_numbers",
       "\x28"
       "1 62.2901706695557 74.1786994934082 -79.5193595886230 2 94.2450294494629 "
       "2.90052306652069 8388608.5 3\n-24.9755859 24.9755859 0\n-24.9267578 24.9755859 0\n"
       "-24.8779297 24.9755859 -0.000123456789\n"},
  };
  for (const Seed& seed : kSeeds) WriteSeed(strDir + "/" + seed.strName + ".txt", seed.strBytes);
}

// A description for the pair target: width - 1, height - 1, form byte, then samples.
std::string Described(int iWidthLess1, int iHeightLess1, int iForm, int iSeed) {
  std::string strPart = {static_cast<char>(iWidthLess1), static_cast<char>(iHeightLess1),
                         static_cast<char>(iForm)};
  for (int n = 0; n < 24; ++n) strPart += static_cast<char>(n * 53 + iSeed * 17 + 200);
  return strPart;
}

void WritePairSeeds(const std::string& strDir) {
  const std::string strSeparator = "\n--next image--\n";
  const auto Pair = [&](int iSettings, const std::string& strPhoto, const std::string& strLow,
                        const std::string& strReference) {
    return std::string(1, static_cast<char>(iSettings)) + strPhoto + strSeparator + strLow +
           strSeparator + strReference;
  };
  // Photographs with saturated pixels (the pattern passes 240), references with dark texels.
  const std::string strPhoto = Png(Form(6, 6, PNG_COLOR_TYPE_RGB, 8), 1);
  const std::string strLow = Png(Form(6, 6, PNG_COLOR_TYPE_RGB, 8), 2);
  const std::string strReference = Png(Form(3, 3, PNG_COLOR_TYPE_RGB, 8), 3);
  struct Seed {
    const char* strName;
    std::string strBytes;
  };
  const Seed kSeeds[] = {
      {"mode4_plain", Pair(3, strPhoto, strLow, strReference)},
      {"mode2_interlaced_zero_divisors",
       Pair(1 | 4, Png(Form(6, 6, PNG_COLOR_TYPE_RGB, 8, true), 1), strLow, strReference)},
      {"mode1_5x4", Pair(0, Png(Form(5, 4, PNG_COLOR_TYPE_RGB, 8), 4), "", "")},
      {"mode3_negative_divisors",
       Pair(2 | 8, Png(Form(4, 4, PNG_COLOR_TYPE_RGB, 8), 5),
            Png(Form(4, 4, PNG_COLOR_TYPE_RGB, 8), 6), FlatRgb(3, 3, 1))},
      {"mode4_tiny_divisors", Pair(3 | 12, strPhoto, strLow, FlatRgb(3, 3, 0))},
      {"mode4_low_of_another_size",
       Pair(3, strPhoto, Png(Form(6, 5, PNG_COLOR_TYPE_RGB, 8), 2), strReference)},
      {"mode2_grey_reference",
       Pair(1, strPhoto, strLow, Png(Form(3, 3, PNG_COLOR_TYPE_GRAY, 8), 3))},
      // Described images (settings bit 4): width - 1, height - 1, form, samples.
      {"described_mode4",
       Pair(16 | 3, Described(5, 5, 0, 1), Described(5, 5, 0, 2), Described(2, 2, 0, 3))},
      {"described_low_smaller",
       Pair(16 | 3, Described(5, 5, 0, 1), Described(1, 1, 0, 2), Described(2, 2, 0, 3))},
      {"described_mode1_interlaced_2x2", Pair(16, Described(1, 1, 16, 4), "", "")},
      // The large grid (settings bit 5), more than one chunk of the texel loop: described sizes
      // start at 16, so a reference of 17 x 17 is 1, 1.
      {"large_mode1", Pair(32 | 16, Described(3, 2, 0, 5), "", "")},
      {"large_mode4",
       Pair(32 | 16 | 3, Described(4, 4, 0, 6), Described(4, 4, 0, 7), Described(1, 1, 0, 8))},
  };
  for (const Seed& seed : kSeeds) WriteSeed(strDir + "/" + seed.strName, seed.strBytes);
}

// The texel loop target's header: settings, width - 1, height - 1, N - 1, seed, clipped; then
// what follows for the texels.
void WriteTexelLoopSeeds(const std::string& strDir) {
  const auto Header = [](int iMode, int iExposures, int iWidth, int iHeight, int iN, int iSeed,
                         int iClipped) {
    return std::string{static_cast<char>((iMode - 1) | iExposures << 2),
                       static_cast<char>(iWidth - 1),
                       static_cast<char>(iHeight - 1),
                       static_cast<char>(iN - 1),
                       static_cast<char>(iSeed),
                       static_cast<char>(iClipped)};
  };
  // Texels given as float bits: outside on every side, NaN, infinite, the last pixel, a whole
  // column and a plain position.
  std::string strRawTexels;
  const float kPositions[][2] = {{0.5f, 3}, {3, 0.99f}, {1e30f, 2}, {-0.0f, 1},   {1, 1},
                                 {9, 7},    {9, 2.5f},  {4.25f, 7}, {2.75f, 3.5f}};
  for (const auto& position : kPositions) {
    strRawTexels += "\xff\x00\x00";
    for (const float f : position) {
      unsigned u = 0;
      std::memcpy(&u, &f, sizeof u);
      for (int k = 3; k >= 0; --k) strRawTexels += static_cast<char>(u >> (8 * k));
    }
  }
  strRawTexels += std::string("\xff\x00\x00\x7f\xc0\x00\x00\x40\x00\x00\x00", 11);  // NaN
  strRawTexels += std::string("\xff\x00\x00\x40\x00\x00\x00\x7f\x80\x00\x00", 11);  // inf
  std::string strWholeTexels;
  for (int n = 0; n < 81; ++n) strWholeTexels += std::string("\xc8\x00\x00", 3);
  std::string strJittered;
  for (int n = 0; n < 300; ++n) {
    strJittered += static_cast<char>(n % 3 == 0 ? 200 : n % 191);
    strJittered += static_cast<char>(n * 37);
    strJittered += static_cast<char>(n * 91);
  }
  struct Seed {
    const char* strName;
    std::string strBytes;
  };
  const Seed kSeeds[] = {
      {"mode1_37x23_n17", Header(1, 0, 37, 23, 17, 1, 40)},
      {"mode2_decimal_2x1_n7", Header(2, 2, 2, 1, 7, 2, 80)},
      {"mode3_inexact_1x1_n3", Header(3, 3, 1, 1, 3, 3, 128)},
      {"mode4_powers_of_two_61x47_n40", Header(4, 0, 61, 47, 40, 4, 60)},
      {"mode4_exact_reciprocals_jittered", Header(4, 1, 50, 40, 20, 5, 90) + strJittered},
      {"mode4_zero_divisors", Header(4, 4, 20, 20, 25, 6, 100)},
      {"mode4_negative_divisors_all_clipped", Header(4, 5, 30, 10, 33, 7, 255)},
      {"mode3_tiny_and_huge_divisors", Header(3, 6, 15, 15, 20, 8, 200)},
      {"mode4_positions_as_float_bits", Header(4, 0, 9, 7, 4, 9, 120) + strRawTexels},
      {"mode2_whole_pixels", Header(2, 7, 12, 9, 9, 10, 70) + strWholeTexels},
  };
  for (const Seed& seed : kSeeds) WriteSeed(strDir + "/" + seed.strName, seed.strBytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf(
        "usage: %s <root>   (writes <root>/png, <root>/png_readers, <root>/text, "
        "<root>/pair, <root>/texel_loop)\n",
        argv[0]);
    return 2;
  }
  const std::string strRoot = argv[1];
  WritePngSeeds(strRoot + "/png");
  WritePngReaderSeeds(strRoot + "/png_readers");
  WriteTextSeeds(strRoot + "/text");
  WritePairSeeds(strRoot + "/pair");
  WriteTexelLoopSeeds(strRoot + "/texel_loop");
  return iFailures == 0 ? 0 : 1;
}
