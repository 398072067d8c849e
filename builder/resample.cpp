#include "resample.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "run_settings.h"

bool IsSaturated(double d0, double d1, double d2) {
  return d0 >= kSaturationLevel || d1 >= kSaturationLevel || d2 >= kSaturationLevel;
}

double MaxOf(double a, double b) { return a > b ? a : b; }

double RoundHalfUp(double v) {
  const double k = std::trunc(v);
  return v - k >= kRoundingThreshold ? k + 1 : v;
}

unsigned char NormalisedByte(double dValue) {
  if (!(dValue > 0)) return 0;  // negative, zero or NaN
  const double v = RoundHalfUp(dValue);
  return v > kByteCap ? static_cast<unsigned char>(kByteCap) : static_cast<unsigned char>(v);
}

void MergeExposures(double* pHighPixel, const unsigned char* pbLowPixel) {
  if (IsSaturated(pHighPixel[0], pHighPixel[1], pHighPixel[2])) {
    for (int k = 0; k < 3; ++k) pHighPixel[k] = pbLowPixel[k] / runSettings.dExpValLow;
  } else {
    for (int k = 0; k < 3; ++k) pHighPixel[k] /= runSettings.dExpValHigh;
  }
}

void SampleBilinear(const unsigned char* pImgData, const unsigned char* lowImgData, float fRow,
                    float fColumn, int iImgWidth, double* pi0, double* pi1, double* pi2) {
  const int r0 = static_cast<int>(fRow);
  const int r1 = fRow == static_cast<float>(r0) ? r0 : r0 + 1;
  const int c0 = static_cast<int>(fColumn);
  const int c1 = fColumn == static_cast<float>(c0) ? c0 : c0 + 1;
  const float fa = fRow - static_cast<float>(r0);
  const float fb = fColumn - static_cast<float>(c0);
  // p1..p4 go round the cell.
  const int arRows[4] = {r0, r0, r1, r1};
  const int arColumns[4] = {c0, c1, c1, c0};
  double arCorners[4][3];
  for (int n = 0; n < 4; ++n) {
    const std::size_t nOffset =
        (static_cast<std::size_t>(arRows[n]) * static_cast<std::size_t>(iImgWidth) +
         static_cast<std::size_t>(arColumns[n])) *
        3;
    for (std::size_t k = 0; k < 3; ++k) arCorners[n][k] = pImgData[nOffset + k];
    // Corners are merged before interpolating, so one sample may mix both exposures.
    if (runSettings.bNormalize) MergeExposures(arCorners[n], lowImgData + nOffset);
  }
  double* const arOut[3] = {pi0, pi1, pi2};
  for (int k = 0; k < 3; ++k) {
    *arOut[k] = (1 - fa) * (1 - fb) * arCorners[0][k] + (1 - fa) * fb * arCorners[1][k] +
                fa * fb * arCorners[2][k] + fa * (1 - fb) * arCorners[3][k];
  }
}

