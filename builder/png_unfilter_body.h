// The body of UnfilterRgbRow and UnfilterRgbRows, included once per instruction set with
// UNFILTER_ENTRY and UNFILTER_ROWS_ENTRY naming the functions to define. Sub, average and Paeth
// depend on the pixel to the left, so the three channels are carried side by side and every
// choice is a conditional move. With AVX2, sub adds five pixels at a time; Paeth first works out,
// for a block of the row at a time and from the row above alone, where the prediction stops
// being the left pixel, so that what waits on the left pixel is three comparisons and two
// blends; and runs of average rows are undone several rows at once.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "png_unfilter.h"

namespace {

using Byte = unsigned char;

inline Byte Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int iNear = pb <= pc ? b : c;  // b or c, whichever is nearer
  const int iNearDistance = pb <= pc ? pb : pc;
  return static_cast<Byte>(pa <= iNearDistance ? a : iNear);
}

void UnfilterUp(const Byte* __restrict pbIn, const Byte* __restrict pbPrior, Byte* __restrict pbOut,
                std::size_t nBytes) {
  for (std::size_t n = 0; n < nBytes; ++n) pbOut[n] = static_cast<Byte>(pbIn[n] + pbPrior[n]);
}

// The first row's average: the row above is zeros.
void UnfilterAverageFirst(const Byte* __restrict pbIn, Byte* __restrict pbOut, std::size_t nBytes) {
  unsigned a0 = 0, a1 = 0, a2 = 0;
  for (std::size_t n = 0; n < nBytes; n += 3) {
    a0 = static_cast<Byte>(pbIn[n] + (a0 >> 1));
    a1 = static_cast<Byte>(pbIn[n + 1] + (a1 >> 1));
    a2 = static_cast<Byte>(pbIn[n + 2] + (a2 >> 1));
    pbOut[n] = static_cast<Byte>(a0);
    pbOut[n + 1] = static_cast<Byte>(a1);
    pbOut[n + 2] = static_cast<Byte>(a2);
  }
}

#if !defined(__AVX2__)
// The portable filters; the AVX2 build defines the same three below.
void UnfilterSub(const Byte* __restrict pbIn, Byte* __restrict pbOut, std::size_t nBytes) {
  Byte a0 = 0, a1 = 0, a2 = 0;
  for (std::size_t n = 0; n < nBytes; n += 3) {
    a0 = static_cast<Byte>(pbIn[n] + a0);
    a1 = static_cast<Byte>(pbIn[n + 1] + a1);
    a2 = static_cast<Byte>(pbIn[n + 2] + a2);
    pbOut[n] = a0;
    pbOut[n + 1] = a1;
    pbOut[n + 2] = a2;
  }
}

void UnfilterAverage(const Byte* __restrict pbIn, const Byte* __restrict pbPrior,
                     Byte* __restrict pbOut, std::size_t nBytes) {
  unsigned a0 = 0, a1 = 0, a2 = 0;
  for (std::size_t n = 0; n < nBytes; n += 3) {
    a0 = static_cast<Byte>(pbIn[n] + ((a0 + pbPrior[n]) >> 1));
    a1 = static_cast<Byte>(pbIn[n + 1] + ((a1 + pbPrior[n + 1]) >> 1));
    a2 = static_cast<Byte>(pbIn[n + 2] + ((a2 + pbPrior[n + 2]) >> 1));
    pbOut[n] = static_cast<Byte>(a0);
    pbOut[n + 1] = static_cast<Byte>(a1);
    pbOut[n + 2] = static_cast<Byte>(a2);
  }
}

void UnfilterPaeth(const Byte* __restrict pbIn, const Byte* __restrict pbPrior,
                   Byte* __restrict pbOut, std::size_t nBytes) {
  int a0 = 0, a1 = 0, a2 = 0, c0 = 0, c1 = 0, c2 = 0;
  for (std::size_t n = 0; n < nBytes; n += 3) {
    const int b0 = pbPrior[n], b1 = pbPrior[n + 1], b2 = pbPrior[n + 2];
    a0 = static_cast<Byte>(pbIn[n] + Paeth(a0, b0, c0));
    a1 = static_cast<Byte>(pbIn[n + 1] + Paeth(a1, b1, c1));
    a2 = static_cast<Byte>(pbIn[n + 2] + Paeth(a2, b2, c2));
    pbOut[n] = static_cast<Byte>(a0);
    pbOut[n + 1] = static_cast<Byte>(a1);
    pbOut[n + 2] = static_cast<Byte>(a2);
    c0 = b0;
    c1 = b1;
    c2 = b2;
  }
}

