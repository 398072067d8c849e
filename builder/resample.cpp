#include "resample.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
    for (int k = 0; k < 3; ++k) arCorners[n][k] = pImgData[nOffset + k];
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

// The first pass over nCount texels from nFirst; returns how many fall outside the image.
template <bool bNormalize>
std::size_t ReadChunk(const TexPoint2d* texPoints2d, const unsigned char* pImgData, int iImgWidth,
                      int iImgHeight, const unsigned char* gaussData,
                      const unsigned char* lowImgData, std::size_t nFirst, std::size_t nCount,
                      std::size_t nTexels, Chunk* pChunk) {
  const std::size_t nRowStride = static_cast<std::size_t>(iImgWidth) * 3;
  const std::size_t nImageBytes = nRowStride * static_cast<std::size_t>(iImgHeight);
  const float fLastColumn = static_cast<float>(iImgWidth - 1);
  const float fLastRow = static_cast<float>(iImgHeight - 1);
  const TexPoint2d* pPoints = texPoints2d + nFirst;
  const unsigned char* pbRef = gaussData + 3 * nFirst;
  std::size_t nOutside = 0;
  for (std::size_t n = 0; n < nCount; ++n) {
    const float fRow = pPoints[n].y - kPixelOrigin;
    const float fColumn = pPoints[n].x - kPixelOrigin;
    std::uint32_t uBlack = 0;
    // Written so that NaN positions fail the test too.
    if (fRow >= 0 && fRow <= fLastRow && fColumn >= 0 && fColumn <= fLastColumn) {
      const int r0 = static_cast<int>(fRow);
      const int c0 = static_cast<int>(fColumn);
      const float fa = fRow - static_cast<float>(r0);
      const float fb = fColumn - static_cast<float>(c0);
      pChunk->arfA[n] = fa;
      pChunk->arfB[n] = fb;
      // On a whole coordinate both neighbours are the same pixel, which also keeps the last
      // row and column inside the image.
      const std::size_t nDown = fa != 0 ? nRowStride : 0;
      const std::size_t nRight = fb != 0 ? 3 : 0;
      const std::size_t nBase =
          static_cast<std::size_t>(r0) * nRowStride + static_cast<std::size_t>(c0) * 3;
      const std::size_t arOffsets[4] = {nBase, nBase + nRight, nBase + nDown + nRight,
                                        nBase + nDown};
      // Only a cell at the very last pixel has no fourth byte after a corner.
      if (arOffsets[2] + 4 <= nImageBytes) {
        ReadCorners<bNormalize, true>(pImgData, lowImgData, arOffsets, pChunk, n);
      } else {
        ReadCorners<bNormalize, false>(pImgData, lowImgData, arOffsets, pChunk, n);
      }
    } else {
      ++nOutside;
      uBlack = 1;
      pChunk->arfA[n] = pChunk->arfB[n] = 0;
      for (int c = 0; c < 4; ++c) pChunk->aruCorners[c][n] = 0;
    }
    if (bNormalize) {
      const unsigned char* pbTexelRef = pbRef + 3 * n;
      pChunk->aruRef[n] =
          (nFirst + n + 1 < nTexels ? LoadPixel<true>(pbTexelRef) : LoadPixel<false>(pbTexelRef)) |
          uBlack << 24;
    }
  }
  // Whole vectors for the second pass: the lanes after the last texel are black and unused.
  for (std::size_t n = nCount; n % kLanes != 0; ++n) {
    pChunk->arfA[n] = pChunk->arfB[n] = 0;
    for (int c = 0; c < 4; ++c) pChunk->aruCorners[c][n] = 0;
    pChunk->aruRef[n] = 1u << 24;
  }
  return nOutside;
}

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

// Channel k of the packed pixels, as doubles.
inline V4Double Channel(V4Unsigned vPixels, int k) {
  return __builtin_convertvector(__builtin_convertvector((vPixels >> (8 * k)) & 0xFF, V4Int),
                                 V4Double);
}

// Whether the top byte is set, as a mask of 64-bit lanes.
inline V4Long TopByteSet(V4Unsigned vPixels) {
  return __builtin_convertvector(__builtin_convertvector(vPixels >> 24, V4Int), V4Long) != 0;
}

