// The texel loop's body. texel_loop_baseline.cpp and texel_loop_avx2.cpp include it, each
// compiled for its instruction set and defining TEXEL_LOOP_ENTRY, the name of its entry point.
// Everything else here is in an unnamed namespace, so the two builds never stand in for each
// other at link time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "resample.h"
#include "texel_loop.h"

namespace {

// The texel loop runs in chunks of two passes. The first finds each texel's cell and reads its
// four corner pixels (merged: the exposure each corner comes from) and its reference texel, one
// texel at a time or, with AVX2, eight; the second computes whole vectors of texels from those,
// with no table look-up and no branch.
constexpr std::size_t kChunkTexels = 256;  // everything below fits in the L1 cache
constexpr std::size_t kLanes = 4;

// Pixels are held as the 3 bytes R, G, B in the low bytes of 32 bits. The top bit of a corner
// is set when the corner was saturated and comes from the low exposure; the top bit of a
// reference texel is set when the texel is black whatever its reference says. As the sign bit
// it widens into a mask for AVX blends.
constexpr std::uint32_t kRgbBits = 0xFFFFFF;
constexpr std::uint32_t kFlagBit = 0x80000000u;
// The rest of the top byte is always 0x43: shuffled with one channel into the top and lowest
// bytes of 64 bits, it makes the double 2^49 + channel / 8, which a subtraction turns into the
// channel / 8, exactly: cheaper than a conversion from integers.
constexpr std::uint32_t kExponentBits = 0x43000000u;
constexpr double kExponentBias = 0x1p49;
struct Chunk {
  float arfA[kChunkTexels];  // fractions of the position, as SampleBilinear forms them
  float arfB[kChunkTexels];
  std::uint32_t aruCorners[4][kChunkTexels];  // p1..p4, going round the cell
  std::uint32_t aruWhite[kChunkTexels];
#if defined(__AVX2__)
  // A row of a group of eight whose high exposure has a clipped pixel: its low exposure is read
  // once the chunk's other groups are, by when it has come in.
  struct LateRow {
    std::int32_t ariOffsets[8];  // of the row's left pixels
    std::uint32_t uTexel;        // the group's first
    std::uint32_t uRow;          // 0 upper, 1 lower
  };
  LateRow arLateRows[kChunkTexels / 4];
#endif
};

// Three bytes at pb in the low bits; pb[3] is read only when bWide, which the caller allows
// when a fourth byte exists in the buffer.
template <bool bWide>
inline std::uint32_t LoadPixel(const unsigned char* pb) {
  if constexpr (bWide) {
    std::uint32_t u = 0;
    std::memcpy(&u, pb, sizeof u);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) u = __builtin_bswap32(u);
    return u & kRgbBits;
  }
  return static_cast<std::uint32_t>(pb[0]) | static_cast<std::uint32_t>(pb[1]) << 8 |
         static_cast<std::uint32_t>(pb[2]) << 16;
}

// 1 when a channel of the pixel is 240 or more. kSaturationLevel is 0xF0, so that is a high
// nibble of 0xF: adding 0x10 to the masked nibbles carries out of exactly those bytes.
static_assert(kSaturationLevel == 0xF0, "the saturation test looks at the high nibble");
constexpr std::uint32_t kSaturationCarries = 0x1010100;
inline std::uint32_t SaturationCarries(std::uint32_t uPixel) {
  return ((uPixel & 0xF0F0F0) + 0x101010) & kSaturationCarries;
}
inline std::uint32_t SaturatedBit(std::uint32_t uPixel) {
  return SaturationCarries(uPixel) != 0 ? 1 : 0;
}

// The four corners of one texel's cell into the chunk, as SampleBilinear reads them. Returns 1
// when merging and a corner is saturated in both exposures.
template <bool bMerge, bool bWide>
inline std::uint32_t ReadCorners(const unsigned char* pImgData, const unsigned char* lowImgData,
                                 const std::size_t arOffsets[4], Chunk* pChunk, std::size_t n) {
  std::uint32_t uCarries = 0;  // of the merged corners
  for (int c = 0; c < 4; ++c) {
    const std::uint32_t uHigh = LoadPixel<bWide>(pImgData + arOffsets[c]);
    if constexpr (!bMerge) {
      pChunk->aruCorners[c][n] = uHigh | kExponentBits;
      continue;
    }
    // Corners are merged before interpolating, so one sample may mix both exposures. Indexed,
    // not branched on: whether a corner is clipped is as good as random, and a mispredicted
    // branch would also hold back the loads of the next texels.
    const std::uint32_t uSaturated = SaturatedBit(uHigh);
    const unsigned char* const arSources[2] = {pImgData, lowImgData};
    const unsigned char* pbSource = arSources[uSaturated] + arOffsets[c];
    const std::uint32_t uMerged = LoadPixel<bWide>(pbSource);
    pChunk->aruCorners[c][n] = uMerged | kExponentBits | uSaturated << 31;
    // The merged corner is the high pixel only when that is not saturated, so it is saturated
    // exactly when both exposures are.
    uCarries |= SaturationCarries(uMerged);
  }
  return uCarries != 0 ? 1 : 0;
}

// What the first pass reads from.
struct ChunkSource {
  const TexPoint2d* pPoints;  // the chunk's first texel
  const unsigned char* pImgData;
  const unsigned char* lowImgData;
  const unsigned char* pbWhite;  // the chunk's first reference texel
  std::size_t nRowStride;
  std::size_t nImageBytes;
  float fLastColumn;
  float fLastRow;
  std::size_t nTexelsAfter;  // reference texels after this chunk's
  std::size_t nCount;
};

ChunkSource MakeChunkSource(const TexPoint2d* texPoints2d, const unsigned char* pImgData,
                            int iImgWidth, int iImgHeight, const unsigned char* gaussData,
                            const unsigned char* lowImgData, std::size_t nFirst, std::size_t nCount,
                            std::size_t nTexels) {
  const std::size_t nRowStride = static_cast<std::size_t>(iImgWidth) * 3;
  return {texPoints2d + nFirst,
          pImgData,
          lowImgData,
          gaussData ? gaussData + 3 * nFirst : nullptr,  // mode 1 reads no reference
          nRowStride,
          nRowStride * static_cast<std::size_t>(iImgHeight),
          static_cast<float>(iImgWidth - 1),
          static_cast<float>(iImgHeight - 1),
          nTexels - nFirst - nCount,
          nCount};
}

// What the first pass counts over a chunk.
struct ChunkCounts {
  std::size_t nOutside = 0;
  std::size_t nSaturated = 0;
};

