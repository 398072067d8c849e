/*
 * Resamples a photograph into a square texture: a texel's position picks four pixels to blend, and
 * when normalising, two exposures are merged first and the result is divided by a white reference.
 * BuildTexture packs the inputs and settings into a TexelJob and runs the baseline or the AVX2
 * loop on it. BuildTextureTexelByTexel takes the same inputs through the small functions here, one
 * texel at a time. Both read runSettings, which must be filled in before the call.
 */
#include "resample.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "run_settings.h"
#include "texel_loop.h"

bool IsSaturated(double d0, double d1, double d2) {
  return d0 >= kSaturationLevel || d1 >= kSaturationLevel || d2 >= kSaturationLevel;
}

double MaxOf(double a, double b) { return a > b ? a : b; }

// Both upper bounds are inclusive: a width of 10 accepts columns 0 to 9. SampleBilinear and
// CornerOffsets check no bounds themselves, so a position must pass here before it reaches them.
bool FallsInside(const TexPoint2d& point, int iImgWidth, int iImgHeight) {
  const float fRow = point.y - kPixelOrigin;
  const float fColumn = point.x - kPixelOrigin;
  // Written so that NaN positions fail the test too.
  return fRow >= 0 && fRow <= static_cast<float>(iImgHeight - 1) && fColumn >= 0 &&
         fColumn <= static_cast<float>(iImgWidth - 1);
}

// Below the threshold the value comes back with its fraction, so the caller's cast to an integer
// has to finish the rounding.
double RoundHalfUp(double v) {
  const double k = std::trunc(v);
  return v - k >= kRoundingThreshold ? k + 1 : v;
}

unsigned char NormalisedByte(double dValue) {
  if (!(dValue > 0)) return 0;  // negative, zero or NaN
  const double v = RoundHalfUp(dValue);
  // The cap comes before the cast because converting a double outside the byte's range, infinity
  // included, is undefined.
  return v > kByteCap ? static_cast<unsigned char>(kByteCap) : static_cast<unsigned char>(v);
}

// One saturated channel moves all three to the low exposure, so a pixel's colour never mixes
// exposures. The test needs the raw byte values and therefore runs before the division that
// overwrites them.
void MergeExposures(double* pHighPixel, const unsigned char* pbLowPixel) {
  if (IsSaturated(pHighPixel[0], pHighPixel[1], pHighPixel[2])) {
    for (int k = 0; k < 3; ++k) pHighPixel[k] = pbLowPixel[k] / runSettings.dExpValLow;
  } else {
    for (int k = 0; k < 3; ++k) pHighPixel[k] /= runSettings.dExpValHigh;
  }
}

namespace {

// The byte offsets of the four corner pixels p1..p4 of the cell at (fRow, fColumn), going round
// the cell; on a whole row or column both neighbours are the same pixel.
void CornerOffsets(float fRow, float fColumn, int iImgWidth, std::size_t arOffsets[4]) {
  const int r0 = static_cast<int>(fRow);
  // Without the whole-row case, a position on the last row, which FallsInside accepts, would read
  // a row past the image. At width 10, row 2.5 and column 4 give rows 2 and 3, column 4 twice, and
  // offsets 72, 72, 102, 102.
  const int r1 = fRow == static_cast<float>(r0) ? r0 : r0 + 1;
  const int c0 = static_cast<int>(fColumn);
  const int c1 = fColumn == static_cast<float>(c0) ? c0 : c0 + 1;
  const int arRows[4] = {r0, r0, r1, r1};
  const int arColumns[4] = {c0, c1, c1, c0};
  for (int n = 0; n < 4; ++n) {
    arOffsets[n] = (static_cast<std::size_t>(arRows[n]) * static_cast<std::size_t>(iImgWidth) +
                    static_cast<std::size_t>(arColumns[n])) *
                   3;
  }
}

bool PixelIsSaturated(const unsigned char* pb) { return IsSaturated(pb[0], pb[1], pb[2]); }

}  // namespace

