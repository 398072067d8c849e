// Built with -mavx2 on x86-64 (see CMakeLists.txt); elsewhere only reports that it is not.
#include "projection.h"

#if defined(__AVX2__)
#define PROJECTION_ENTRY ProjectPointsAvx2
#include "projection_body.h"

bool ProjectionAvx2Runs() { return __builtin_cpu_supports("avx2"); }
#else
void ProjectPointsAvx2(const TexPoint3d* texPoints3d, const float arfCameraCentre[3],
                       const float arfCameraProj[9], std::size_t nPoints, TexPoint2d* texPoints2d) {
  ProjectPointsBaseline(texPoints3d, arfCameraCentre, arfCameraProj, nPoints, texPoints2d);
}

bool ProjectionAvx2Runs() { return false; }
#endif