// Texel n of the chunk. Returns 1 when it falls outside the image, 2 when a corner is
// saturated in both exposures, else 0.
template <bool bNormalize>
inline std::uint32_t ReadTexel(const ChunkSource& source, std::size_t n, Chunk* pChunk) {
  std::uint32_t uClipped = 0;
  const float fRow = source.pPoints[n].y - kPixelOrigin;
  const float fColumn = source.pPoints[n].x - kPixelOrigin;
  std::uint32_t uBlack = 0;
  // Written so that NaN positions fail the test too.
  if (fRow >= 0 && fRow <= source.fLastRow && fColumn >= 0 && fColumn <= source.fLastColumn) {
    const int r0 = static_cast<int>(fRow);
    const int c0 = static_cast<int>(fColumn);
    const float fa = fRow - static_cast<float>(r0);
    const float fb = fColumn - static_cast<float>(c0);
    pChunk->arfA[n] = fa;
    pChunk->arfB[n] = fb;
    // On a whole coordinate both neighbours are the same pixel, which also keeps the last
    // row and column inside the image.
    const std::size_t nDown = fa != 0 ? source.nRowStride : 0;
    const std::size_t nRight = fb != 0 ? 3 : 0;
    const std::size_t nBase =
        static_cast<std::size_t>(r0) * source.nRowStride + static_cast<std::size_t>(c0) * 3;
    const std::size_t arOffsets[4] = {nBase, nBase + nRight, nBase + nDown + nRight, nBase + nDown};
    // Only a cell at the very last pixel has no fourth byte after a corner.
    if (arOffsets[2] + 4 <= source.nImageBytes) {
      uClipped =
          ReadCorners<bNormalize, true>(source.pImgData, source.lowImgData, arOffsets, pChunk, n);
    } else {
      uClipped =
          ReadCorners<bNormalize, false>(source.pImgData, source.lowImgData, arOffsets, pChunk, n);
    }
  } else {
    uBlack = 1;
    pChunk->arfA[n] = pChunk->arfB[n] = 0;
    for (int c = 0; c < 4; ++c) pChunk->aruCorners[c][n] = kExponentBits;
  }
  if constexpr (bNormalize) {
    const unsigned char* pbTexelWhite = source.pbWhite + 3 * n;
    const bool bWide = source.nTexelsAfter > 0 || n + 1 < source.nCount;
    pChunk->aruWhite[n] = (bWide ? LoadPixel<true>(pbTexelWhite) : LoadPixel<false>(pbTexelWhite)) |
                          kExponentBits | uBlack << 31;
  }
  return uBlack | uClipped << 1;
}

// Adds what ReadTexel returned to the counts.
inline void Count(std::uint32_t uTexel, ChunkCounts* pCounts) {
  pCounts->nOutside += uTexel & 1;
  pCounts->nSaturated += uTexel >> 1;
}

// Whole vectors for the second pass: the lanes after the last texel are black and unused.
inline void PadChunk(std::size_t nCount, Chunk* pChunk) {
  for (std::size_t n = nCount; n % kLanes != 0; ++n) {
    pChunk->arfA[n] = pChunk->arfB[n] = 0;
    for (int c = 0; c < 4; ++c) pChunk->aruCorners[c][n] = kExponentBits;
    pChunk->aruWhite[n] = kFlagBit | kExponentBits;
  }
}

#if !defined(__AVX2__)
// The first pass, one texel at a time; returns its counts.
template <bool bNormalize>
ChunkCounts ReadChunk(const ChunkSource& source, Chunk* pChunk) {
  ChunkCounts counts;
  for (std::size_t n = 0; n < source.nCount; ++n)
    Count(ReadTexel<bNormalize>(source, n, pChunk), &counts);
  PadChunk(source.nCount, pChunk);
  return counts;
}
#else
// All ones in the lanes where a channel of the pixel is 240 or more, as SaturatedBit: a high
// nibble of 0xF carries out of its byte.
inline __m256i SaturatedLanes(__m256i vPixels) {
  const __m256i vCarries =
      _mm256_and_si256(_mm256_add_epi32(_mm256_and_si256(vPixels, _mm256_set1_epi32(0xF0F0F0)),
                                        _mm256_set1_epi32(0x101010)),
                       _mm256_set1_epi32(0x1010100));
  return _mm256_xor_si256(_mm256_cmpeq_epi32(vCarries, _mm256_setzero_si256()),
                          _mm256_set1_epi32(-1));
}

// Eight texels' pairs of pixels (two 64-bit lanes of four texels each) as the left pixels and
// the right ones, one texel per 32 bits; a texel on a whole column takes its left pixel twice.
// Only the low 24 bits of each lane are the pixel.
inline void PairsToCorners(__m256i vFirstFour, __m256i vLastFour, __m256i vLowDwords,
                           __m256i vWholeColumn, __m256i* pvLeft, __m256i* pvRight) {
  const auto Pack = [&](__m256i vFirst, __m256i vLast) {
    return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(vFirst, vLowDwords),
                                     _mm256_permutevar8x32_epi32(vLast, vLowDwords), 0x20);
  };
  *pvLeft = Pack(vFirstFour, vLastFour);
  const __m256i vRight = Pack(_mm256_srli_epi64(vFirstFour, 24), _mm256_srli_epi64(vLastFour, 24));
  *pvRight = _mm256_blendv_epi8(vRight, *pvLeft, vWholeColumn);
}

// The 8 bytes at each of four offsets, one 64-bit lane each. Four plain loads rather than a
// gather: on the Zen 3 processors measured, a texture of a rendered capture took 8 to 17 %
// less time so.
inline __m256i LoadPairs(const unsigned char* pbImage, __m128i vOffsets) {
  alignas(16) std::int32_t ariOffsets[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ariOffsets), vOffsets);
  long long arll[4];
  for (int k = 0; k < 4; ++k) std::memcpy(&arll[k], pbImage + ariOffsets[k], sizeof arll[k]);
  return _mm256_set_epi64x(arll[3], arll[2], arll[1], arll[0]);
}

// A camera rolled about its axis walks each texture row across the photograph's rows, where
// the processor's own prefetch does not follow: every few texels a cell lies on new cache lines,
// and the loop would wait for each in turn. So the first pass asks for both rows of one cell of
// each group of eight, this many texels ahead (64 did as well as 128 and better than 32 on the
// rendered captures, rolled); the wait then overlaps the work on the texels before it. A group
// that spans more than kRowsForEveryCell rows (a camera from the side, or rolled further, where
// nearly every texel's cell is on lines of its own) has both rows of all eight cells asked for.
constexpr std::size_t kPrefetchTexels = 64;
constexpr float kRowsForEveryCell = 2;