#else
// For b above and c above-left of a byte, with d = b - c, the Paeth prediction is a outside
// the open interval (lo, hi), and inside it b or c by whether a exceeds s1:
//   d >= 0: lo = c - 2d, hi = b, s1 = c - |d|/2 - 1, above s1 b, else c;
//   d < 0:  lo = b, hi = c - 2d, s1 = c + |d|/2,     above s1 c, else b.
// The block's bounds, and the filtered byte plus either prediction, are 16-bit lanes in the
// order of the row's bytes.
struct PaethBlock {
  static constexpr std::size_t kPixels = 256;
  alignas(32) short arLo[3 * kPixels + 16];
  alignas(32) short arHi[3 * kPixels + 16];
  alignas(32) short arS1[3 * kPixels + 16];
  alignas(32) short arBelow[3 * kPixels + 16];  // filtered byte + the prediction at or below s1
  alignas(32) short arAbove[3 * kPixels + 16];
  alignas(32) short arFiltered[3 * kPixels + 16];
};

// The bounds of 16 bytes at n from the filtered bytes f, the row above b and the bytes c three
// before those.
inline void PreparePaethLanes(__m128i f8, __m128i b8, __m128i c8, std::size_t n,
                              PaethBlock* pBlock) {
  const __m256i b = _mm256_cvtepu8_epi16(b8), c = _mm256_cvtepu8_epi16(c8);
  const __m256i f = _mm256_cvtepu8_epi16(f8);
  const __m256i d = _mm256_sub_epi16(b, c);
  const __m256i neg = _mm256_cmpgt_epi16(_mm256_setzero_si256(), d);
  const __m256i t = _mm256_sub_epi16(c, _mm256_add_epi16(d, d));
  const __m256i h = _mm256_srli_epi16(_mm256_abs_epi16(d), 1);
  const __m256i s1 = _mm256_blendv_epi8(
      _mm256_sub_epi16(_mm256_sub_epi16(c, h), _mm256_set1_epi16(1)), _mm256_add_epi16(c, h), neg);
  // The lanes' high bytes are zero, so a byte-wise sum is a sum modulo 256.
  const __m256i fb = _mm256_add_epi8(f, b);
  const __m256i fc = _mm256_add_epi8(f, c);
  const auto Store = [n](short* prLanes, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(prLanes + n), v);
  };
  Store(pBlock->arLo, _mm256_blendv_epi8(t, b, neg));
  Store(pBlock->arHi, _mm256_blendv_epi8(b, t, neg));
  Store(pBlock->arS1, s1);
  Store(pBlock->arBelow, _mm256_blendv_epi8(fc, fb, neg));
  Store(pBlock->arAbove, _mm256_blendv_epi8(fb, fc, neg));
  Store(pBlock->arFiltered, f);
}

// The bounds of a block's nCount bytes, 16 at a time. The row goes on for nAvail bytes from
// pbIn and pbPrior, and pbPrior[-3] exists; a last group the row does not fill is read from a
// copy.
void PreparePaethBlock(const Byte* pbIn, const Byte* pbPrior, std::size_t nCount,
                       std::size_t nAvail, PaethBlock* pBlock) {
  const auto Load = [](const Byte* pb) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb));
  };
  std::size_t n = 0;
  for (; n < nCount && n + 16 <= nAvail; n += 16) {
    PreparePaethLanes(Load(pbIn + n), Load(pbPrior + n), Load(pbPrior + n - 3), n, pBlock);
  }
  if (n < nCount) {
    Byte pbInTail[16] = {}, pbPriorTail[19] = {};
    std::memcpy(pbInTail, pbIn + n, nAvail - n);
    std::memcpy(pbPriorTail, pbPrior + n - 3, nAvail - n + 3);
    PreparePaethLanes(Load(pbInTail), Load(pbPriorTail + 3), Load(pbPriorTail), n, pBlock);
  }
}

// Four bytes at pb as the low lanes of a vector; the fourth belongs to the next pixel.
inline __m128i LoadPixel(const Byte* pb) {
  int i = 0;
  std::memcpy(&i, pb, 4);
  return _mm_cvtsi32_si128(i);
}

inline void StorePixel(Byte* pb, __m128i v) {
  const int i = _mm_cvtsi128_si32(v);
  std::memcpy(pb, &i, 4);
}