// A single corner is enough, but it must be saturated in both images; one corner bright in the
// high exposure and another in the low do not count.
bool SaturatedInBothExposures(const unsigned char* pImgData, const unsigned char* lowImgData,
                              float fRow, float fColumn, int iImgWidth) {
  std::size_t arOffsets[4];
  CornerOffsets(fRow, fColumn, iImgWidth, arOffsets);
  for (const std::size_t nOffset : arOffsets) {
    if (PixelIsSaturated(pImgData + nOffset) && PixelIsSaturated(lowImgData + nOffset)) return true;
  }
  return false;
}

void SampleBilinear(const unsigned char* pImgData, const unsigned char* lowImgData, float fRow,
                    float fColumn, int iImgWidth, double* pi0, double* pi1, double* pi2) {
  // The fractions weight the corners in the order CornerOffsets returns them. With fa 0.25 and fb
  // 0.5 the weights are 0.375, 0.375, 0.125 and 0.125.
  const float fa = fRow - static_cast<float>(static_cast<int>(fRow));
  const float fb = fColumn - static_cast<float>(static_cast<int>(fColumn));
  std::size_t arOffsets[4];
  CornerOffsets(fRow, fColumn, iImgWidth, arOffsets);
  double arCorners[4][3];
  for (int n = 0; n < 4; ++n) {
    const std::size_t nOffset = arOffsets[n];
    for (std::size_t k = 0; k < 3; ++k) arCorners[n][k] = pImgData[nOffset + k];
    // Corners are merged before interpolating, so one sample may mix both exposures.
    if (runSettings.bNormalize) MergeExposures(arCorners[n], lowImgData + nOffset);
  }
  double* const arOut[3] = {pi0, pi1, pi2};
  for (int k = 0; k < 3; ++k) {
    const double dValue = (1 - fa) * (1 - fb) * arCorners[0][k] + (1 - fa) * fb * arCorners[1][k] +
                          fa * fb * arCorners[2][k] + fa * (1 - fb) * arCorners[3][k];
    // The float weights miss a sum of 1 by a few units in the last place, which would take a
    // flat patch just below its value (and mode 1's truncation a whole unit down): the value is
    // held to its corners' range. The comparisons are written as the texel loops make them.
    double dLowest = arCorners[0][k], dHighest = arCorners[0][k];
    for (int n = 1; n < 4; ++n) {
      dLowest = dLowest < arCorners[n][k] ? dLowest : arCorners[n][k];
      dHighest = dHighest > arCorners[n][k] ? dHighest : arCorners[n][k];
    }
    // A NaN sum fails this comparison and becomes the lowest corner.
    const double dAbove = dValue > dLowest ? dValue : dLowest;
    *arOut[k] = dAbove < dHighest ? dAbove : dHighest;
  }
}

namespace {

// The divided values start as bytes, so trying all 256 settles whether multiplying can replace
// dividing. The comparison is bit for bit: a divisor of 4 passes, while 10 fails at 3, where 3 *
// 0.1 is not the double nearest 0.3.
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
    // One divisor that fails clears the flag for all three.
    divisors.bExact = divisors.bExact && ReciprocalIsExact(dDivisor, dReciprocal);
  }
  return divisors;
}

int iTexelLoopChoice = -1;  // -1: not chosen yet

bool UseAvx2() {
  // The processor is asked once; the answer stays until ChooseTexelLoop resets it.
  if (iTexelLoopChoice < 0) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    iTexelLoopChoice = TexelLoopAvx2Built() && __builtin_cpu_supports("avx2") ? 1 : 0;
#else
    iTexelLoopChoice = 0;
#endif
  }
  return iTexelLoopChoice == 1;
}

}  // namespace

// True only clears the choice, so the next BuildTexture asks the processor again; false pins the
// baseline loop.
void ChooseTexelLoop(bool bBest) {
  iTexelLoopChoice = -1;
  if (!bBest) iTexelLoopChoice = 0;
}

