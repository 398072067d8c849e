// ProjectTexPoints' loop, compiled once for the baseline instruction set and, on x86-64, once
// more for AVX2, where the compiler spreads it over four points at a time. Both make the same
// operations in the same order, with no fused products, so they give the same bits.
#pragma once

#include <cstddef>

#include "tex_geometry.h"

void ProjectPointsBaseline(const TexPoint3d* texPoints3d, const float arfCameraCentre[3],
                           const float arfCameraProj[9], std::size_t nPoints,
                           TexPoint2d* texPoints2d);
// Only where ProjectionAvx2Runs(); declared where it is built.
void ProjectPointsAvx2(const TexPoint3d* texPoints3d, const float arfCameraCentre[3],
                       const float arfCameraProj[9], std::size_t nPoints, TexPoint2d* texPoints2d);
// Whether the AVX2 build is there and this processor has AVX2.
bool ProjectionAvx2Runs();