// Always inlined: GCC takes a function that only prefetches for one without any effect and
// drops its calls.
inline __attribute__((always_inline)) void PrefetchCell(const ChunkSource& source, std::size_t n) {
  const float fRow = source.pPoints[n].y - kPixelOrigin;
  const float fColumn = source.pPoints[n].x - kPixelOrigin;
  if (!(fRow >= 0 && fRow <= source.fLastRow && fColumn >= 0 && fColumn <= source.fLastColumn))
    return;
  const std::size_t nOffset = static_cast<std::size_t>(static_cast<int>(fRow)) * source.nRowStride +
                              static_cast<std::size_t>(static_cast<int>(fColumn)) * 3;
  __builtin_prefetch(source.pImgData + nOffset);
  if (nOffset + source.nRowStride < source.nImageBytes)
    __builtin_prefetch(source.pImgData + nOffset + source.nRowStride);
}

// Both rows of the cells of the eight texels from n, the positions held to the image (NaN to
// its first pixel); only while offsets fit in 32 bits.
inline __attribute__((always_inline)) void PrefetchCells(const ChunkSource& source, std::size_t n) {
  const float* pfPoints = &source.pPoints[n].x;
  const __m256 vLow4 = _mm256_loadu_ps(pfPoints);
  const __m256 vHigh4 = _mm256_loadu_ps(pfPoints + 8);
  const __m256 vOne = _mm256_set1_ps(kPixelOrigin);
  const __m256 vZero = _mm256_setzero_ps();
  // In any order: x0 x1 x4 x5 x2 x3 x6 x7 and the same of y. max gives its second operand for
  // NaN.
  const __m256 vX = _mm256_shuffle_ps(vLow4, vHigh4, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 vY = _mm256_shuffle_ps(vLow4, vHigh4, _MM_SHUFFLE(3, 1, 3, 1));
  const __m256 vRow =
      _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(vY, vOne), vZero), _mm256_set1_ps(source.fLastRow));
  const __m256 vColumn = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(vX, vOne), vZero),
                                       _mm256_set1_ps(source.fLastColumn));
  const __m256i vUpper = _mm256_cvttps_epi32(vRow);
  const __m256i vLower = _mm256_min_epi32(_mm256_add_epi32(vUpper, _mm256_set1_epi32(1)),
                                          _mm256_cvttps_epi32(_mm256_set1_ps(source.fLastRow)));
  const __m256i vStride = _mm256_set1_epi32(static_cast<int>(source.nRowStride));
  const __m256i vColumnBytes =
      _mm256_mullo_epi32(_mm256_cvttps_epi32(vColumn), _mm256_set1_epi32(3));
  alignas(32) std::int32_t ariOffsets[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(ariOffsets),
                     _mm256_add_epi32(_mm256_mullo_epi32(vUpper, vStride), vColumnBytes));
  _mm256_store_si256(reinterpret_cast<__m256i*>(ariOffsets + 8),
                     _mm256_add_epi32(_mm256_mullo_epi32(vLower, vStride), vColumnBytes));
  for (const std::int32_t iOffset : ariOffsets) __builtin_prefetch(source.pImgData + iOffset);
}

// The corners a row's pair of pixels holds, left and right, going round the cell: the upper
// row p1 and p2, the lower p4 and p3.
constexpr int kLeftCorner[2] = {0, 3}, kRightCorner[2] = {1, 2};

