// The projection's loop, included once per instruction set; PROJECTION_ENTRY names the function.
// No include guard: each build of the loop includes it once.
#include "projection.h"

void PROJECTION_ENTRY(const TexPoint3d* texPoints3d, const float arfCameraCentre[3],
                      const float arfCameraProj[9], std::size_t nPoints, TexPoint2d* texPoints2d) {
  double arM[9];
  for (int k = 0; k < 9; ++k) arM[k] = arfCameraProj[k];
  for (std::size_t n = 0; n < nPoints; ++n) {
    // Translate to the camera centre first, then apply the matrix.
    const double dx = static_cast<double>(texPoints3d[n].x) - arfCameraCentre[0];
    const double dy = static_cast<double>(texPoints3d[n].y) - arfCameraCentre[1];
    const double dz = static_cast<double>(texPoints3d[n].z) - arfCameraCentre[2];
    float arfTexPoint2d[3];
    for (int k = 0; k < 3; ++k) {
      arfTexPoint2d[k] =
          static_cast<float>(arM[3 * k] * dx + arM[3 * k + 1] * dy + arM[3 * k + 2] * dz);
    }
    // h2 = 0 gives an infinite or NaN position, which the sampler treats as outside.
    texPoints2d[n].x = arfTexPoint2d[0] / arfTexPoint2d[2];
    texPoints2d[n].y = arfTexPoint2d[1] / arfTexPoint2d[2];
  }
}
