#include "resample.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "run_settings.h"

namespace {

class ResampleTest : public testing::Test {
 protected:
  void SetUp() override { saved = runSettings; }
  void TearDown() override { runSettings = saved; }
  void Use(int iMode, int iN, double dHigh = 1, double dLow = 1, double dSpec = 1,
           double dScale = 1) {
    runSettings = {iMode, iN, dHigh, dLow, dSpec, dScale, iMode != 1};
  }
  RunSettings saved;
};

// A width x height image whose channel k of pixel (r, c) is Value(r, c, k).
template <typename F>
std::vector<unsigned char> MakePixels(int iWidth, int iHeight, F Value) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(iWidth) * iHeight * 3);
  for (int r = 0; r < iHeight; ++r) {
    for (int c = 0; c < iWidth; ++c) {
      for (int k = 0; k < 3; ++k) {
        pixels[(static_cast<std::size_t>(r) * iWidth + c) * 3 + k] =
            static_cast<unsigned char>(Value(r, c, k));
      }
    }
  }
  return pixels;
}

// 1-based position of a 0-based (row, column).
TexPoint2d At(float fRow, float fColumn) { return {fColumn + 1, fRow + 1}; }

TEST_F(ResampleTest, InterpolatesRoundTheCellAndTruncatesInModeOne) {
  Use(1, 1);
  // Pixels (0,0) = 0, (0,1) = 100, (1,1) = 200, (1,0) = 40 in channel 0.
  const int arValues[2][2] = {{0, 100}, {40, 200}};
  const std::vector<unsigned char> image =
      MakePixels(2, 2, [&](int r, int c, int k) { return k == 0 ? arValues[r][c] : 7; });
  const TexPoint2d points[1] = {At(0.5f, 0.25f)};
  unsigned char pbOut[3];
  BuildTexture(points, image.data(), pbOut, 2, 2, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(52, pbOut[0]);  // 0.375 * 0 + 0.125 * 100 + 0.125 * 200 + 0.375 * 40 = 52.5
  EXPECT_EQ(7, pbOut[1]);
}

TEST_F(ResampleTest, WholePositionsCopyAPixelUpToTheLastRowAndColumn) {
  Use(1, 2);
  const std::vector<unsigned char> image =
      MakePixels(5, 4, [](int r, int c, int k) { return 50 * r + 10 * c + k; });
  const TexPoint2d points[4] = {At(2, 3), At(3, 4), At(0, 0), At(3, 0)};
  unsigned char pbOut[12];
  std::size_t nOutside = 99;
  BuildTexture(points, image.data(), pbOut, 5, 4, nullptr, nullptr, nullptr, &nOutside);
  EXPECT_EQ(0u, nOutside);
  EXPECT_THAT(pbOut, testing::ElementsAre(130, 131, 132, 190, 191, 192, 0, 1, 2, 150, 151, 152));
}

TEST_F(ResampleTest, MergesEachCornerBeforeInterpolating) {
  // High exposures are divided by 2, low ones by 0.25; the reference is 1 after dividing by 4.
  Use(3, 1, 2, 0.25, 4);
  const std::vector<unsigned char> high = MakePixels(2, 1, [](int, int c, int k) {
    return c == 0 ? 239 : (k == 0 ? 240 : 10);  // (239,239,239) and (240,10,10)
  });
  const std::vector<unsigned char> low = MakePixels(2, 1, [](int, int, int k) { return 20 + k; });
  const unsigned char pbWhite[3] = {4, 4, 4};
  const TexPoint2d points[1] = {At(0, 0.5f)};
  float pfOut[3];
  // Mode 3 fills no bytes: the 8-bit buffer is absent.
  BuildTexture(points, high.data(), nullptr, 2, 1, pbWhite, low.data(), pfOut, nullptr);
  // Left corner 239 / 2 = 119.5, right corner (20 + k) / 0.25.
  EXPECT_FLOAT_EQ(0.5 * 119.5 + 0.5 * 80, pfOut[0]);
  EXPECT_FLOAT_EQ(0.5 * 119.5 + 0.5 * 84, pfOut[1]);
  EXPECT_FLOAT_EQ(0.5 * 119.5 + 0.5 * 88, pfOut[2]);
}

TEST_F(ResampleTest, NormalisesByTheReferenceWithItsDarkAndUndefinedCases) {
  struct Case {
    const char* strName;
    unsigned char arPixel[3];
    unsigned char arRef[3];
    float arFloat[3];
    unsigned char arByte[3];
  };
  const float kInf = std::numeric_limits<float>::infinity();
  // dScale 100: a ratio of 2.495 is 249.5 and rounds up; 2.4949 is 249.49 and stays.
  const Case kCases[] = {
      {"DarkReference", {100, 100, 100}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
      {"OneBrightChannelIsNotDark", {100, 100, 0}, {2, 0, 0}, {50, kInf, 0}, {250, 250, 0}},
      {"Ratios", {200, 50, 30}, {200, 100, 10}, {1, 0.5f, 3}, {100, 50, 250}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    Use(4, 1, 1, 1, 1, 100);
    const std::vector<unsigned char> image =
        MakePixels(1, 1, [&](int, int, int k) { return c.arPixel[k]; });
    const TexPoint2d points[1] = {At(0, 0)};
    unsigned char pbOut[3];
    float pfOut[3];
    BuildTexture(points, image.data(), pbOut, 1, 1, c.arRef, image.data(), pfOut, nullptr);
    EXPECT_THAT(pfOut, testing::ElementsAreArray(c.arFloat));
    EXPECT_THAT(pbOut, testing::ElementsAreArray(c.arByte));
  }
}

TEST_F(ResampleTest, StoresBytesRoundedHalfUpAndCapped) {
  struct Case {
    double dValue;
    int iByte;
  };
  const Case kCases[] = {
      {249.5, 250},      {249.49, 249}, {300, 250}, {0.5, 1},
      {0.49, 0},         {-3, 0},       {0, 0},     {std::numeric_limits<double>::infinity(), 250},
      {std::nan(""), 0}, {1e300, 250}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dValue);
    EXPECT_EQ(c.iByte, NormalisedByte(c.dValue));
  }
  EXPECT_EQ(250, RoundHalfUp(249.5));
  EXPECT_EQ(249.49, RoundHalfUp(249.49));
}

// The loops round without taking the fraction apart; a flat patch over its own reference is 1,
// so the scale alone lands the byte's value at each half and a few steps either side of it.
TEST_F(ResampleTest, EveryLoopRoundsHalvesUpAsTheSingleTexelSteps) {
  const std::vector<unsigned char> image(3, 2), white(4 * 3, 2);
  const std::vector<TexPoint2d> points(4, At(0, 0));
  for (bool bBest : {false, true}) {
    for (int iHalf = -1; iHalf <= kByteCap; ++iHalf) {
      double dScale = iHalf + 0.5;
      for (int iStep = 0; iStep < 3; ++iStep) dScale = std::nextafter(dScale, 0.0);
      for (int iStep = -3; iStep <= 3; ++iStep, dScale = std::nextafter(dScale, 1e9)) {
        SCOPED_TRACE(testing::Message() << (bBest ? "best" : "baseline") << " loop, " << iStep
                                        << " steps from " << iHalf << ".5");
        Use(2, 2, 1, 1, 1, dScale);
        ChooseTexelLoop(bBest);
        unsigned char pbOut[4 * 3] = {};
        BuildTexture(points.data(), image.data(), pbOut, 1, 1, white.data(), image.data(), nullptr,
                     nullptr);
        ChooseTexelLoop(true);
        EXPECT_THAT(pbOut, testing::Each(NormalisedByte(dScale)));
      }
    }
  }
}

TEST_F(ResampleTest, TexelsOutsideTheImageAreBlackInEveryOutput) {
  Use(4, 2, 1, 1, 1, 1);
  const std::vector<unsigned char> image = MakePixels(3, 3, [](int, int, int) { return 100; });
  const std::vector<unsigned char> white(12, 100);
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const TexPoint2d points[4] = {At(1, 1), At(2.0001f, 0), At(0, -0.5f), {kNan, kNan}};
  unsigned char pbOut[12];
  float pfOut[12];
  std::size_t nOutside = 0;
  BuildTexture(points, image.data(), pbOut, 3, 3, white.data(), image.data(), pfOut, &nOutside);
  EXPECT_EQ(3u, nOutside);
  EXPECT_THAT(pbOut, testing::ElementsAre(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(pfOut, testing::ElementsAre(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

// FallsInside names exactly the texels that BuildTexture leaves black, whichever texel loop runs:
// positions on and just beyond every edge, and ones no camera gives.
TEST_F(ResampleTest, FallsInsideIsWhatEveryTexelLoopSamples) {
  constexpr int kWidth = 5, kHeight = 4, kN = 16;
  Use(1, kN);
  const std::vector<unsigned char> image =
      MakePixels(kWidth, kHeight, [](int, int, int) { return 100; });
  const float kEdges[] = {0.9999f,
                          1,
                          1.0001f,
                          2.5f,
                          3.9999f,
                          4,
                          4.0001f,
                          5,
                          5.0001f,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -1e30f};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kEdges / sizeof kEdges[0] - 1);
  std::vector<TexPoint2d> points(kN * kN);
  for (TexPoint2d& point : points) point = {kEdges[pick(random)], kEdges[pick(random)]};
  for (const bool bBest : {false, true}) {
    SCOPED_TRACE(bBest ? "best loop" : "baseline loop");
    ChooseTexelLoop(bBest);
    std::vector<unsigned char> texture(kN * kN * 3);
    std::size_t nOutside = 0;
    BuildTexture(points.data(), image.data(), texture.data(), kWidth, kHeight, nullptr, nullptr,
                 nullptr, &nOutside);
    std::size_t nNotInside = 0;
    for (std::size_t n = 0; n < points.size(); ++n) {
      const bool bInside = FallsInside(points[n], kWidth, kHeight);
      nNotInside += !bInside;
      EXPECT_EQ(bInside ? 100 : 0, texture[3 * n]) << points[n].x << ", " << points[n].y;
    }
    EXPECT_EQ(nNotInside, nOutside);
  }
  ChooseTexelLoop(true);
}

// A texel counts as saturated in both exposures when one of the corner pixels it is sampled
// from has a channel of 240 or more in the high exposure and one (any) in the low one too. Each
// case is a 2 x 2 photograph, all (100, 100, 100) high and (50, 50, 50) low but for one pixel,
// and a texture of 64 texels at one position, enough for the vector loop's groups.
TEST_F(ResampleTest, CountsTexelsSaturatedInBothExposures) {
  struct Case {
    const char* strName;
    int iMode;
    int iPixel;  // row * 2 + column of the pixel that differs
    unsigned char arHigh[3], arLow[3];
    float fRow, fColumn;
    bool bCounted;
  };
  const Case kCases[] = {
      {"BothAtACorner", 2, 1, {250, 10, 10}, {240, 0, 0}, 0.5f, 0.5f, true},
      {"OnlyTheHigh", 3, 1, {250, 250, 250}, {239, 239, 239}, 0.5f, 0.5f, false},
      {"OnlyTheLow", 4, 1, {239, 239, 239}, {255, 255, 255}, 0.5f, 0.5f, false},
      {"DifferentChannels", 4, 3, {10, 245, 10}, {10, 10, 241}, 0.25f, 0.75f, true},
      {"NotACornerOnAWholePosition", 2, 3, {255, 255, 255}, {255, 255, 255}, 0, 0.5f, false},
      {"TheOnlyCornerOnAWholePosition", 2, 3, {255, 255, 255}, {255, 255, 255}, 1, 1, true},
      {"OutsideIsOnlyOutside", 2, 0, {255, 255, 255}, {255, 255, 255}, -0.5f, 0, false},
      {"ModeOneMergesNothing", 1, 1, {255, 255, 255}, {255, 255, 255}, 0.5f, 0.5f, false},
  };
  const int kN = 8;
  for (const Case& c : kCases) {
    std::vector<unsigned char> high(12, 100), low(12, 50);
    std::memcpy(&high[3 * c.iPixel], c.arHigh, 3);
    std::memcpy(&low[3 * c.iPixel], c.arLow, 3);
    const std::vector<TexPoint2d> points(kN * kN, At(c.fRow, c.fColumn));
    const std::vector<unsigned char> white(kN * kN * 3, 100);
    for (bool bBest : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.strName << ", " << (bBest ? "best" : "baseline"));
      Use(c.iMode, kN);
      ChooseTexelLoop(bBest);
      std::vector<unsigned char> bytes(white.size());
      std::vector<float> floats(white.size());
      std::size_t nOutside = 0, nSaturated = 99;
      BuildTexture(points.data(), high.data(), bytes.data(), 2, 2, white.data(), low.data(),
                   floats.data(), &nOutside, &nSaturated);
      ChooseTexelLoop(true);
      EXPECT_EQ(c.bCounted ? 64u : 0u, nSaturated);
      EXPECT_EQ(c.fRow < 0 ? 64u : 0u, nOutside);
    }
    if (c.iMode != 1 && c.fRow >= 0) {
      EXPECT_EQ(c.bCounted, SaturatedInBothExposures(high.data(), low.data(), c.fRow, c.fColumn, 2))
          << c.strName;
    }
  }
}

// A photograph that is one colour everywhere rectifies to exactly that colour, however the
// camera looks at the sample: the float weights do not sum to 1, which must not show.
TEST_F(ResampleTest, FlatPhotographsRectifyToTheirValueFromObliqueCameras) {
  struct Camera {
    float arfCentre[3];
    float arfProj[9];
  };
  const Camera kCameras[] = {{{0.2f, -0.1f, 2}, {60, 5, -32, 4, 50, -24, 0.3f, 0.2f, -1}},
                             {{0.2f, -0.1f, 2}, {60, 5, -32, 4, 50, -24, 0.8f, -0.5f, -1}}};
  struct Flat {
    unsigned char bHigh, bLow;  // 250 is clipped, so its low exposure counts
  };
  const Flat kFlats[] = {{150, 37}, {250, 60}, {1, 0}};
  struct Divisors {
    double dHigh, dLow, dSpec, dScale;
  };
  const Divisors kDivisors[] = {{1, 1, 1, 1}, {2, 0.5, 1, 200}, {3.7, 0.3, 1.3, 97.5}};
  const int iWidth = 80, iHeight = 72, iN = 24;
  std::vector<TexPoint3d> surface(iN * iN);
  for (int n = 0; n < iN * iN; ++n) {
    const float fI = static_cast<float>(n / iN), fJ = static_cast<float>(n % iN);
    surface[n] = {(fJ + 0.5f) / iN - 0.5f, 0.5f - (fI + 0.5f) / iN, 0};
  }
  const std::vector<unsigned char> white(iN * iN * 3, 200);
  std::vector<TexPoint2d> points(iN * iN);
  for (const Camera& camera : kCameras) {
    ProjectTexPoints(surface.data(), camera.arfCentre, camera.arfProj, iN, points.data());
    for (const Flat& flat : kFlats) {
      const std::vector<unsigned char> high(iWidth * iHeight * 3, flat.bHigh);
      const std::vector<unsigned char> low(high.size(), flat.bLow);
      for (const Divisors& d : kDivisors) {
        for (bool bBest : {false, true}) {
          for (int iMode = 1; iMode <= 4; ++iMode) {
            SCOPED_TRACE(testing::Message()
                         << "tilt " << camera.arfProj[6] << ", flat " << flat.bHigh << ", divisors "
                         << d.dHigh << ", " << (bBest ? "best" : "baseline") << ", mode " << iMode);
            Use(iMode, iN, d.dHigh, d.dLow, d.dSpec, d.dScale);
            ChooseTexelLoop(bBest);
            std::vector<unsigned char> bytes(white.size());
            std::vector<float> floats(white.size());
            std::size_t nOutside = 0;
            BuildTexture(points.data(), high.data(), bytes.data(), iWidth, iHeight, white.data(),
                         low.data(), floats.data(), &nOutside);
            ChooseTexelLoop(true);
            ASSERT_EQ(0u, nOutside);
            const double dMerged =
                flat.bHigh >= kSaturationLevel ? flat.bLow / d.dLow : flat.bHigh / d.dHigh;
            const double q = dMerged / (200 / d.dSpec);
            std::size_t nWrong = 0;
            for (std::size_t n = 0; n < white.size(); ++n) {
              if (iMode == 1) nWrong += bytes[n] != flat.bHigh;
              if (iMode == 2 || iMode == 4) nWrong += bytes[n] != NormalisedByte(q * d.dScale);
              if (iMode >= 3) nWrong += floats[n] != static_cast<float>(q);
            }
            EXPECT_EQ(0u, nWrong);
          }
        }
      }
    }
  }
}

// The texel loops against the single-texel steps composed one by one (BuildTextureTexelByTexel),
// on random pixels and positions, in every mode, over the ways the loop can go: divisors that are
// powers of two, whose reciprocal gives the same quotients and whose does not, zero and negative
// ones; a texture of several chunks, one that ends inside a vector and one whose last chunk is a
// single texel; cells at the last pixel of a tiny image; texels scattered over the image and texels
// that follow its rows, as a camera sees the sample, in part where nothing is clipped; and both
// the baseline and the best instruction set. The texels saturated in both exposures are counted
// alike too.
TEST_F(ResampleTest, EqualsTheSingleTexelStepsForEveryDivisorSizeAndLoop) {
  struct Settings {
    const char* strName;
    double dHigh, dLow, dSpec, dScale;
  };
  const Settings kSettings[] = {{"PowersOfTwo", 2, 0.5, 1, 200},
                                {"LargePowersOfTwo", 1.0 / 1024, 64, 0.1, 0.5},
                                {"Decimal", 10, 0.1, 5, 200},
                                {"Inexact", 3.7, 0.3, 1.3, 97.5},
                                {"Zero", 0, 0, 0, 1},
                                {"Negative", -2, 0.5, -1, 50},
                                // A power-of-two high exposure with a low exposure or reference
                                // that the loops for powers of two must leave to the others.
                                {"NegativeLow", 2, -0.5, 1, 200},
                                {"NegativeReference", 2, 0.5, -1, 50}};
  struct Size {
    int iWidth, iHeight, iN;
    bool bScattered;
    float fRoll;  // of the grid that follows the rows, about the image's centre
  };
  // 129 * 129 texels leave one for the last chunk.
  const Size kSizes[] = {{37, 23, 17, true, 0},
                         {2, 1, 7, true, 0},
                         {1, 1, 3, true, 0},
                         {61, 47, 129, false, 0},
                         {83, 71, 67, false, 0.2f}};
  std::mt19937 random(777);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const Size& size : kSizes) {
    const std::size_t nPixels = static_cast<std::size_t>(size.iWidth) * size.iHeight * 3;
    const std::size_t nTexels = static_cast<std::size_t>(size.iN) * size.iN;
    std::vector<unsigned char> high(nPixels), low(nPixels), white(nTexels * 3);
    // Clipped pixels only in the lower half of the image.
    for (std::size_t n = 0; n < nPixels; ++n) {
      const bool bMayClip = n >= nPixels / 2 && byte(random) < 80;
      high[n] = static_cast<unsigned char>(bMayClip ? 240 + byte(random) % 16 : byte(random) % 240);
    }
    for (auto& b : low) b = static_cast<unsigned char>(byte(random));
    for (auto& b : white)
      b = static_cast<unsigned char>(byte(random) < 30 ? byte(random) % 3 : byte(random));
    const float fLastRow = static_cast<float>(size.iHeight - 1);
    const float fLastColumn = static_cast<float>(size.iWidth - 1);
    std::uniform_real_distribution<float> row(0, fLastRow), column(0, fLastColumn);
    std::vector<TexPoint2d> points(nTexels);
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    for (std::size_t n = 0; n < nTexels; ++n) {
      if (!size.bScattered) {
        const float fI = static_cast<float>(n / size.iN), fJ = static_cast<float>(n % size.iN);
        const float fLast = static_cast<float>(size.iN - 1);
        float fRow = fI / fLast * fLastRow + jitter(random);
        float fColumn = fJ / fLast * fLastColumn + jitter(random);
        if (size.fRoll != 0) {
          // A rolled camera: texture rows that cross the image's rows (held to its edges below).
          const float fDy = fRow - fLastRow / 2, fDx = fColumn - fLastColumn / 2;
          fRow = fLastRow / 2 + fDx * std::sin(size.fRoll) + fDy * std::cos(size.fRoll);
          fColumn = fLastColumn / 2 + fDx * std::cos(size.fRoll) - fDy * std::sin(size.fRoll);
        }
        // Some on a whole row or column, where both neighbours are the same pixel.
        if (n % 7 == 0) fColumn = std::round(fColumn);
        if (n % 11 == 0) fRow = std::round(fRow);
        points[n] = n % 97 == 0 ? At(fLastRow, fLastColumn)
                                : At(std::fmin(std::fmax(fRow, 0.f), fLastRow),
                                     std::fmin(std::fmax(fColumn, 0.f), fLastColumn));
        continue;
      }
      switch (n % 5) {
        case 0:
          points[n] = At(fLastRow, fLastColumn);  // the very last pixel
          break;
        case 1:
          // On a whole row, and every other one on a whole pixel.
          points[n] =
              At(std::floor(row(random)), n % 2 ? column(random) : std::floor(column(random)));
          break;
        case 2:
          points[n] = At(row(random), fLastColumn + (n % 2 ? 0.5f : 0));  // some outside
          break;
        default:
          points[n] = At(row(random), column(random));
      }
    }
    for (const Settings& settings : kSettings) {
      for (bool bBest : {false, true}) {
        for (int iMode = 1; iMode <= 4; ++iMode) {
          SCOPED_TRACE(testing::Message()
                       << settings.strName << ", " << size.iWidth << " x " << size.iHeight
                       << " image, N " << size.iN << ", " << (bBest ? "best" : "baseline")
                       << " loop, mode " << iMode);
          Use(iMode, size.iN, settings.dHigh, settings.dLow, settings.dSpec, settings.dScale);
          ChooseTexelLoop(bBest);
          std::vector<unsigned char> bytes(white.size());
          std::vector<float> floats(white.size());
          std::size_t nOutside = 0, nSaturated = 0;
          BuildTexture(points.data(), high.data(), bytes.data(), size.iWidth, size.iHeight,
                       white.data(), low.data(), floats.data(), &nOutside, &nSaturated);
          ChooseTexelLoop(true);
          std::vector<unsigned char> expectBytes(white.size());
          std::vector<float> expectFloats(white.size());
          std::size_t nExpectOutside = 0, nExpectSaturated = 0;
          BuildTextureTexelByTexel(points.data(), high.data(), expectBytes.data(), size.iWidth,
                                   size.iHeight, white.data(), low.data(), expectFloats.data(),
                                   &nExpectOutside, &nExpectSaturated);
          if (iMode != 3) {
            EXPECT_EQ(expectBytes, bytes);
          }
          // Compared as bits: NaN would differ from itself, and -0 equal 0.
          if (iMode >= 3) {
            EXPECT_EQ(
                0, std::memcmp(expectFloats.data(), floats.data(), floats.size() * sizeof(float)));
          }
          EXPECT_EQ(nExpectOutside, nOutside);
          EXPECT_EQ(nExpectSaturated, nSaturated);
        }
      }
    }
  }
}

}  // namespace