// The first pass eight texels at a time, the corners loaded as pairs: the same float operations as
// ReadTexel, and the same 32-bit words. A group with a texel outside the image, a cell within 8
// bytes of the image's end, the last reference texels, or an image too large for 32-bit
// offsets, takes ReadTexel instead.
template <bool bNormalize>
ChunkCounts ReadChunk(const ChunkSource& source, Chunk* pChunk) {
  ChunkCounts counts;
  std::size_t n = 0;
  if (source.nImageBytes < (std::size_t{1} << 31) - 16) {
    const __m256 vOne = _mm256_set1_ps(kPixelOrigin);
    const __m256 vZero = _mm256_setzero_ps();
    const __m256 vLastRow = _mm256_set1_ps(source.fLastRow);
    const __m256 vLastColumn = _mm256_set1_ps(source.fLastColumn);
    const __m256i vStride = _mm256_set1_epi32(static_cast<int>(source.nRowStride));
    const __m256i vThree = _mm256_set1_epi32(3);
    const __m256i vLastPairOffset = _mm256_set1_epi32(static_cast<int>(source.nImageBytes - 8));
    const __m256i vLowDwords = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i vRgb = _mm256_set1_epi32(static_cast<int>(kRgbBits));
    const __m256i vFlag = _mm256_set1_epi32(static_cast<int>(kFlagBit));
    const __m256i vExponent = _mm256_set1_epi32(static_cast<int>(kExponentBits));
    const __m256i vWhiteSpread =
        _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                         -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const unsigned char* pbHigh = source.pImgData;
    const unsigned char* pbLow = source.lowImgData;
    // A group reads 4 bytes past its last reference texel, so two more texels must follow it.
    const std::size_t nSpare = source.nTexelsAfter < 2 ? source.nTexelsAfter : 2;
    const std::size_t nGroupsEnd = source.nCount + nSpare < 2 ? 0 : source.nCount + nSpare - 2;
    const std::size_t nTexelsOn = source.nCount + source.nTexelsAfter;  // from the chunk's first
    std::size_t nLateRows = 0;
    for (; n + 8 <= nGroupsEnd; n += 8) {
      if (n + kPrefetchTexels + 8 <= nTexelsOn) {
        const TexPoint2d* pAhead = source.pPoints + n + kPrefetchTexels;
        if (std::fabs(pAhead[7].y - pAhead[0].y) > kRowsForEveryCell) {
          PrefetchCells(source, n + kPrefetchTexels);
        } else {
          PrefetchCell(source, n + kPrefetchTexels + 4);
        }
      }
      const float* pfPoints = &source.pPoints[n].x;
      const __m256 vLow4 = _mm256_loadu_ps(pfPoints);       // x0 y0 .. x3 y3
      const __m256 vHigh4 = _mm256_loadu_ps(pfPoints + 8);  // x4 y4 .. x7 y7
      // x0 x1 x4 x5 | x2 x3 x6 x7, then put in order.
      const __m256 vX = _mm256_castpd_ps(_mm256_permute4x64_pd(
          _mm256_castps_pd(_mm256_shuffle_ps(vLow4, vHigh4, _MM_SHUFFLE(2, 0, 2, 0))),
          _MM_SHUFFLE(3, 1, 2, 0)));
      const __m256 vY = _mm256_castpd_ps(_mm256_permute4x64_pd(
          _mm256_castps_pd(_mm256_shuffle_ps(vLow4, vHigh4, _MM_SHUFFLE(3, 1, 3, 1))),
          _MM_SHUFFLE(3, 1, 2, 0)));
      const __m256 vRow = _mm256_sub_ps(vY, vOne);
      const __m256 vColumn = _mm256_sub_ps(vX, vOne);
      const __m256 vInside =
          _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(vRow, vZero, _CMP_GE_OQ),
                                      _mm256_cmp_ps(vRow, vLastRow, _CMP_LE_OQ)),
                        _mm256_and_ps(_mm256_cmp_ps(vColumn, vZero, _CMP_GE_OQ),
                                      _mm256_cmp_ps(vColumn, vLastColumn, _CMP_LE_OQ)));
      // Offsets of texels outside are garbage, but only used once the group is known inside.
      const __m256i vR0 = _mm256_cvttps_epi32(vRow);
      const __m256i vC0 = _mm256_cvttps_epi32(vColumn);
      const __m256 vA = _mm256_sub_ps(vRow, _mm256_cvtepi32_ps(vR0));
      const __m256 vB = _mm256_sub_ps(vColumn, _mm256_cvtepi32_ps(vC0));
      const __m256i vDown =
          _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(vA, vZero, _CMP_NEQ_OQ)), vStride);
      const __m256i vRight =
          _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(vB, vZero, _CMP_NEQ_OQ)), vThree);
      const __m256i vBase =
          _mm256_add_epi32(_mm256_mullo_epi32(vR0, vStride), _mm256_mullo_epi32(vC0, vThree));
      // Each row's pair of pixels is read as 8 bytes from its left corner.
      const __m256i vLowerLeft = _mm256_add_epi32(vBase, vDown);
      const __m256i vPastEnd = _mm256_cmpgt_epi32(vLowerLeft, vLastPairOffset);
      if (_mm256_movemask_ps(vInside) != 0xFF || !_mm256_testz_si256(vPastEnd, vPastEnd)) {
        for (std::size_t j = n; j < n + 8; ++j)
          Count(ReadTexel<bNormalize>(source, j, pChunk), &counts);
        continue;
      }
      _mm256_storeu_ps(pChunk->arfA + n, vA);
      _mm256_storeu_ps(pChunk->arfB + n, vB);
      // p1 and p2 lie side by side in the upper row, p4 and p3 in the lower: one 64-bit lane
      // per row holds both, the right one in bytes 3-5 (or the left one again when
      // the column is whole).
      const __m256i vWholeColumn = _mm256_cmpeq_epi32(vRight, _mm256_setzero_si256());
      const __m256i arvRowOffsets[2] = {vBase, vLowerLeft};
      for (int iRow = 0; iRow < 2; ++iRow) {
        const __m128i vFirstFour = _mm256_castsi256_si128(arvRowOffsets[iRow]);
        const __m128i vLastFour = _mm256_extracti128_si256(arvRowOffsets[iRow], 1);
        __m256i vHighLeft, vHighRight;
        PairsToCorners(LoadPairs(pbHigh, vFirstFour), LoadPairs(pbHigh, vLastFour), vLowDwords,
                       vWholeColumn, &vHighLeft, &vHighRight);
        __m256i vLeftSaturated = _mm256_setzero_si256(), vRightSaturated = vLeftSaturated;
        if constexpr (bNormalize) {
          vLeftSaturated = SaturatedLanes(vHighLeft);
          vRightSaturated = SaturatedLanes(vHighRight);
          const __m256i vAny = _mm256_or_si256(vLeftSaturated, vRightSaturated);
          // Most groups have no clipped corner: their low exposure is not read. The others'
          // is asked for now and read after the chunk's last group (below); until then their
          // corners hold the high exposure with the flag of the clipped ones.
          if (!_mm256_testz_si256(vAny, vAny)) {
            Chunk::LateRow& late = pChunk->arLateRows[nLateRows++];
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(late.ariOffsets), arvRowOffsets[iRow]);
            late.uTexel = static_cast<std::uint32_t>(n);
            late.uRow = static_cast<std::uint32_t>(iRow);
            for (const std::int32_t iOffset : late.ariOffsets) __builtin_prefetch(pbLow + iOffset);
          }
        }
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(pChunk->aruCorners[kLeftCorner[iRow]] + n),
            _mm256_or_si256(_mm256_and_si256(vHighLeft, vRgb),
                            _mm256_or_si256(_mm256_and_si256(vLeftSaturated, vFlag), vExponent)));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(pChunk->aruCorners[kRightCorner[iRow]] + n),
            _mm256_or_si256(_mm256_and_si256(vHighRight, vRgb),
                            _mm256_or_si256(_mm256_and_si256(vRightSaturated, vFlag), vExponent)));
      }
      if constexpr (bNormalize) {
        // The group's reference texels are 24 bytes in a row: texels 0-3 from the first 16 and
        // 4-7 from the 16 at byte 12, each spread to one texel per 32 bits.
        const unsigned char* pbGroupWhite = source.pbWhite + 3 * n;
        const __m256i vWhiteBytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pbGroupWhite))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pbGroupWhite + 12)), 1);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(pChunk->aruWhite + n),
            _mm256_or_si256(_mm256_shuffle_epi8(vWhiteBytes, vWhiteSpread), vExponent));
      }
    }
    // The late rows' low exposure, merged as ReadCorners merges: a flagged corner takes the low
    // pixel, and is saturated in both exposures exactly when that is. A texel counts once
    // whichever of its corners are; both rows of a group come one after the other.
    __m256i vClipped = _mm256_setzero_si256();  // of the group being merged
    const auto CountClipped = [&]() {
      counts.nSaturated += static_cast<std::size_t>(__builtin_popcount(
          static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(vClipped)))));
      vClipped = _mm256_setzero_si256();
    };
    for (std::size_t nLate = 0; nLate < nLateRows; ++nLate) {
      const Chunk::LateRow& late = pChunk->arLateRows[nLate];
      const std::size_t m = late.uTexel;
      if (nLate > 0 && pChunk->arLateRows[nLate - 1].uTexel != late.uTexel) CountClipped();
      const __m256i vOffsets =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(late.ariOffsets));
      const __m256i vWholeColumn = _mm256_castps_si256(
          _mm256_cmp_ps(_mm256_loadu_ps(pChunk->arfB + m), _mm256_setzero_ps(), _CMP_EQ_UQ));
      __m256i vLeft, vRight;
      PairsToCorners(LoadPairs(pbLow, _mm256_castsi256_si128(vOffsets)),
                     LoadPairs(pbLow, _mm256_extracti128_si256(vOffsets, 1)), vLowDwords,
                     vWholeColumn, &vLeft, &vRight);
      std::uint32_t* const arpuCorners[2] = {pChunk->aruCorners[kLeftCorner[late.uRow]] + m,
                                             pChunk->aruCorners[kRightCorner[late.uRow]] + m};
      const __m256i arvLow[2] = {vLeft, vRight};
      for (int iSide = 0; iSide < 2; ++iSide) {
        __m256i* const pvCorner = reinterpret_cast<__m256i*>(arpuCorners[iSide]);
        const __m256i vHigh = _mm256_loadu_si256(pvCorner);
        const __m256i vSaturated = _mm256_srai_epi32(vHigh, 31);
        const __m256i vMerged = _mm256_or_si256(_mm256_and_si256(arvLow[iSide], vRgb),
                                                _mm256_or_si256(vFlag, vExponent));
        _mm256_storeu_si256(pvCorner, _mm256_blendv_epi8(vHigh, vMerged, vSaturated));
        vClipped =
            _mm256_or_si256(vClipped, _mm256_and_si256(vSaturated, SaturatedLanes(arvLow[iSide])));
      }
    }
    CountClipped();
  }
  for (; n < source.nCount; ++n) Count(ReadTexel<bNormalize>(source, n, pChunk), &counts);
  PadChunk(source.nCount, pChunk);
  return counts;
}

