/*
 * Checks the scene's cameras, surface and noise as numbers, without rendering a photo. The camera
 * tests send positions through TracePixel or GridPoint and then through ProjectTexPoints, so the
 * scene is held to the projection that will read its camera files. The albedo tests sample the
 * surface over several time steps, and the noise test estimates mean and deviation from many
 * draws.
 */
#include "sample_scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tex_geometry.h"

namespace {

// Warpsmith's own projection of one surface point, through the camera as its file states it.
TexPoint2d ProjectLikeWarpsmith(const SceneCamera& camera, double dX, double dY) {
  // Narrowing to float loses some precision, which is what the 0.01 pixel tolerance of the round
  // trip allows for.
  const TexPoint3d point = {static_cast<float>(dX), static_cast<float>(dY), 0};
  TexPoint2d projected = {0, 0};
  ProjectTexPoints(&point, camera.arfCentre, camera.arfProj, 1, &projected);
  return projected;
}

TEST(SceneCamera, WarpsmithProjectsWhatAPixelSawBackOntoThatPixel) {
  constexpr int kWidth = 640, kHeight = 480, kCameras = 5;
  struct Case {
    double dX, dY;  // image position counted from 1
  };
  // Three corners, the principal point at (640 + 1) / 2 = 320.5 and (480 + 1) / 2 = 240.5, and one
  // position with no symmetry to hide a swapped axis.
  const Case kCases[] = {{1, 1}, {kWidth, kHeight}, {1, kHeight}, {320.5, 240.5}, {37.25, 401.75}};
  for (int c = 0; c < kCameras; ++c) {
    const SceneCamera camera = MakeCamera(c, kCameras, kWidth, kHeight);
    for (const Case& pixel : kCases) {
      SCOPED_TRACE(testing::Message() << "camera " << c << " at " << pixel.dX << ", " << pixel.dY);
      double dSurfX = 0, dSurfY = 0, dVignetting = 0;
      ASSERT_TRUE(TracePixel(camera, pixel.dX, pixel.dY, &dSurfX, &dSurfY, &dVignetting));
      const TexPoint2d projected = ProjectLikeWarpsmith(camera, dSurfX, dSurfY);
      // Float surface coordinates of about 30 mm: a few thousandths of a pixel.
      EXPECT_NEAR(pixel.dX, projected.x, 0.01);
      EXPECT_NEAR(pixel.dY, projected.y, 0.01);
      // The focal length is about 2049 pixels and a corner lies about 399 from the centre, so
      // cos^4 is about 0.93 there. The upper bound leaves room for rounding on the axis.
      EXPECT_GT(dVignetting, 0.7);
      EXPECT_LE(dVignetting, 1 + 1e-9);
    }
  }
}

TEST(SceneCamera, FrontalCameraSeesTheTextureUprightAndWhole) {
  constexpr int kWidth = 640, kHeight = 480, kN = 16;
  const SceneCamera camera = MakeCamera(0, 5, kWidth, kHeight);
  float arfTopLeft[3], arfTopRight[3], arfBottomLeft[3];
  GridPoint(0, 0, kN, arfTopLeft);
  GridPoint(0, kN - 1, kN, arfTopRight);
  GridPoint(kN - 1, 0, kN, arfBottomLeft);
  const TexPoint2d topLeft = ProjectLikeWarpsmith(camera, arfTopLeft[0], arfTopLeft[1]);
  const TexPoint2d topRight = ProjectLikeWarpsmith(camera, arfTopRight[0], arfTopRight[1]);
  const TexPoint2d bottomLeft = ProjectLikeWarpsmith(camera, arfBottomLeft[0], arfBottomLeft[1]);
  // Texture rows go down the photo and columns across it, as in the photo itself.
  EXPECT_GT(topLeft.x, 1);
  EXPECT_GT(topLeft.y, 1);
  // Outer texel centres are 46.875 mm apart, at about 9.3 pixels per mm: some 437 pixels, well
  // over both this bound of 213 and the 240 used for the rows.
  EXPECT_GT(topRight.x, topLeft.x + kWidth / 3);
  EXPECT_NEAR(topRight.y, topLeft.y, 0.5);
  EXPECT_GT(bottomLeft.y, topLeft.y + kHeight / 2);
  EXPECT_LT(bottomLeft.y, kHeight);
  EXPECT_NEAR(bottomLeft.x, topLeft.x, 0.5);
}

// The mean albedo over the grid, one channel.
double MeanAlbedo(int iStep, int iChannel) {
  // Samples lie 50 / 64 = 0.78 mm apart, about three to a thread, so the mean takes in both warp
  // and weft.
  constexpr int kN = 64;
  double dSum = 0;
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      float arfPoint[3];
      GridPoint(i, j, kN, arfPoint);
      double arAlbedo[3];
      SampleAlbedo(arfPoint[0], arfPoint[1], iStep, arAlbedo);
      dSum += arAlbedo[iChannel];
    }
  }
  return dSum / (kN * kN);
}