namespace {

enum Outputs { kBytes = 1, kFloats = 2 };

// The texel loop runs in chunks of two passes. The first, one texel at a time, finds each
// texel's cell and reads its four corner pixels (merged: the exposure each corner comes from)
// and its reference texel; the second computes whole vectors of texels from those, with no
// table look-up and no branch, so the compiler vectorises it.
constexpr std::size_t kChunkTexels = 256;  // everything below fits in the L1 cache
constexpr std::size_t kLanes = 4;

// Pixels are held as the 3 bytes R, G, B in the low bytes of 32 bits. The top byte of a corner
// is 1 when the corner was saturated and comes from the low exposure; the top byte of a
// reference texel is 1 when the texel is black whatever its reference says.
constexpr std::uint32_t kRgbBits = 0xFFFFFF;
struct Chunk {
  float arfA[kChunkTexels];  // fractions of the position, as SampleBilinear forms them
  float arfB[kChunkTexels];
  std::uint32_t aruCorners[4][kChunkTexels];  // p1..p4, going round the cell
  std::uint32_t aruRef[kChunkTexels];
};

// What the exposures and the reference scale do to a byte. A byte divided by the value is what
// the single-texel steps compute; when multiplying by the reciprocal gives the same double for
// every byte (as for powers of two), the cheaper product is used.
struct Divisors {
  double arExposure[2];  // high, low
  double dSpec;
  double arReciprocal[2];
  double dSpecReciprocal;
  bool bExact;
};

bool ReciprocalIsExact(double dDivisor, double dReciprocal) {
  for (int v = 0; v < 256; ++v) {
    const double dQuotient = v / dDivisor, dProduct = v * dReciprocal;
    if (std::memcmp(&dQuotient, &dProduct, sizeof dQuotient) != 0) return false;
  }
  return true;
}

Divisors MakeDivisors() {
  Divisors divisors;
  divisors.arExposure[0] = runSettings.dExpValHigh;
  divisors.arExposure[1] = runSettings.dExpValLow;
  divisors.dSpec = runSettings.dExpValSpec;
  divisors.bExact = true;
  for (int k = 0; k < 3; ++k) {
    const double dDivisor = k < 2 ? divisors.arExposure[k] : divisors.dSpec;
    const double dReciprocal = 1 / dDivisor;
    (k < 2 ? divisors.arReciprocal[k] : divisors.dSpecReciprocal) = dReciprocal;
    divisors.bExact = divisors.bExact && ReciprocalIsExact(dDivisor, dReciprocal);
  }
  return divisors;
}

// Three bytes at pb in the low bits; pb[3] is read only when bWide, which the caller allows
// when a fourth byte exists in the buffer.
template <bool bWide>
inline std::uint32_t LoadPixel(const unsigned char* pb) {
  if (bWide) {
    std::uint32_t u = 0;
    std::memcpy(&u, pb, sizeof u);
    if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) u = __builtin_bswap32(u);
    return u & kRgbBits;
  }
  return static_cast<std::uint32_t>(pb[0]) | static_cast<std::uint32_t>(pb[1]) << 8 |
         static_cast<std::uint32_t>(pb[2]) << 16;
}

// 1 when a channel of the pixel is 240 or more. kSaturationLevel is 0xF0, so that is a high
// nibble of 0xF: adding 0x10 to the masked nibbles carries out of exactly those bytes.
static_assert(kSaturationLevel == 0xF0, "the saturation test looks at the high nibble");
inline std::uint32_t SaturatedBit(std::uint32_t uPixel) {
  return ((uPixel & 0xF0F0F0) + 0x101010) >> 8 & 0x10101 ? 1 : 0;
}

// The four corners of one texel's cell into the chunk, as SampleBilinear reads them.
template <bool bMerge, bool bWide>
inline void ReadCorners(const unsigned char* pImgData, const unsigned char* lowImgData,
                        const std::size_t arOffsets[4], Chunk* pChunk, std::size_t n) {
  for (int c = 0; c < 4; ++c) {
    const std::uint32_t uHigh = LoadPixel<bWide>(pImgData + arOffsets[c]);
    if (!bMerge) {
      pChunk->aruCorners[c][n] = uHigh;
      continue;
    }
    // Corners are merged before interpolating, so one sample may mix both exposures. Indexed,
    // not branched on: whether a corner is clipped is as good as random, and a mispredicted
    // branch would also hold back the loads of the next texels.
    const std::uint32_t uSaturated = SaturatedBit(uHigh);
    const unsigned char* const arSources[2] = {pImgData, lowImgData};
    const unsigned char* pbSource = arSources[uSaturated] + arOffsets[c];
    pChunk->aruCorners[c][n] = LoadPixel<bWide>(pbSource) | uSaturated << 24;
  }
}

// What the first pass reads from.
struct ChunkSource {
  const TexPoint2d* pPoints;  // the chunk's first texel
  const unsigned char* pImgData;
  const unsigned char* lowImgData;
  const unsigned char* pbRef;  // the chunk's first reference texel
  std::size_t nRowStride;
  std::size_t nImageBytes;
  float fLastColumn;
  float fLastRow;
  bool bLastChunk;  // the last reference texel is in this chunk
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
          gaussData + 3 * nFirst,
          nRowStride,
          nRowStride * static_cast<std::size_t>(iImgHeight),
          static_cast<float>(iImgWidth - 1),
          static_cast<float>(iImgHeight - 1),
          nFirst + nCount == nTexels,
          nCount};
}