// Sub needs no pixel to wait on another: a row is its running sum, pixel by pixel. Five pixels
// at a time, the sums within the group take three shifted adds, and the group's last pixel,
// spread over the next group's five, is what waits: two instructions for five pixels. A group
// is stored sixteen bytes at a time, the sixteenth the next group's; what is left of the row,
// fewer than sixteen bytes, goes one pixel at a time and its last pixel byte by byte, so that
// nothing past the row is read or written.
void UnfilterSub(const Byte* __restrict pbIn, Byte* __restrict pbOut, std::size_t nBytes) {
  const __m128i kSpread =
      _mm_setr_epi8(12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12);
  __m128i a = _mm_setzero_si128();  // the group to the left, its last pixel in bytes 12 to 14
  std::size_t n = 0;
  for (; n + 16 <= nBytes; n += 15) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pbIn + n));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 3));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 6));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 12));
    a = _mm_add_epi8(x, _mm_shuffle_epi8(a, kSpread));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pbOut + n), a);
  }
  a = _mm_srli_si128(a, 12);  // the pixel to the left, in bytes 0 to 2
  for (; n + 3 < nBytes; n += 3) {
    a = _mm_add_epi8(a, LoadPixel(pbIn + n));
    StorePixel(pbOut + n, a);
  }
  const unsigned uLeft = static_cast<unsigned>(_mm_cvtsi128_si32(a));
  for (int i = 0; i < 3; ++i) {
    pbOut[n + i] = static_cast<Byte>(pbIn[n + i] + ((uLeft >> (8 * i)) & 0xff));
  }
}

// A row's last pixel, three bytes only: the fourth would lie past the row.
inline __m128i LoadLastPixel(const Byte* pb) {
  return _mm_cvtsi32_si128(pb[0] | (pb[1] << 8) | (pb[2] << 16));
}

inline void StoreLastPixel(Byte* pb, __m128i v) {
  const unsigned u = static_cast<unsigned>(_mm_cvtsi128_si32(v));
  pb[0] = static_cast<Byte>(u);
  pb[1] = static_cast<Byte>(u >> 8);
  pb[2] = static_cast<Byte>(u >> 16);
}

// A store of four bytes a pixel holds a row back: pixels are gathered in a register, five of
// three bytes behind the last byte of the pixel before them, and the 16 bytes stored at once.
constexpr std::size_t kGroupPixels = 5;

// A group whose pixel before it is vLeft (in bytes 0 to 2).
inline __m128i StartGroup(__m128i vLeft) { return _mm_slli_si128(vLeft, 13); }

// vGroup with the pixel vPixel (in bytes 0 to 2) after its others.
inline __m128i AddToGroup(__m128i vGroup, __m128i vPixel) {
  return _mm_alignr_epi8(vPixel, vGroup, 3);
}

// The five pixels of vGroup at pbFirst, and the byte before them again.
inline void StoreGroup(Byte* pbFirst, __m128i vGroup) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pbFirst - 1), vGroup);
}

