// BuildTexture's texel loop, compiled once for the baseline instruction set and, on x86-64,
// once more for AVX2. Both builds give the same bits.
#pragma once

#include <cstddef>

#include "tex_geometry.h"

// What the exposures and the reference scale do to a byte. A byte divided by the value is what
// the single-texel steps compute; when multiplying by the reciprocal gives the same double for
// every byte (as for powers of two), bExact is set and the cheaper product is used.
struct Divisors {
  double arExposure[2];  // high, low
  double dSpec;
  double arReciprocal[2];
  double dSpecReciprocal;
  bool bExact;
};

enum TexelOutputs { kBytes = 1, kFloats = 2 };

// One pair's texture, with the run settings it is built under.
struct TexelJob {
  const TexPoint2d* texPoints2d;
  const unsigned char* pImgData;
  unsigned char* pBtfData;
  int iImgWidth;
  int iImgHeight;
  const unsigned char* gaussData;
  const unsigned char* lowImgData;
  float* pfRawData;
  std::size_t nTexels;
  bool bNormalize;
  int iOutputs;  // TexelOutputs
  Divisors divisors;
  double dScale;
};

// What a loop counts besides filling the outputs.
struct TexelCounts {
  std::size_t nOutside;    // texels that fall outside the image
  std::size_t nSaturated;  // texels with a corner saturated in both exposures (when normalising)
};

// Each fills the enabled outputs and counts.
TexelCounts RunTexelLoopBaseline(const TexelJob& job);
// Only on processors with AVX2; declared where it is built.
TexelCounts RunTexelLoopAvx2(const TexelJob& job);
bool TexelLoopAvx2Built();