// NormalisedByte without branches: clamping to [0, 251] first keeps NaN and huge values out of
// the integer conversion and changes no result.
inline V4Int ClampedRoundedBytes(V4Double v) {
  v = v > 0 ? v : 0;  // also NaN
  v = v < kByteCap + 1 ? v : kByteCap + 1;
  const V4Int k = __builtin_convertvector(v, V4Int);
  const V4Double vFraction = v - __builtin_convertvector(k, V4Double);
  const V4Int iUp = __builtin_convertvector(vFraction >= kRoundingThreshold, V4Int);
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
  std::memcpy(pbOut, &vOut, 3 * nTexels);
}

// The second pass: outputs of texels nFirst .. nFirst + nCount - 1 from the chunk.
template <bool bNormalize, int iOutputs, bool bExact>
inline __attribute__((always_inline)) void WriteChunk(const Chunk& chunk, std::size_t nFirst,
                                                      std::size_t nCount, const Divisors& divisors,
                                                      double dScale, unsigned char* pBtfData,
                                                      float* pfRawData) {
  for (std::size_t n = 0; n < nCount; n += kLanes) {
    const V4Float vA = LoadLanes<V4Float>(chunk.arfA + n);
    const V4Float vB = LoadLanes<V4Float>(chunk.arfB + n);
    // The weights are formed in single precision, like fa and fb.
    const V4Double arW[4] = {__builtin_convertvector((1 - vA) * (1 - vB), V4Double),
                             __builtin_convertvector((1 - vA) * vB, V4Double),
                             __builtin_convertvector(vA * vB, V4Double),
                             __builtin_convertvector(vA * (1 - vB), V4Double)};
    V4Double arI[3];
    for (int c = 0; c < 4; ++c) {
      const V4Unsigned vCorner = LoadLanes<V4Unsigned>(chunk.aruCorners[c] + n);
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
    const std::size_t nOut = 3 * (nFirst + n);
    if (!bNormalize) {
      StoreBytes(__builtin_convertvector(arI[0], V4Int), __builtin_convertvector(arI[1], V4Int),
                 __builtin_convertvector(arI[2], V4Int), nLanes, pBtfData + nOut);
      continue;
    }
    const V4Unsigned vRef = LoadLanes<V4Unsigned>(chunk.aruRef + n);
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
      if (iOutputs & kFloats) arFloats[k] = __builtin_convertvector(q, V4Float);
      if (iOutputs & kBytes) arBytes[k] = ClampedRoundedBytes(q * dScale);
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

template <bool bNormalize, int iOutputs, bool bExact>
inline __attribute__((always_inline)) std::size_t RunTexelLoop(const TextureJob& job) {
  const Divisors divisors = MakeDivisors();
  const std::size_t nTexels = static_cast<std::size_t>(runSettings.iTextureSize) *
                              static_cast<std::size_t>(runSettings.iTextureSize);
  std::size_t nOutside = 0;
  Chunk chunk;
  for (std::size_t nFirst = 0; nFirst < nTexels; nFirst += kChunkTexels) {
    const std::size_t nCount = nTexels - nFirst < kChunkTexels ? nTexels - nFirst : kChunkTexels;
    nOutside +=
        ReadChunk<bNormalize>(job.texPoints2d, job.pImgData, job.iImgWidth, job.iImgHeight,
                              job.gaussData, job.lowImgData, nFirst, nCount, nTexels, &chunk);
    WriteChunk<bNormalize, iOutputs, bExact>(chunk, nFirst, nCount, divisors, runSettings.dScale,
                                             job.pBtfData, job.pfRawData);
  }
  return nOutside;
}

// One texel loop per mode and divisor kind, so none of them branches on either; compiled for
// the baseline instruction set and, on x86-64, once more for AVX2, where a vector holds four
// doubles. Neither uses fused multiply-adds, so both give the same bits.
#define WARPSMITH_TEXEL_LOOPS(kSuffix, kTarget)                           \
  template <bool bNormalize, int iOutputs, bool bExact>                   \
  kTarget std::size_t TexelLoop##kSuffix(const TextureJob& job) {         \
    return RunTexelLoop<bNormalize, iOutputs, bExact>(job);               \
  }                                                                       \
  template <bool bNormalize, int iOutputs>                                \
  std::size_t TexelLoopFor##kSuffix(const TextureJob& job, bool bExact) { \
    return bExact ? TexelLoop##kSuffix<bNormalize, iOutputs, true>(job)   \
                  : TexelLoop##kSuffix<bNormalize, iOutputs, false>(job); \
  }

WARPSMITH_TEXEL_LOOPS(Baseline, )
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WARPSMITH_HAVE_AVX2_LOOPS 1
WARPSMITH_TEXEL_LOOPS(Avx2, __attribute__((target("avx2"))))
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