// Average one pixel at a time, the three channels in byte lanes, keeping the complement of the
// left pixel: floor((x + b) / 2) is ~avg(~x, ~b) with the rounding-up average of the
// instruction set, so the complement of the next pixel is avg(~x, ~b) - f and what waits on the
// left pixel is two instructions. The last pixel goes byte by byte, so nothing past the row is
// read or written.
//
// Consecutive average rows, the most common filter of photographs, undone kRows at once: one
// row's pixels wait on each other two instructions apart, so a row alone keeps the processor
// waiting. Row j runs one pixel behind row j - 1 and takes the pixel above from what row j - 1
// just computed, still in its register: kRows chains then run side by side. Within a step the
// rows go from the last to the first, so each reads the pixel above before it is replaced.
// Row 0 reads pbPrior, the row above the first; pbIn holds the rows' bytes after their filter
// bytes, nStride apart; the rows go to pbOut back to back. Rows of at least kRows + 1 pixels, or
// of any length for one row.
template <int kRows>
void UnfilterAverageRows(const Byte* pbIn, std::size_t nStride, const Byte* pbPrior, Byte* pbOut,
                         std::size_t nBytes) {
  const __m128i kOnes = _mm_set1_epi8(-1);
  const std::size_t nPixels = nBytes / 3;
  __m128i y[kRows];  // the complement of each row's pixel to the left
  for (int j = 0; j < kRows; ++j) y[j] = kOnes;
  // Row j at pixel i, bLast at the row's last pixel.
  const auto Step = [&](int j, std::size_t i, bool bLast) {
    const Byte* pbFiltered = pbIn + static_cast<std::size_t>(j) * nStride + 3 * i;
    Byte* pbPixel = pbOut + static_cast<std::size_t>(j) * nBytes + 3 * i;
    __m128i nb = y[j > 0 ? j - 1 : 0];
    if (j == 0) {
      nb =
          _mm_xor_si128(bLast ? LoadLastPixel(pbPrior + 3 * i) : LoadPixel(pbPrior + 3 * i), kOnes);
    }
    y[j] = _mm_sub_epi8(_mm_avg_epu8(y[j], nb),
                        bLast ? LoadLastPixel(pbFiltered) : LoadPixel(pbFiltered));
    if (bLast) {
      StoreLastPixel(pbPixel, _mm_xor_si128(y[j], kOnes));
    } else {
      StorePixel(pbPixel, _mm_xor_si128(y[j], kOnes));
    }
  };
  // The rows start one after another,
  for (std::size_t t = 0; t + 1 < kRows; ++t) {
    for (int j = static_cast<int>(t); j >= 0; --j) Step(j, t - static_cast<std::size_t>(j), false);
  }
  // run side by side while none is at its last pixel,
  std::size_t t = kRows - 1;
  if (t + 1 < nPixels) {
    for (int j = kRows - 1; j >= 0; --j) Step(j, t - static_cast<std::size_t>(j), false);
    ++t;
  }
  // each row a group of pixels at a time (of their complements, which go back at the store),
  __m128i g[kRows];
  for (int j = 0; j < kRows; ++j) g[j] = StartGroup(y[j]);
  for (; t + kGroupPixels < nPixels; t += kGroupPixels) {
    for (std::size_t s = 0; s < kGroupPixels; ++s) {
      for (int j = kRows - 1; j >= 0; --j) {
        const std::size_t i = t + s - static_cast<std::size_t>(j);
        const __m128i nb = j > 0 ? y[j - 1] : _mm_xor_si128(LoadPixel(pbPrior + 3 * i), kOnes);
        y[j] = _mm_sub_epi8(_mm_avg_epu8(y[j], nb),
                            LoadPixel(pbIn + static_cast<std::size_t>(j) * nStride + 3 * i));
        g[j] = AddToGroup(g[j], y[j]);
      }
    }
    for (int j = 0; j < kRows; ++j) {
      StoreGroup(
          pbOut + static_cast<std::size_t>(j) * nBytes + 3 * (t - static_cast<std::size_t>(j)),
          _mm_xor_si128(g[j], kOnes));
    }
  }
  for (; t + 1 < nPixels; ++t) {
    for (int j = kRows - 1; j >= 0; --j) Step(j, t - static_cast<std::size_t>(j), false);
  }
  // and end one after another.
  for (t = nPixels - 1; t + 1 < nPixels + kRows; ++t) {
    for (int j = kRows - 1; j >= 0 && t - static_cast<std::size_t>(j) < nPixels; --j) {
      const std::size_t i = t - static_cast<std::size_t>(j);
      Step(j, i, i + 1 == nPixels);
    }
  }
}
void UnfilterAverage(const Byte* pbIn, const Byte* pbPrior, Byte* pbOut, std::size_t nBytes) {
  UnfilterAverageRows<1>(pbIn, 0, pbPrior, pbOut, nBytes);
}

