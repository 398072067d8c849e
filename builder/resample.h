// Resampling of one (light, camera) pair into an N x N texture, with exposure merging and
// normalisation by a reference image in modes 2-4.
#pragma once

#include <cstddef>

#include "tex_geometry.h"

constexpr int kSaturationLevel = 240;  // a high-exposure channel this bright is clipped
constexpr int kDarkReferenceLevel = 1;
constexpr double kRoundingThreshold = 0.5;
constexpr int kByteCap = 250;  // largest 8-bit value of a normalised texel
constexpr float kPixelOrigin = 1.0f;

// Fills pBtfData (modes 1, 2, 4; N * N * 3 bytes) and/or pfRawData (modes 3, 4; N * N * 3
// floats) under runSettings. pImgData and lowImgData are 8-bit RGB images of iImgWidth x
// iImgHeight pixels; gaussData is an 8-bit RGB N x N reference. lowImgData and gaussData are
// read only when normalising. Texels that project outside the image are black in every enabled
// output and counted in *pnOutside. When normalising, the texels inside the image that
// SaturatedInBothExposures are counted in *pnSaturated (0 in mode 1). Either pointer may be
// nullptr. Returns 0.
int BuildTexture(const TexPoint2d* texPoints2d, const unsigned char* pImgData,
                 unsigned char* pBtfData, int iImgWidth, int iImgHeight,
                 const unsigned char* gaussData, const unsigned char* lowImgData, float* pfRawData,
                 std::size_t* pnOutside, std::size_t* pnSaturated = nullptr);

// BuildTexture's definition: the same outputs and counts, composed texel by texel from the
// single-texel steps below. For the tests and the fuzz target that compare the texel loops with
// it bit for bit; Warpsmith never calls it.
int BuildTextureTexelByTexel(const TexPoint2d* texPoints2d, const unsigned char* pImgData,
                             unsigned char* pBtfData, int iImgWidth, int iImgHeight,
                             const unsigned char* gaussData, const unsigned char* lowImgData,
                             float* pfRawData, std::size_t* pnOutside,
                             std::size_t* pnSaturated = nullptr);

// BuildTexture's texel loop is compiled for the baseline instruction set and, on x86-64, for
// AVX2, which it uses when the processor has it; both give the same bits. false keeps it to the
// baseline one (for tests), true goes back to the best one.
void ChooseTexelLoop(bool bBest);

// The single-texel steps: the definition of each texel's value, which the tests compare the
// texel loops against bit for bit. BuildTexture does not call them; its loops compute the same
// operations many texels at a time. Row and column are 0-based and must lie inside the image.
void SampleBilinear(const unsigned char* pImgData, const unsigned char* lowImgData, float fRow,
                    float fColumn, int iImgWidth, double* pi0, double* pi1, double* pi2);
void MergeExposures(double* pHighPixel, const unsigned char* pbLowPixel);
// Whether a corner pixel SampleBilinear reads at (fRow, fColumn) is saturated (a channel of
// kSaturationLevel or more) in the high exposure and in the low one too: the merge has nothing
// unclipped to take, so the texel's value is clipped.
bool SaturatedInBothExposures(const unsigned char* pImgData, const unsigned char* lowImgData,
                              float fRow, float fColumn, int iImgWidth);
bool IsSaturated(double d0, double d1, double d2);
double MaxOf(double a, double b);
double RoundHalfUp(double v);

// True when BuildTexture samples position point (pixels counted from 1) in an image of iImgWidth
// x iImgHeight, false for the texels it leaves black (NaN and infinite positions included).
bool FallsInside(const TexPoint2d& point, int iImgWidth, int iImgHeight);

// The 8-bit value of a normalised channel: rounded half up, capped at 250; negative and
// undefined values give 0.
unsigned char NormalisedByte(double dValue);