#endif

// Four texels at a time in vectors: the same IEEE operations as the single-texel steps, lane by
// lane, so the results are the same bits.
typedef float V4Float __attribute__((vector_size(16)));
typedef int V4Int __attribute__((vector_size(16)));
typedef unsigned char V16Byte __attribute__((vector_size(16)));

// R, G, B of four texels written interleaved as 12 floats or 12 bytes, with shuffles instead
// of one store per value. Only the first nTexels texels are written.
inline void StoreFloats(V4Float vR, V4Float vG, V4Float vB, std::size_t nTexels, float* pfOut) {
  const V4Float vRg = __builtin_shufflevector(vR, vG, 0, 4, 1, 5);         // r0 g0 r1 g1
  const V4Float vRgHigh = __builtin_shufflevector(vR, vG, 2, 6, 3, 7);     // r2 g2 r3 g3
  const V4Float arOut[3] = {__builtin_shufflevector(vRg, vB, 0, 1, 4, 2),  // r0 g0 b0 r1
                            __builtin_shufflevector(__builtin_shufflevector(vRg, vB, 3, 5, 0, 0),
                                                    vRgHigh, 0, 1, 4, 5),       // g1 b1 r2 g2
                            __builtin_shufflevector(vRgHigh, vB, 6, 2, 3, 7)};  // b2 r3 g3 b3
  if (nTexels == kLanes) {
    std::memcpy(pfOut, arOut, sizeof arOut);
  } else {
    std::memcpy(pfOut, arOut, 3 * nTexels * sizeof(float));
  }
}

// R, G, B of four texels, every value a byte, packed as pixels are in the chunk.
inline V16Byte PackBytes(V4Int vR, V4Int vG, V4Int vB) {
  V16Byte vPacked;
  const V4Int vRgb = vR | vG << 8 | vB << 16;
  std::memcpy(&vPacked, &vRgb, sizeof vPacked);
  return vPacked;
}