// Paeth from the second pixel on, a block at a time; the first pixel's prediction is b.
void UnfilterPaeth(const Byte* __restrict pbIn, const Byte* __restrict pbPrior,
                   Byte* __restrict pbOut, std::size_t nBytes) {
  for (int i = 0; i < 3; ++i) pbOut[i] = static_cast<Byte>(pbIn[i] + pbPrior[i]);
  // The last pixel is done apart: each pixel's store writes a fourth byte, the next one's.
  const std::size_t nLast = nBytes - 3;
  if (nLast < 3) return;
  PaethBlock block;
  __m128i a = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(pbOut[0] | (pbOut[1] << 8) | (pbOut[2] << 16)));
  for (std::size_t nStart = 3; nStart < nLast; nStart += 3 * PaethBlock::kPixels) {
    const std::size_t nEnd =
        nStart + 3 * PaethBlock::kPixels < nLast ? nStart + 3 * PaethBlock::kPixels : nLast;
    const std::size_t nCount = nEnd - nStart;
    PreparePaethBlock(pbIn + nStart, pbPrior + nStart, nCount, nBytes - nStart, &block);
    const auto Pixel = [&block, &a](std::size_t n) {
      const auto Lanes = [n](const short* prLanes) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prLanes + n));
      };
      const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(a, Lanes(block.arLo)),
                                           _mm_cmpgt_epi16(Lanes(block.arHi), a));
      const __m128i v = _mm_blendv_epi8(Lanes(block.arBelow), Lanes(block.arAbove),
                                        _mm_cmpgt_epi16(a, Lanes(block.arS1)));
      // The filtered byte plus a, modulo 256 as in PreparePaethLanes.
      a = _mm_blendv_epi8(_mm_add_epi8(Lanes(block.arFiltered), a), v, inside);
      return _mm_packus_epi16(a, a);
    };
    // A group of pixels at a time,
    __m128i g = StartGroup(_mm_packus_epi16(a, a));
    std::size_t n = 0;
    for (; n + 3 * kGroupPixels <= nCount; n += 3 * kGroupPixels) {
      for (std::size_t i = 0; i < kGroupPixels; ++i) g = AddToGroup(g, Pixel(n + 3 * i));
      StoreGroup(pbOut + nStart + n, g);
    }
    // then the block's last pixels four bytes at a time.
    for (; n < nCount; n += 3) {
      const int iPixel = _mm_cvtsi128_si32(Pixel(n));
      std::memcpy(pbOut + nStart + n, &iPixel, 4);
    }
  }
  // The last pixel, from the one before it.
  const Byte* pbLeft = pbOut + nLast - 3;
  for (int i = 0; i < 3; ++i) {
    pbOut[nLast + i] = static_cast<Byte>(
        pbIn[nLast + i] + Paeth(pbLeft[i], pbPrior[nLast + i], pbPrior[nLast - 3 + i]));
  }
}

#endif

}  // namespace

bool UNFILTER_ENTRY(int iFilter, const unsigned char* pbFiltered, const unsigned char* pbPrior,
                    unsigned char* pbOut, std::size_t nBytes) {
  // Against a row of zeros, up is none and Paeth is sub.
  switch (iFilter) {
    case 0:
      std::memcpy(pbOut, pbFiltered, nBytes);
      return true;
    case 1:
      UnfilterSub(pbFiltered, pbOut, nBytes);
      return true;
    case 2:
      if (pbPrior) {
        UnfilterUp(pbFiltered, pbPrior, pbOut, nBytes);
      } else {
        std::memcpy(pbOut, pbFiltered, nBytes);
      }
      return true;
    case 3:
      if (pbPrior) {
        UnfilterAverage(pbFiltered, pbPrior, pbOut, nBytes);
      } else {
        UnfilterAverageFirst(pbFiltered, pbOut, nBytes);
      }
      return true;
    case 4:
      if (pbPrior) {
        UnfilterPaeth(pbFiltered, pbPrior, pbOut, nBytes);
      } else {
        UnfilterSub(pbFiltered, pbOut, nBytes);
      }
      return true;
    default:
      return false;
  }
}

bool UNFILTER_ROWS_ENTRY(const unsigned char* pbRows, std::size_t nStride,
                         const unsigned char* pbPrior, unsigned char* pbOut, std::size_t nBytes,
                         std::size_t nRows) {
  std::size_t r = 0;
  while (r < nRows) {
    const Byte* pbRow = pbRows + r * nStride;
    Byte* pbRowOut = pbOut + r * nBytes;
    const Byte* pbAbove = r == 0 ? pbPrior : pbRowOut - nBytes;
#if defined(__AVX2__)
    constexpr std::size_t kAverageRows = 4;
    if (pbRow[0] == 3 && pbAbove && nBytes >= 3 * (kAverageRows + 1)) {
      std::size_t nRun = 1;
      while (nRun < kAverageRows && r + nRun < nRows && pbRow[nRun * nStride] == 3) ++nRun;
      if (nRun > 1) {
        if (nRun == 4) UnfilterAverageRows<4>(pbRow + 1, nStride, pbAbove, pbRowOut, nBytes);
        if (nRun == 3) UnfilterAverageRows<3>(pbRow + 1, nStride, pbAbove, pbRowOut, nBytes);
        if (nRun == 2) UnfilterAverageRows<2>(pbRow + 1, nStride, pbAbove, pbRowOut, nBytes);
        r += nRun;
        continue;
      }
    }
#endif
    if (!UNFILTER_ENTRY(pbRow[0], pbRow + 1, pbAbove, pbRowOut, nBytes)) return false;
    ++r;
  }
  return true;
}