// Texel n of the chunk; returns 1 when it falls outside the image.
template <bool bNormalize>
inline std::size_t ReadTexel(const ChunkSource& source, std::size_t n, Chunk* pChunk) {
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
      ReadCorners<bNormalize, true>(source.pImgData, source.lowImgData, arOffsets, pChunk, n);
    } else {
      ReadCorners<bNormalize, false>(source.pImgData, source.lowImgData, arOffsets, pChunk, n);
    }
  } else {
    uBlack = 1;
    pChunk->arfA[n] = pChunk->arfB[n] = 0;
    for (int c = 0; c < 4; ++c) pChunk->aruCorners[c][n] = 0;
  }
  if (bNormalize) {
    const unsigned char* pbTexelRef = source.pbRef + 3 * n;
    const bool bWide = !source.bLastChunk || n + 1 < source.nCount;
    pChunk->aruRef[n] =
        (bWide ? LoadPixel<true>(pbTexelRef) : LoadPixel<false>(pbTexelRef)) | uBlack << 24;
  }
  return uBlack;
}

// Whole vectors for the second pass: the lanes after the last texel are black and unused.
inline void PadChunk(std::size_t nCount, Chunk* pChunk) {
  for (std::size_t n = nCount; n % kLanes != 0; ++n) {
    pChunk->arfA[n] = pChunk->arfB[n] = 0;
    for (int c = 0; c < 4; ++c) pChunk->aruCorners[c][n] = 0;
    pChunk->aruRef[n] = 1u << 24;
  }
}