inline void StorePacked(V16Byte vPacked, std::size_t nTexels, unsigned char* pbOut) {
  const V16Byte vOut =
      __builtin_shufflevector(vPacked, vPacked, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
  if (nTexels == kLanes) {
    std::memcpy(pbOut, &vOut, 3 * kLanes);  // a fixed size is two plain stores
  } else {
    std::memcpy(pbOut, &vOut, 3 * nTexels);
  }
}

inline void StoreBytes(V4Int vR, V4Int vG, V4Int vB, std::size_t nTexels, unsigned char* pbOut) {
  StorePacked(PackBytes(vR, vG, vB), nTexels, pbOut);
}

// Rounding half up of a value in [0, 250] is truncating it plus the largest double below 0.5:
// for v below 0.5 the sum stays below 1; from 0.5 on the sum's spacing is at least 2^-53, so
// the 2^-54 it lacks of v + 0.5 rounds away except below a whole number, which the sum never
// reaches unless v + 0.5 does. One addition instead of the truncation, the difference, the
// comparison and the increment.
constexpr double kJustBelowHalf = 0.5 - 0x1p-54;
static_assert(kRoundingThreshold == 0.5, "the rounding adds the largest double below a half");

// How a corner's channels are brought to a common exposure, and the reference scaled.
enum Scaling {
  kDivisions,      // divided, as the single-texel steps do
  kReciprocals,    // multiplied by reciprocals that give the same doubles
  kPowerOfTwoHigh  // as kReciprocals, and the high exposure's is an exact power of two
};

// Whether the high exposure's reciprocal is a power of two that scales every product of a
// weight and a byte, and the reference's reciprocal, without leaving the normal doubles (then
// scaling by it, or dividing by it, is exact). That loop also takes channels as eighths and
// every value as at least 0, so it asks as well that every reciprocal is positive and that the
// low exposure's keeps an eighth of the smallest product (a weight is 0 or at least 2^-48) a
// normal double.
inline bool HighIsPowerOfTwo(const Divisors& divisors) {
  const auto Exponent = [](double d) {
    int iExponent = 0;
    std::frexp(d, &iExponent);
    return iExponent;
  };
  const auto Within = [&](double d, int iLimit) {
    return d > 0 && std::isnormal(d) && Exponent(d) >= -iLimit && Exponent(d) <= iLimit;
  };
  int iExponent = 0;
  const double dMantissa = std::frexp(divisors.arReciprocal[0], &iExponent);
  return dMantissa == 0.5 && iExponent >= -60 && iExponent <= 60 &&
         Within(divisors.dSpecReciprocal, 900) && Within(divisors.arReciprocal[1], 800);
}

#if !defined(__AVX2__)
// The compiler's generic vectors, for any instruction set.
typedef double V4Double __attribute__((vector_size(32)));
typedef long long V4Long __attribute__((vector_size(32)));
typedef unsigned V4Unsigned __attribute__((vector_size(16)));

inline V4Double Splat(double d) { return V4Double{d, d, d, d}; }

template <typename V>
inline V LoadLanes(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

typedef unsigned long long V4ULong __attribute__((vector_size(32)));

inline V4Double Double(V4Float v) { return __builtin_convertvector(v, V4Double); }
inline V4Double Double(V4Int v) { return __builtin_convertvector(v, V4Double); }
inline V4ULong Widen(V4Unsigned v) { return __builtin_convertvector(v, V4ULong); }
inline V4Float Float(const V4Double& v) { return __builtin_convertvector(v, V4Float); }
inline V4Int Truncate(const V4Double& v) { return __builtin_convertvector(v, V4Int); }

// Channel k of the packed pixels, as doubles: the byte goes into the low bits of the mantissa
// of 2^52, and 2^52 is taken away again, which is exact and cheaper than converting integers.
inline V4Double Channel(const V4ULong& vPixels, int k) {
  const V4ULong vBits = ((vPixels >> (8 * k)) & 0xFF) | 0x4330000000000000ull;
  V4Double vValue;
  std::memcpy(&vValue, &vBits, sizeof vValue);
  return vValue - 4503599627370496.0;
}

// Whether the flag bit is set, as a mask of 64-bit lanes.
inline V4Long FlagSet(const V4ULong& vPixels) { return (vPixels & kFlagBit) != 0; }

// NormalisedByte without branches: clamping to [0, 250] first keeps NaN and huge values out of
// the integer conversion and changes no result, as 250 rounds to itself.
inline V4Int ClampedRoundedBytes(const V4Double& vValue) {
  V4Double v = vValue > 0 ? vValue : 0;  // also NaN
  v = v < kByteCap ? v : kByteCap;
  return Truncate(v + kJustBelowHalf);
}

// The second pass: outputs of texels nFirst .. nFirst + nCount - 1 from the chunk.
template <bool bNormalize, int iOutputs, int iScaling>
inline __attribute__((always_inline)) void WriteChunk(const Chunk& chunk, std::size_t nFirst,
                                                      std::size_t nCount, const Divisors& divisors,
                                                      double dScale, unsigned char* pBtfData,
                                                      float* pfRawData) {
  for (std::size_t n = 0; n < nCount; n += kLanes) {
    const V4Float vA = LoadLanes<V4Float>(chunk.arfA + n);
    const V4Float vB = LoadLanes<V4Float>(chunk.arfB + n);
    // The weights are formed in single precision, like fa and fb.
    const V4Double arW[4] = {Double((1 - vA) * (1 - vB)), Double((1 - vA) * vB), Double(vA * vB),
                             Double(vA * (1 - vB))};
    V4Double arI[3], arLowest[3], arHighest[3];
    V16Byte vLowestBytes, vHighestBytes;  // without merging, the corners' range byte by byte
    for (int c = 0; c < 4; ++c) {
      const V4Unsigned vPixels = LoadLanes<V4Unsigned>(chunk.aruCorners[c] + n);
      const V4ULong vCorner = Widen(vPixels);
      if constexpr (!bNormalize) {
        const V16Byte vBytes = LoadLanes<V16Byte>(&vPixels);
        vLowestBytes = c == 0 ? vBytes : (vLowestBytes < vBytes ? vLowestBytes : vBytes);
        vHighestBytes = c == 0 ? vBytes : (vHighestBytes > vBytes ? vHighestBytes : vBytes);
      }
      V4Double vDivisor = Splat(divisors.arExposure[0]);
      V4Double vReciprocal = Splat(divisors.arReciprocal[0]);
      if constexpr (bNormalize) {
        const V4Long vFromLow = FlagSet(vCorner);  // the corner was clipped
        vDivisor = vFromLow ? divisors.arExposure[1] : vDivisor;
        vReciprocal = vFromLow ? divisors.arReciprocal[1] : vReciprocal;
      }
      for (int k = 0; k < 3; ++k) {
        V4Double vValue = Channel(vCorner, k);
        if constexpr (bNormalize && iScaling != kDivisions) vValue = vValue * vReciprocal;
        if constexpr (bNormalize && iScaling == kDivisions) vValue = vValue / vDivisor;
        // Summed from left to right, like the single-texel steps.
        arI[k] = c == 0 ? arW[c] * vValue : arI[k] + arW[c] * vValue;
        if constexpr (bNormalize) {
          arLowest[k] = c == 0 ? vValue : (arLowest[k] < vValue ? arLowest[k] : vValue);
          arHighest[k] = c == 0 ? vValue : (arHighest[k] > vValue ? arHighest[k] : vValue);
        }
      }
    }
    const std::size_t nLanes = nCount - n < kLanes ? nCount - n : kLanes;
    if constexpr (!bNormalize) {
      // Truncation keeps whole bounds in place, so the bytes can be clamped instead.
      V16Byte vBytes = PackBytes(Truncate(arI[0]), Truncate(arI[1]), Truncate(arI[2]));
      vBytes = vBytes > vLowestBytes ? vBytes : vLowestBytes;
      vBytes = vBytes < vHighestBytes ? vBytes : vHighestBytes;
      StorePacked(vBytes, nLanes, pBtfData + 3 * (nFirst + n));
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      arI[k] = arI[k] > arLowest[k] ? arI[k] : arLowest[k];
      arI[k] = arI[k] < arHighest[k] ? arI[k] : arHighest[k];
    }
    const std::size_t nOut = 3 * (nFirst + n);
    const V4ULong vWhite = Widen(LoadLanes<V4Unsigned>(chunk.aruWhite + n));
    const V4Long vBlack = FlagSet(vWhite) | ((Channel(vWhite, 0) <= kDarkReferenceLevel) &
                                             (Channel(vWhite, 1) <= kDarkReferenceLevel) &
                                             (Channel(vWhite, 2) <= kDarkReferenceLevel));
    V4Float arFloats[3];
    V4Int arBytes[3];
    for (int k = 0; k < 3; ++k) {
      const V4Double vWhiteScaled = iScaling != kDivisions
                                        ? Channel(vWhite, k) * divisors.dSpecReciprocal
                                        : Channel(vWhite, k) / divisors.dSpec;
      V4Double q = arI[k] / vWhiteScaled;
      if constexpr ((iOutputs & kFloats) != 0)
        q = q == q ? q : 0;  // 0 / 0: nothing was seen and nothing was lit
      // (the bytes need no test: their clamp takes NaN to 0)
      q = vBlack ? 0 : q;
      if constexpr ((iOutputs & kFloats) != 0) arFloats[k] = Float(q);
      if constexpr ((iOutputs & kBytes) != 0) arBytes[k] = ClampedRoundedBytes(q * dScale);
    }
    if constexpr ((iOutputs & kFloats) != 0)
      StoreFloats(arFloats[0], arFloats[1], arFloats[2], nLanes, pfRawData + nOut);
    if constexpr ((iOutputs & kBytes) != 0)
      StoreBytes(arBytes[0], arBytes[1], arBytes[2], nLanes, pBtfData + nOut);
  }
}

#else
// The second pass as above, in AVX2 instructions chosen by hand: channels are taken out of
// the packed pixels with one byte shuffle and converted in one instruction, and the flag bits
// widen straight into blend masks. The same IEEE operations, lane by lane.
template <bool bNormalize, int iOutputs, int iScaling>
inline __attribute__((always_inline)) void WriteChunk(const Chunk& chunk, std::size_t nFirst,
                                                      std::size_t nCount, const Divisors& divisors,
                                                      double dScale, unsigned char* pBtfData,
                                                      float* pfRawData) {
  // Byte k of each 32-bit lane, alone in its lane.
  const __m128i arvChannel[3] = {
      _mm_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1),
      _mm_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1),
      _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1)};
  // What a channel is brought to a common exposure with, and the reference scaled with: the
  // divisors, or with kReciprocals their reciprocals, which multiply.
  constexpr bool bDivide = iScaling == kDivisions;
  const __m256d vHighScaling =
      _mm256_set1_pd(bDivide ? divisors.arExposure[0] : divisors.arReciprocal[0]);
  const __m256d vLowScaling =
      _mm256_set1_pd(bDivide ? divisors.arExposure[1] : divisors.arReciprocal[1]);
  const __m256d vWhiteScaling = _mm256_set1_pd(bDivide ? divisors.dSpec : divisors.dSpecReciprocal);
  // With kPowerOfTwoHigh, the reference's scaling for the groups left unscaled: divided by the
  // high exposure's reciprocal, exactly.
  constexpr bool bUnscaledGroups = bNormalize && iScaling == kPowerOfTwoHigh;
  const __m256d vUnscaledWhiteScaling =
      _mm256_set1_pd(bUnscaledGroups ? divisors.dSpecReciprocal / divisors.arReciprocal[0] : 0);
  // With kPowerOfTwoHigh, channels are taken as eighths (see kExponentBits): byte k of each of
  // four pixels, with the pixel's top byte, into the lowest and top bytes of a 64-bit lane, from
  // the four pixels in both halves. Every value, bound and the reference scale by the same
  // eighth, exactly (HighIsPowerOfTwo keeps them normal), so the quotients are the same bits.
  constexpr bool bEighths = bUnscaledGroups;
  const __m256i arvEighth[3] = {
      _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, 3, 4, -1, -1, -1, -1, -1, -1, 7, 8, -1, -1, -1,
                       -1, -1, -1, 11, 12, -1, -1, -1, -1, -1, -1, 15),
      _mm256_setr_epi8(1, -1, -1, -1, -1, -1, -1, 3, 5, -1, -1, -1, -1, -1, -1, 7, 9, -1, -1, -1,
                       -1, -1, -1, 11, 13, -1, -1, -1, -1, -1, -1, 15),
      _mm256_setr_epi8(2, -1, -1, -1, -1, -1, -1, 3, 6, -1, -1, -1, -1, -1, -1, 7, 10, -1, -1, -1,
                       -1, -1, -1, 11, 14, -1, -1, -1, -1, -1, -1, 15)};
  const __m256d vExponentBias = _mm256_set1_pd(kExponentBias);
  const __m256d vMagnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  // Channel k of the four pixels at p as doubles; as eighths with the flag in the sign when
  // bEighths.
  const auto Channels = [&](const std::uint32_t* p, int k) __attribute__((always_inline)) {
    if constexpr (bEighths) {
      const __m256i vPixels =
          _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      return _mm256_castsi256_pd(_mm256_shuffle_epi8(vPixels, arvEighth[k]));
    }
    return _mm256_cvtepi32_pd(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), arvChannel[k]));
  };
  const __m256d vScale = _mm256_set1_pd(dScale);
  const __m256d vCeiling = _mm256_set1_pd(kByteCap);
  const __m256d vJustBelowHalf = _mm256_set1_pd(kJustBelowHalf);
  const __m128 vfOne = _mm_set1_ps(1);
  // A channel is at most 1 when no bit above its lowest is set.
  static_assert(kDarkReferenceLevel == 1, "the dark test looks at the bits above the lowest");
  const __m128i vAboveDark = _mm_set1_epi32(0xFEFEFE);
  for (std::size_t n = 0; n < nCount; n += kLanes) {
    const __m128 vA = _mm_loadu_ps(chunk.arfA + n);
    const __m128 vB = _mm_loadu_ps(chunk.arfB + n);
    const __m128 vA1 = _mm_sub_ps(vfOne, vA), vB1 = _mm_sub_ps(vfOne, vB);
    // The weights are formed in single precision, like fa and fb.
    const __m256d arW[4] = {
        _mm256_cvtps_pd(_mm_mul_ps(vA1, vB1)), _mm256_cvtps_pd(_mm_mul_ps(vA1, vB)),
        _mm256_cvtps_pd(_mm_mul_ps(vA, vB)), _mm256_cvtps_pd(_mm_mul_ps(vA, vB1))};
    __m256d arI[3], arLowest[3], arHighest[3];
    __m128i vLowestBytes = _mm_setzero_si128(), vHighestBytes = vLowestBytes;
    // The four corners into each channel's sum and range; each corner brought to a common
    // exposure first unless the group's corners are left unscaled.
    const auto SumCorners = [&](auto scaled) __attribute__((always_inline)) {
      constexpr bool bScaled = decltype(scaled)::value;
      for (int c = 0; c < 4; ++c) {
        const std::uint32_t* const puCorner = chunk.aruCorners[c] + n;
        __m256d vScaling = vHighScaling;  // the corner's exposure
        if constexpr (bNormalize && bScaled && bEighths) {
          vScaling = _mm256_blendv_pd(vHighScaling, vLowScaling, Channels(puCorner, 0));
        } else if constexpr (bNormalize && bScaled) {
          const __m128i vCorner = _mm_loadu_si128(reinterpret_cast<const __m128i*>(puCorner));
          vScaling = _mm256_blendv_pd(vHighScaling, vLowScaling,
                                      _mm256_castsi256_pd(_mm256_cvtepi32_epi64(vCorner)));
        } else if constexpr (!bNormalize) {
          // Without merging, the corners' range byte by byte.
          const __m128i vCorner = _mm_loadu_si128(reinterpret_cast<const __m128i*>(puCorner));
          vLowestBytes = c == 0 ? vCorner : _mm_min_epu8(vLowestBytes, vCorner);
          vHighestBytes = c == 0 ? vCorner : _mm_max_epu8(vHighestBytes, vCorner);
        }
        for (int k = 0; k < 3; ++k) {
          __m256d vValue = Channels(puCorner, k);
          if constexpr (bEighths && bScaled) vValue = _mm256_and_pd(vValue, vMagnitude);
          if constexpr (bEighths) vValue = _mm256_sub_pd(vValue, vExponentBias);
          if constexpr (bNormalize && bScaled && !bDivide) vValue = _mm256_mul_pd(vValue, vScaling);
          if constexpr (bNormalize && bScaled && bDivide) vValue = _mm256_div_pd(vValue, vScaling);
          // Summed from left to right, like the single-texel steps.
          const __m256d vTerm = _mm256_mul_pd(arW[c], vValue);
          arI[k] = c == 0 ? vTerm : _mm256_add_pd(arI[k], vTerm);
          if constexpr (bNormalize) {
            // min and max as the single-texel steps take them: the first operand when less
            // (greater), else the second.
            arLowest[k] = c == 0 ? vValue : _mm256_min_pd(arLowest[k], vValue);
            arHighest[k] = c == 0 ? vValue : _mm256_max_pd(arHighest[k], vValue);
          }
        }
      }
    };
    // A group whose corners all come from the high exposure, of a power-of-two reciprocal, is
    // summed and held to its range on the bytes themselves: scaling by a power of two is exact,
    // so every product, sum, bound and the quotient by the reference, scaled by the same power,
    // are the same bits.
    bool bUnscaled = false;
    if constexpr (bUnscaledGroups) {
      const auto Corners = [&](int c) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.aruCorners[c] + n));
      };
      const __m128i vFlags =
          _mm_or_si128(_mm_or_si128(Corners(0), Corners(1)), _mm_or_si128(Corners(2), Corners(3)));
      bUnscaled = _mm_movemask_ps(_mm_castsi128_ps(vFlags)) == 0;
    }
    if (bUnscaled) {
      SumCorners(std::false_type());
    } else {
      SumCorners(std::true_type());
    }
    const __m256d vTexelWhiteScaling = bUnscaled ? vUnscaledWhiteScaling : vWhiteScaling;
    const std::size_t nLanes = nCount - n < kLanes ? nCount - n : kLanes;
    const std::size_t nOut = 3 * (nFirst + n);
    if constexpr (!bNormalize) {
      // Truncation keeps whole bounds in place, so the bytes can be clamped instead.
      V16Byte vBytes =
          PackBytes((V4Int)_mm256_cvttpd_epi32(arI[0]), (V4Int)_mm256_cvttpd_epi32(arI[1]),
                    (V4Int)_mm256_cvttpd_epi32(arI[2]));
      vBytes = (V16Byte)_mm_min_epu8(_mm_max_epu8((__m128i)vBytes, vLowestBytes), vHighestBytes);
      StorePacked(vBytes, nLanes, pBtfData + nOut);
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      arI[k] = _mm256_min_pd(_mm256_max_pd(arI[k], arLowest[k]), arHighest[k]);
    }
    const __m128i vWhite = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.aruWhite + n));
    const __m128i vBlack32 =
        _mm_or_si128(_mm_srai_epi32(vWhite, 31),
                     _mm_cmpeq_epi32(_mm_and_si128(vWhite, vAboveDark), _mm_setzero_si128()));
    const __m256d vBlack = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(vBlack32));
    __m128 arFloats[3];
    __m128i arBytes[3];
    for (int k = 0; k < 3; ++k) {
      __m256d vWhiteChannel = Channels(chunk.aruWhite + n, k);
      if constexpr (bEighths) vWhiteChannel = _mm256_sub_pd(vWhiteChannel, vExponentBias);
      __m256d vS = bDivide ? _mm256_div_pd(vWhiteChannel, vTexelWhiteScaling)
                           : _mm256_mul_pd(vWhiteChannel, vTexelWhiteScaling);
      // 0 / 0 (nothing was seen and nothing was lit) and black texels are 0. The bytes need no
      // test for NaN: the clamp below takes it to 0.
      if constexpr (bEighths) {
        // Every value is at least 0 here, so a black texel's reference is made NaN and max
        // takes each NaN quotient to 0 (its second operand).
        vS = _mm256_or_pd(vS, vBlack);
      }
      __m256d q = _mm256_div_pd(arI[k], vS);
      if constexpr (bEighths && (iOutputs & kFloats) != 0)
        q = _mm256_max_pd(q, _mm256_setzero_pd());
      if constexpr (!bEighths && (iOutputs & kFloats) != 0)
        q = _mm256_and_pd(q, _mm256_cmp_pd(q, q, _CMP_ORD_Q));
      if constexpr (!bEighths) q = _mm256_andnot_pd(vBlack, q);
      if constexpr ((iOutputs & kFloats) != 0) arFloats[k] = _mm256_cvtpd_ps(q);
      if constexpr ((iOutputs & kBytes) != 0) {
        // NormalisedByte: max gives its second operand for NaN, so negative, NaN and huge
        // values land in [0, 250] first, which changes no result as 250 rounds to itself.
        const __m256d v =
            _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(q, vScale), _mm256_setzero_pd()), vCeiling);
        arBytes[k] = _mm256_cvttpd_epi32(_mm256_add_pd(v, vJustBelowHalf));
      }
    }
    if constexpr ((iOutputs & kFloats) != 0) {
      StoreFloats((V4Float)arFloats[0], (V4Float)arFloats[1], (V4Float)arFloats[2], nLanes,
                  pfRawData + nOut);
    }
    if constexpr ((iOutputs & kBytes) != 0) {
      StoreBytes((V4Int)arBytes[0], (V4Int)arBytes[1], (V4Int)arBytes[2], nLanes, pBtfData + nOut);
    }
  }
}
#endif

