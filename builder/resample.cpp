#include "resample.h"

#include <cmath>
#include <cstddef>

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

// Byte values divided by the exposures and the reference scale, computed once per pair
// exactly as the per-pixel division would.
struct DivisionTables {
  double arHigh[256];
  double arLow[256];
  double arSpec[256];
};

void FillDivisionTables(DivisionTables* pTables) {
  for (int v = 0; v < 256; ++v) {
    pTables->arHigh[v] = v / runSettings.dExpValHigh;
    pTables->arLow[v] = v / runSettings.dExpValLow;
    pTables->arSpec[v] = v / runSettings.dExpValSpec;
  }
}

enum Outputs { kBytes = 1, kFloats = 2 };

// One texel's sample, as SampleBilinear gives it, with the division taken from the tables.
// Whether corners are merged is a template parameter so the texel loop has no mode branch.
template <bool bMerge>
inline void Sample(const unsigned char* pImgData, const unsigned char* lowImgData,
                   std::size_t nRowStride, const DivisionTables& tables, float fRow, float fColumn,
                   double* arI) {
  const int r0 = static_cast<int>(fRow);
  const int c0 = static_cast<int>(fColumn);
  const float fa = fRow - static_cast<float>(r0);
  const float fb = fColumn - static_cast<float>(c0);
  // On a whole coordinate both neighbours are the same pixel, which also keeps the last row
  // and column inside the image.
  const std::size_t nDown = fa != 0 ? nRowStride : 0;
  const std::size_t nRight = fb != 0 ? 3 : 0;
  const std::size_t nBase =
      static_cast<std::size_t>(r0) * nRowStride + static_cast<std::size_t>(c0) * 3;
  const std::size_t arOffsets[4] = {nBase, nBase + nRight, nBase + nDown + nRight, nBase + nDown};
  double arCorners[4][3];
  for (int n = 0; n < 4; ++n) {
    const unsigned char* pbHigh = pImgData + arOffsets[n];
    if (bMerge) {
      const bool bSaturated = pbHigh[0] >= kSaturationLevel || pbHigh[1] >= kSaturationLevel ||
                              pbHigh[2] >= kSaturationLevel;
      const unsigned char* pbSource = bSaturated ? lowImgData + arOffsets[n] : pbHigh;
      const double* arTable = bSaturated ? tables.arLow : tables.arHigh;
      for (int k = 0; k < 3; ++k) arCorners[n][k] = arTable[pbSource[k]];
    } else {
      for (int k = 0; k < 3; ++k) arCorners[n][k] = pbHigh[k];
    }
  }
  // The weights are formed in single precision, like fa and fb.
  const double w1 = (1 - fa) * (1 - fb), w2 = (1 - fa) * fb, w3 = fa * fb, w4 = fa * (1 - fb);
  for (int k = 0; k < 3; ++k) {
    arI[k] =
        w1 * arCorners[0][k] + w2 * arCorners[1][k] + w3 * arCorners[2][k] + w4 * arCorners[3][k];
  }
}

template <bool bNormalize, int iOutputs>
std::size_t BuildTextureFor(const TexPoint2d* texPoints2d, const unsigned char* pImgData,
                            unsigned char* pBtfData, int iImgWidth, int iImgHeight,
                            const unsigned char* gaussData, const unsigned char* lowImgData,
                            float* pfRawData) {
  DivisionTables tables;
  if (bNormalize) FillDivisionTables(&tables);
  const std::size_t nTexels = static_cast<std::size_t>(runSettings.iTextureSize) *
                              static_cast<std::size_t>(runSettings.iTextureSize);
  const std::size_t nRowStride = static_cast<std::size_t>(iImgWidth) * 3;
  const float fLastColumn = static_cast<float>(iImgWidth - 1);
  const float fLastRow = static_cast<float>(iImgHeight - 1);
  const double dScale = runSettings.dScale;
  std::size_t nOutside = 0;
  for (std::size_t n = 0; n < nTexels; ++n) {
    const float fRow = texPoints2d[n].y - kPixelOrigin;
    const float fColumn = texPoints2d[n].x - kPixelOrigin;
    double arI[3] = {0, 0, 0};
    bool bBlack = false;
    // Written so that NaN positions fail the test too.
    if (fRow >= 0 && fRow <= fLastRow && fColumn >= 0 && fColumn <= fLastColumn) {
      Sample<bNormalize>(pImgData, lowImgData, nRowStride, tables, fRow, fColumn, arI);
    } else {
      ++nOutside;
      bBlack = true;
    }
    if (!bNormalize) {
      for (int k = 0; k < 3; ++k) pBtfData[3 * n + k] = static_cast<unsigned char>(arI[k]);
      continue;
    }
    const unsigned char* pbRef = gaussData + 3 * n;
    if (bBlack || (pbRef[0] <= kDarkReferenceLevel && pbRef[1] <= kDarkReferenceLevel &&
                   pbRef[2] <= kDarkReferenceLevel)) {
      for (int k = 0; k < 3; ++k) {
        if (iOutputs & kBytes) pBtfData[3 * n + k] = 0;
        if (iOutputs & kFloats) pfRawData[3 * n + k] = 0;
      }
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      double q = arI[k] / tables.arSpec[pbRef[k]];
      if (q != q) q = 0;  // 0 / 0: nothing was seen and nothing was lit
      if (iOutputs & kFloats) pfRawData[3 * n + k] = static_cast<float>(q);
      if (iOutputs & kBytes) pBtfData[3 * n + k] = NormalisedByte(q * dScale);
    }
  }
  return nOutside;
}

}  // namespace

int BuildTexture(const TexPoint2d* texPoints2d, const unsigned char* pImgData,
                 unsigned char* pBtfData, int iImgWidth, int iImgHeight,
                 const unsigned char* gaussData, const unsigned char* lowImgData, float* pfRawData,
                 std::size_t* pnOutside) {
  std::size_t nOutside = 0;
  switch (runSettings.iOutputMode) {
    case 1:
      nOutside = BuildTextureFor<false, kBytes>(texPoints2d, pImgData, pBtfData, iImgWidth,
                                                iImgHeight, gaussData, lowImgData, pfRawData);
      break;
    case 2:
      nOutside = BuildTextureFor<true, kBytes>(texPoints2d, pImgData, pBtfData, iImgWidth,
                                               iImgHeight, gaussData, lowImgData, pfRawData);
      break;
    case 3:
      nOutside = BuildTextureFor<true, kFloats>(texPoints2d, pImgData, pBtfData, iImgWidth,
                                                iImgHeight, gaussData, lowImgData, pfRawData);
      break;
    case 4:
      nOutside = BuildTextureFor<true, kBytes | kFloats>(
          texPoints2d, pImgData, pBtfData, iImgWidth, iImgHeight, gaussData, lowImgData, pfRawData);
      break;
    default:
      break;
  }
  if (pnOutside) *pnOutside = nOutside;
  return 0;
}