int BuildTexture(const TexPoint2d* texPoints2d, const unsigned char* pImgData,
                 unsigned char* pBtfData, int iImgWidth, int iImgHeight,
                 const unsigned char* gaussData, const unsigned char* lowImgData, float* pfRawData,
                 std::size_t* pnOutside, std::size_t* pnSaturated) {
  static const int arOutputs[5] = {0, kBytes, kBytes, kFloats, kBytes | kFloats};
  const int iMode = runSettings.iOutputMode;
  TexelCounts counts = {0, 0};
  // The range check also guards the index into arOutputs. Any other mode writes no texels, reports
  // zero counts and still returns 0.
  if (iMode >= 1 && iMode <= 4) {
    const std::size_t nSize = static_cast<std::size_t>(runSettings.iTextureSize);
    const TexelJob job = {texPoints2d,       pImgData,   pBtfData,         iImgWidth,
                          iImgHeight,        gaussData,  lowImgData,       pfRawData,
                          nSize * nSize,     iMode != 1, arOutputs[iMode], MakeDivisors(),
                          runSettings.dScale};
    counts = UseAvx2() ? RunTexelLoopAvx2(job) : RunTexelLoopBaseline(job);
  }
  if (pnOutside) *pnOutside = counts.nOutside;
  if (pnSaturated) *pnSaturated = counts.nSaturated;
  return 0;
}

int BuildTextureTexelByTexel(const TexPoint2d* texPoints2d, const unsigned char* pImgData,
                             unsigned char* pBtfData, int iImgWidth, int iImgHeight,
                             const unsigned char* gaussData, const unsigned char* lowImgData,
                             float* pfRawData, std::size_t* pnOutside, std::size_t* pnSaturated) {
  const int iMode = runSettings.iOutputMode;
  const bool bBytes = iMode == 1 || iMode == 2 || iMode == 4;
  const bool bFloats = iMode == 3 || iMode == 4;
  std::size_t nOutside = 0, nSaturated = 0;
  const std::size_t nSize = static_cast<std::size_t>(runSettings.iTextureSize);
  const std::size_t nTexels = iMode >= 1 && iMode <= 4 ? nSize * nSize : 0;
  for (std::size_t n = 0; n < nTexels; ++n) {
    const bool bInside = FallsInside(texPoints2d[n], iImgWidth, iImgHeight);
    double arI[3] = {0, 0, 0};
    if (bInside) {
      const float fRow = texPoints2d[n].y - kPixelOrigin;
      const float fColumn = texPoints2d[n].x - kPixelOrigin;
      SampleBilinear(pImgData, lowImgData, fRow, fColumn, iImgWidth, &arI[0], &arI[1], &arI[2]);
      if (runSettings.bNormalize &&
          SaturatedInBothExposures(pImgData, lowImgData, fRow, fColumn, iImgWidth)) {
        ++nSaturated;
      }
    } else {
      ++nOutside;
    }
    for (int k = 0; k < 3; ++k) {
      const std::size_t nOut = 3 * n + static_cast<std::size_t>(k);
      // Normalising follows the setting here, whereas BuildTexture passes iMode != 1, so comparing
      // the two needs settings where these agree.
      if (!runSettings.bNormalize) {
        pBtfData[nOut] = static_cast<unsigned char>(arI[k]);  // truncated
        continue;
      }
      const unsigned char* pbWhite = gaussData + 3 * n;
      // The brightest white channel decides for the whole texel, so a dim reference blackens all
      // three channels together.
      const bool bBlack =
          !bInside || MaxOf(pbWhite[0], MaxOf(pbWhite[1], pbWhite[2])) <= kDarkReferenceLevel;
      // A sample of 50, a white byte of 200 and dExpValSpec 2 give 50 / 100 = 0.5. A white channel
      // can still be 0 beside a bright one; a positive sample then gives infinity, which the float
      // output keeps and NormalisedByte caps.
      const double q = bBlack ? 0 : arI[k] / (pbWhite[k] / runSettings.dExpValSpec);
      const double qDefined = q != q ? 0 : q;  // 0 / 0: nothing was seen and nothing was lit
      if (bBytes) pBtfData[nOut] = NormalisedByte(qDefined * runSettings.dScale);
      if (bFloats) pfRawData[nOut] = static_cast<float>(qDefined);
    }
  }
  if (pnOutside) *pnOutside = nOutside;
  if (pnSaturated) *pnSaturated = nSaturated;
  return 0;
}