TEST(SampleAlbedo, StainSpreadsFromStepToStepAndLeavesTheRestAlone) {
  for (int t = 1; t < 4; ++t) {
    SCOPED_TRACE(testing::Message() << "step " << t);
    EXPECT_LT(MeanAlbedo(t, 2), MeanAlbedo(t - 1, 2) - 0.005);  // blue goes first
    double arFar[3], arFarBefore[3];
    // This point is about 39 mm from the stain's centre. At step 3 the ragged edge stays within 19
    // * 1.19 = 22.6 mm and the rim's tail is too small to change a double.
    SampleAlbedo(-20, 20, t, arFar);
    SampleAlbedo(-20, 20, t - 1, arFarBefore);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(arFarBefore[k], arFar[k]);
  }
}

TEST(SampleAlbedo, StaysBelowTheWhiteTargetAndAboveBlack) {
  double dMin = 1, dMax = 0;
  for (int t = 0; t < 4; ++t) {
    // The range is the full panel, beyond the grid, since photos show the sample out to there. The
    // 0.37 step does not divide the 2.5 mm pitch, so samples fall at varying places across the
    // threads.
    for (double dX = -kPanelHalf; dX <= kPanelHalf; dX += 0.1) {
      for (double dY = -kPanelHalf; dY <= kPanelHalf; dY += 0.37) {
        double arAlbedo[3];
        SampleAlbedo(dX, dY, t, arAlbedo);
        for (const double d : arAlbedo) {
          dMin = std::fmin(dMin, d);
          dMax = std::fmax(dMax, d);
        }
      }
    }
  }
  EXPECT_GT(dMin, 0.02);
  EXPECT_LT(dMax, kWhiteAlbedo);
}

TEST(SensorNoise, IsRepeatableWithUnitDeviationAndDiffersBySeed) {
  constexpr int kSamples = 200000;
  double dSum = 0, dSumSquares = 0;
  int iSameAcrossSeeds = 0;
  for (int n = 0; n < kSamples; ++n) {
    const double d = SensorNoise(7, 3, static_cast<std::uint64_t>(n));
    ASSERT_EQ(d, SensorNoise(7, 3, static_cast<std::uint64_t>(n)));
    // Sums of 16-bit values can coincide by chance, so a few matches are allowed, fewer than 2000
    // here.
    iSameAcrossSeeds += d == SensorNoise(8, 3, static_cast<std::uint64_t>(n));
    dSum += d;
    dSumSquares += d * d;
  }
  const double dMean = dSum / kSamples;
  // The mean of 200000 unit draws has a standard error of about 0.0022, so 0.01 is over four of
  // them.
  EXPECT_NEAR(0, dMean, 0.01);
  EXPECT_NEAR(1, std::sqrt(dSumSquares / kSamples - dMean * dMean), 0.01);
  EXPECT_LT(iSameAcrossSeeds, kSamples / 100);
}

}  // namespace