// The first pass, one texel at a time; returns how many fall outside the image.
struct ScalarReader {
  template <bool bNormalize>
  static std::size_t Read(const ChunkSource& source, Chunk* pChunk) {
    std::size_t nOutside = 0;
    for (std::size_t n = 0; n < source.nCount; ++n) {
      nOutside += ReadTexel<bNormalize>(source, n, pChunk);
    }
    PadChunk(source.nCount, pChunk);
    return nOutside;
  }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WARPSMITH_HAVE_AVX2_LOOPS 1

// The first pass eight texels at a time with AVX2 gathers: the same float operations as
// ReadTexel, and the same 32-bit words. A group with a texel outside the image, a cell at its
// last pixel or the last reference texel, or an image too large for 32-bit offsets, takes
// ReadTexel instead.
template <bool bNormalize>
__attribute__((target("avx2"))) std::size_t ReadChunkAvx2(const ChunkSource& source,
                                                          Chunk* pChunk) {
  std::size_t nOutside = 0;
  std::size_t n = 0;
  if (source.nImageBytes < (std::size_t{1} << 31) - 16) {
    const __m256 vOne = _mm256_set1_ps(kPixelOrigin);
    const __m256 vZero = _mm256_setzero_ps();
    const __m256 vLastRow = _mm256_set1_ps(source.fLastRow);
    const __m256 vLastColumn = _mm256_set1_ps(source.fLastColumn);
    const __m256i vStride = _mm256_set1_epi32(static_cast<int>(source.nRowStride));
    const __m256i vThree = _mm256_set1_epi32(3);
    const __m256i vLastOffset = _mm256_set1_epi32(static_cast<int>(source.nImageBytes - 4));
    const __m256i vRgb = _mm256_set1_epi32(static_cast<int>(kRgbBits));
    const __m256i vRefOffsets = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    const int* piHigh = reinterpret_cast<const int*>(source.pImgData);
    const int* piLow = reinterpret_cast<const int*>(source.lowImgData);
    // The last group must not read the byte after the last reference texel.
    const std::size_t nGroupsEnd = source.bLastChunk ? source.nCount - 1 : source.nCount;
    for (; n + 8 <= nGroupsEnd; n += 8) {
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
      if (_mm256_movemask_ps(vInside) != 0xFF) {
        for (std::size_t j = n; j < n + 8; ++j)
          nOutside += ReadTexel<bNormalize>(source, j, pChunk);
        continue;
      }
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
      const __m256i arvOffsets[4] = {vBase, _mm256_add_epi32(vBase, vRight),
                                     _mm256_add_epi32(vBase, _mm256_add_epi32(vDown, vRight)),
                                     _mm256_add_epi32(vBase, vDown)};
      if (!_mm256_testz_si256(_mm256_cmpgt_epi32(arvOffsets[2], vLastOffset),
                              _mm256_cmpgt_epi32(arvOffsets[2], vLastOffset))) {
        for (std::size_t j = n; j < n + 8; ++j)
          nOutside += ReadTexel<bNormalize>(source, j, pChunk);
        continue;
      }
      _mm256_storeu_ps(pChunk->arfA + n, vA);
      _mm256_storeu_ps(pChunk->arfB + n, vB);
      for (int c = 0; c < 4; ++c) {
        __m256i vPixel = _mm256_i32gather_epi32(piHigh, arvOffsets[c], 1);
        if (bNormalize) {
          // As SaturatedBit: a high nibble of 0xF carries out of its byte.
          const __m256i vCarries = _mm256_and_si256(
              _mm256_add_epi32(_mm256_and_si256(vPixel, _mm256_set1_epi32(0xF0F0F0)),
                               _mm256_set1_epi32(0x101010)),
              _mm256_set1_epi32(0x1010100));
          const __m256i vSaturated = _mm256_xor_si256(
              _mm256_cmpeq_epi32(vCarries, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
          vPixel = _mm256_mask_i32gather_epi32(vPixel, piLow, arvOffsets[c], vSaturated, 1);
          vPixel = _mm256_or_si256(_mm256_and_si256(vPixel, vRgb),
                                   _mm256_and_si256(vSaturated, _mm256_set1_epi32(1 << 24)));
        } else {
          vPixel = _mm256_and_si256(vPixel, vRgb);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pChunk->aruCorners[c] + n), vPixel);
      }
      if (bNormalize) {
        const __m256i vRef = _mm256_i32gather_epi32(
            reinterpret_cast<const int*>(source.pbRef + 3 * n), vRefOffsets, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pChunk->aruRef + n),
                            _mm256_and_si256(vRef, vRgb));
      }
    }
  }
  for (; n < source.nCount; ++n) nOutside += ReadTexel<bNormalize>(source, n, pChunk);
  PadChunk(source.nCount, pChunk);
  return nOutside;
}

struct Avx2Reader {
  template <bool bNormalize>
  __attribute__((target("avx2"))) static std::size_t Read(const ChunkSource& source,
                                                          Chunk* pChunk) {
    return ReadChunkAvx2<bNormalize>(source, pChunk);
  }
};
#endif

// Four texels at a time in the compiler's generic vectors: the same IEEE operations as the
// single-texel steps, lane by lane, so the results are the same bits. The helpers taking and
// giving vectors are inlined into the loops, so the ABI of passing them (which differs with
// and without AVX, as -Wpsabi notes) never comes into play.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef double V4Double __attribute__((vector_size(32)));
typedef long long V4Long __attribute__((vector_size(32)));
typedef float V4Float __attribute__((vector_size(16)));
typedef int V4Int __attribute__((vector_size(16)));
typedef unsigned V4Unsigned __attribute__((vector_size(16)));

inline V4Double Splat(double d) { return V4Double{d, d, d, d}; }

template <typename V>
inline V LoadLanes(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

typedef unsigned long long V4ULong __attribute__((vector_size(32)));

// The conversions between vector types, by instruction set: GCC builds the generic ones for
// AVX2 out of 128-bit halves, so that set gets the 256-bit instructions directly. Both round
// and truncate as static_cast does.
struct BaselineConversions {
  static V4Double Double(V4Float v) { return __builtin_convertvector(v, V4Double); }
  static V4Double Double(V4Int v) { return __builtin_convertvector(v, V4Double); }
  static V4ULong Widen(V4Unsigned v) { return __builtin_convertvector(v, V4ULong); }
  static V4Float Float(const V4Double& v) { return __builtin_convertvector(v, V4Float); }
  static V4Int Truncate(const V4Double& v) { return __builtin_convertvector(v, V4Int); }
  static V4Int Narrow(const V4Long& vMask) { return __builtin_convertvector(vMask, V4Int); }
};

#if defined(WARPSMITH_HAVE_AVX2_LOOPS) && !defined(__clang__)
struct Avx2Conversions {
  __attribute__((target("avx2"))) static V4Double Double(V4Float v) {
    return (V4Double)_mm256_cvtps_pd((__m128)v);
  }
  __attribute__((target("avx2"))) static V4Double Double(V4Int v) {
    return (V4Double)_mm256_cvtepi32_pd((__m128i)v);
  }
  __attribute__((target("avx2"))) static V4ULong Widen(V4Unsigned v) {
    return (V4ULong)_mm256_cvtepu32_epi64((__m128i)v);
  }
  __attribute__((target("avx2"))) static V4Float Float(const V4Double& v) {
    return (V4Float)_mm256_cvtpd_ps((__m256d)v);
  }
  __attribute__((target("avx2"))) static V4Int Truncate(const V4Double& v) {
    return (V4Int)_mm256_cvttpd_epi32((__m256d)v);
  }
  // A mask of 64-bit lanes (0 or -1) as 32-bit lanes: the low half of each.
  __attribute__((target("avx2"))) static V4Int Narrow(const V4Long& vMask) {
    return (V4Int)_mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32((__m256i)vMask, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  }
};
#elif defined(WARPSMITH_HAVE_AVX2_LOOPS)
// clang checks the vector ABI of a call before inlining and refuses these from the generic
// loop body; it builds the 256-bit conversions from the generic ones itself.
using Avx2Conversions = BaselineConversions;
#endif

// Channel k of the packed pixels, as doubles: the byte goes into the low bits of the mantissa
// of 2^52, and 2^52 is taken away again, which is exact and cheaper than converting integers.
inline V4Double Channel(const V4ULong& vPixels, int k) {
  const V4ULong vBits = ((vPixels >> (8 * k)) & 0xFF) | 0x4330000000000000ull;
  V4Double vValue;
  std::memcpy(&vValue, &vBits, sizeof vValue);
  return vValue - 4503599627370496.0;
}

// Whether the top byte is set, as a mask of 64-bit lanes.
inline V4Long TopByteSet(const V4ULong& vPixels) { return (vPixels >> 24) != 0; }

// NormalisedByte without branches: clamping to [0, 251] first keeps NaN and huge values out of
// the integer conversion and changes no result.
template <typename Convert>
inline V4Int ClampedRoundedBytes(const V4Double& vValue) {
  V4Double v = vValue > 0 ? vValue : 0;  // also NaN
  v = v < kByteCap + 1 ? v : kByteCap + 1;
  const V4Int k = Convert::Truncate(v);
  const V4Double vFraction = v - Convert::Double(k);
  const V4Int iUp = Convert::Narrow(vFraction >= kRoundingThreshold);
  const V4Int iRounded = k - iUp;  // a true comparison is -1
  return iRounded > kByteCap ? kByteCap : iRounded;
}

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

inline void StoreBytes(V4Int vR, V4Int vG, V4Int vB, std::size_t nTexels, unsigned char* pbOut) {
  V16Byte vRg, vBb;
  const V4Int vRgPacked = vR | vG << 8;  // every value is a byte
  std::memcpy(&vRg, &vRgPacked, sizeof vRg);
  std::memcpy(&vBb, &vB, sizeof vBb);
  const V16Byte vOut =
      __builtin_shufflevector(vRg, vBb, 0, 1, 16, 4, 5, 20, 8, 9, 24, 12, 13, 28, 0, 0, 0, 0);
  if (nTexels == kLanes) {
    std::memcpy(pbOut, &vOut, 3 * kLanes);  // a fixed size is two plain stores
  } else {
    std::memcpy(pbOut, &vOut, 3 * nTexels);
  }
}

// The second pass: outputs of texels nFirst .. nFirst + nCount - 1 from the chunk.
template <typename Convert, bool bNormalize, int iOutputs, bool bExact>
inline __attribute__((always_inline)) void WriteChunk(const Chunk& chunk, std::size_t nFirst,
                                                      std::size_t nCount, const Divisors& divisors,
                                                      double dScale, unsigned char* pBtfData,
                                                      float* pfRawData) {
  for (std::size_t n = 0; n < nCount; n += kLanes) {
    const V4Float vA = LoadLanes<V4Float>(chunk.arfA + n);
    const V4Float vB = LoadLanes<V4Float>(chunk.arfB + n);
    // The weights are formed in single precision, like fa and fb.
    const V4Double arW[4] = {Convert::Double((1 - vA) * (1 - vB)), Convert::Double((1 - vA) * vB),
                             Convert::Double(vA * vB), Convert::Double(vA * (1 - vB))};
    V4Double arI[3];
    for (int c = 0; c < 4; ++c) {
      const V4ULong vCorner = Convert::Widen(LoadLanes<V4Unsigned>(chunk.aruCorners[c] + n));
      V4Double vDivisor = Splat(divisors.arExposure[0]);
      V4Double vReciprocal = Splat(divisors.arReciprocal[0]);
      if (bNormalize) {
        const V4Long vLow = TopByteSet(vCorner);
        vDivisor = vLow ? divisors.arExposure[1] : vDivisor;
        vReciprocal = vLow ? divisors.arReciprocal[1] : vReciprocal;
      }
      for (int k = 0; k < 3; ++k) {
        V4Double vValue = Channel(vCorner, k);
        if (bNormalize) vValue = bExact ? vValue * vReciprocal : vValue / vDivisor;
        // Summed from left to right, like the single-texel steps.
        arI[k] = c == 0 ? arW[0] * vValue : arI[k] + arW[c] * vValue;
      }
    }
    const std::size_t nLanes = nCount - n < kLanes ? nCount - n : kLanes;
    if (!bNormalize) {
      StoreBytes(Convert::Truncate(arI[0]), Convert::Truncate(arI[1]), Convert::Truncate(arI[2]),
                 nLanes, pBtfData + 3 * (nFirst + n));
      continue;
    }
    const std::size_t nOut = 3 * (nFirst + n);
    const V4ULong vRef = Convert::Widen(LoadLanes<V4Unsigned>(chunk.aruRef + n));
    const V4Long vBlack = TopByteSet(vRef) | ((Channel(vRef, 0) <= kDarkReferenceLevel) &
                                              (Channel(vRef, 1) <= kDarkReferenceLevel) &
                                              (Channel(vRef, 2) <= kDarkReferenceLevel));
    V4Float arFloats[3];
    V4Int arBytes[3];
    for (int k = 0; k < 3; ++k) {
      const V4Double vSpec =
          bExact ? Channel(vRef, k) * divisors.dSpecReciprocal : Channel(vRef, k) / divisors.dSpec;
      V4Double q = arI[k] / vSpec;
      q = q == q ? q : 0;  // 0 / 0: nothing was seen and nothing was lit
      q = vBlack ? 0 : q;
      if (iOutputs & kFloats) arFloats[k] = Convert::Float(q);
      if (iOutputs & kBytes) arBytes[k] = ClampedRoundedBytes<Convert>(q * dScale);
    }
    if (iOutputs & kFloats)
      StoreFloats(arFloats[0], arFloats[1], arFloats[2], nLanes, pfRawData + nOut);
    if (iOutputs & kBytes) StoreBytes(arBytes[0], arBytes[1], arBytes[2], nLanes, pBtfData + nOut);
  }
}

struct TextureJob {
  const TexPoint2d* texPoints2d;
  const unsigned char* pImgData;
  unsigned char* pBtfData;
  int iImgWidth;
  int iImgHeight;
  const unsigned char* gaussData;
  const unsigned char* lowImgData;
  float* pfRawData;
};

template <typename Reader, typename Convert, bool bNormalize, int iOutputs, bool bExact>
inline __attribute__((always_inline)) std::size_t RunTexelLoop(const TextureJob& job) {
  const Divisors divisors = MakeDivisors();
  const std::size_t nTexels = static_cast<std::size_t>(runSettings.iTextureSize) *
                              static_cast<std::size_t>(runSettings.iTextureSize);
  std::size_t nOutside = 0;
  Chunk chunk;
  for (std::size_t nFirst = 0; nFirst < nTexels; nFirst += kChunkTexels) {
    const std::size_t nCount = nTexels - nFirst < kChunkTexels ? nTexels - nFirst : kChunkTexels;
    nOutside += Reader::template Read<bNormalize>(
        MakeChunkSource(job.texPoints2d, job.pImgData, job.iImgWidth, job.iImgHeight, job.gaussData,
                        job.lowImgData, nFirst, nCount, nTexels),
        &chunk);
    WriteChunk<Convert, bNormalize, iOutputs, bExact>(
        chunk, nFirst, nCount, divisors, runSettings.dScale, job.pBtfData, job.pfRawData);
  }
  return nOutside;
}

// One texel loop per mode and divisor kind, so none of them branches on either; compiled for
// the baseline instruction set and, on x86-64, once more for AVX2, where a vector holds four
// doubles. Neither uses fused multiply-adds, so both give the same bits.
#define WARPSMITH_TEXEL_LOOPS(kSuffix, kTarget, kReader, kConvert)             \
  template <bool bNormalize, int iOutputs, bool bExact>                        \
  kTarget std::size_t TexelLoop##kSuffix(const TextureJob& job) {              \
    return RunTexelLoop<kReader, kConvert, bNormalize, iOutputs, bExact>(job); \
  }                                                                            \
  template <bool bNormalize, int iOutputs>                                     \
  std::size_t TexelLoopFor##kSuffix(const TextureJob& job, bool bExact) {      \
    return bExact ? TexelLoop##kSuffix<bNormalize, iOutputs, true>(job)        \
                  : TexelLoop##kSuffix<bNormalize, iOutputs, false>(job);      \
  }

WARPSMITH_TEXEL_LOOPS(Baseline, , ScalarReader, BaselineConversions)
#if defined(WARPSMITH_HAVE_AVX2_LOOPS)
WARPSMITH_TEXEL_LOOPS(Avx2, __attribute__((target("avx2"))), Avx2Reader, Avx2Conversions)
#endif

int iTexelLoopChoice = -1;  // -1: not chosen yet

bool UseAvx2() {
#if defined(WARPSMITH_HAVE_AVX2_LOOPS)
  if (iTexelLoopChoice < 0) iTexelLoopChoice = __builtin_cpu_supports("avx2") ? 1 : 0;
  return iTexelLoopChoice == 1;
#else
  return false;
#endif
}

template <bool bNormalize, int iOutputs>
std::size_t BuildTextureFor(const TextureJob& job) {
  const bool bExact = !bNormalize || MakeDivisors().bExact;
#if defined(WARPSMITH_HAVE_AVX2_LOOPS)
  if (UseAvx2()) return TexelLoopForAvx2<bNormalize, iOutputs>(job, bExact);
#endif
  return TexelLoopForBaseline<bNormalize, iOutputs>(job, bExact);
}

}  // namespace

void ChooseTexelLoop(bool bBest) {
  iTexelLoopChoice = -1;
  if (!bBest) iTexelLoopChoice = 0;
}

int BuildTexture(const TexPoint2d* texPoints2d, const unsigned char* pImgData,
                 unsigned char* pBtfData, int iImgWidth, int iImgHeight,
                 const unsigned char* gaussData, const unsigned char* lowImgData, float* pfRawData,
                 std::size_t* pnOutside) {
  const TextureJob job = {texPoints2d, pImgData,  pBtfData,   iImgWidth,
                          iImgHeight,  gaussData, lowImgData, pfRawData};
  std::size_t nOutside = 0;
  switch (runSettings.iOutputMode) {
    case 1:
      nOutside = BuildTextureFor<false, kBytes>(job);
      break;
    case 2:
      nOutside = BuildTextureFor<true, kBytes>(job);
      break;
    case 3:
      nOutside = BuildTextureFor<true, kFloats>(job);
      break;
    case 4:
      nOutside = BuildTextureFor<true, kBytes | kFloats>(job);
      break;
    default:
      break;
  }
  if (pnOutside) *pnOutside = nOutside;
  return 0;
}