template <bool bNormalize, int iOutputs, int iScaling>
TexelCounts RunTexelLoop(const TexelJob& job) {
  ChunkCounts counts;
  Chunk chunk;
  for (std::size_t nFirst = 0; nFirst < job.nTexels; nFirst += kChunkTexels) {
    const std::size_t nCount =
        job.nTexels - nFirst < kChunkTexels ? job.nTexels - nFirst : kChunkTexels;
    const ChunkCounts chunkCounts = ReadChunk<bNormalize>(
        MakeChunkSource(job.texPoints2d, job.pImgData, job.iImgWidth, job.iImgHeight, job.gaussData,
                        job.lowImgData, nFirst, nCount, job.nTexels),
        &chunk);
    counts.nOutside += chunkCounts.nOutside;
    counts.nSaturated += chunkCounts.nSaturated;
    WriteChunk<bNormalize, iOutputs, iScaling>(chunk, nFirst, nCount, job.divisors, job.dScale,
                                               job.pBtfData, job.pfRawData);
  }
  return {counts.nOutside, counts.nSaturated};
}

// One loop per mode and scaling, so none of them branches on either.
template <bool bNormalize, int iOutputs>
TexelCounts RunTexelLoopFor(const TexelJob& job) {
  if (!job.divisors.bExact) return RunTexelLoop<bNormalize, iOutputs, kDivisions>(job);
#if defined(__AVX2__)
  if (HighIsPowerOfTwo(job.divisors))
    return RunTexelLoop<bNormalize, iOutputs, kPowerOfTwoHigh>(job);
#endif
  return RunTexelLoop<bNormalize, iOutputs, kReciprocals>(job);
}

}  // namespace

TexelCounts TEXEL_LOOP_ENTRY(const TexelJob& job) {
  if (!job.bNormalize) return RunTexelLoop<false, kBytes, kDivisions>(job);
  switch (job.iOutputs) {
    case kBytes:
      return RunTexelLoopFor<true, kBytes>(job);
    case kFloats:
      return RunTexelLoopFor<true, kFloats>(job);
    default:
      return RunTexelLoopFor<true, kBytes | kFloats>(job);
  }
}
