#include "tex_geometry.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "c_handles.h"
#include "projection.h"
#include "test_util.h"

namespace {

class TexGeometryTest : public TempDirTest {
 protected:
  // ScanFloats against fscanf's "%f" over the whole of the file, bit for bit, so that NaN and -0
  // count too; fscanf must read more than nAtLeast numbers, so the file is what the test means.
  // With bNotNumberAfter, something that is not a number ends them.
  void ExpectTheFloatsOfScanf(const std::string& strFileName, std::size_t nAtLeast,
                              bool bNotNumberAfter = false) {
    std::vector<float> expected;
    FilePtr pScan(std::fopen(strFileName.c_str(), "r"));
    float fValue = 0;
    while (std::fscanf(pScan.get(), "%f", &fValue) == 1) expected.push_back(fValue);
    ASSERT_GT(expected.size(), nAtLeast);

    FilePtr pFile(std::fopen(strFileName.c_str(), "rb"));
    std::vector<float> got(expected.size() + 1);
    bool bNotNumber = true;
    ASSERT_EQ(expected.size(), ScanFloats(pFile.get(), got.data(), got.size(), &bNotNumber));
    EXPECT_EQ(bNotNumberAfter, bNotNumber);
    for (std::size_t n = 0; n < expected.size(); ++n) {
      ASSERT_EQ(0, std::memcmp(&expected[n], &got[n], sizeof(float)))
          << "number " << n << ": " << expected[n] << " vs " << got[n];
    }
  }
};

TEST_F(TexGeometryTest, ReadsTheGridRowByRow) {
  // CRLF line ends and uneven white space, also at the end, are only white space.
  WriteAll(PathOf("texturePoints3d.txt"), "1 2 3\r\n4 5 6\r\n  7\t8 9\n10 11 12\r\n \t\n\n");
  std::vector<TexPoint3d> points(4);
  std::string strError;
  ASSERT_EQ(0, ReadTexPoints3d(strDir, 2, points.data(), &strError)) << strError;
  EXPECT_EQ(1, points[0].x);
  EXPECT_EQ(6, points[1].z);   // [0][1]
  EXPECT_EQ(7, points[2].x);   // [1][0]
  EXPECT_EQ(12, points[3].z);  // [1][1]
}

TEST_F(TexGeometryTest, NamesTheFileAndTheRecordOfABadGrid) {
  struct Case {
    const char* strContent;
    const char* strError;
  };
  const Case kCases[] = {
      {"", "record 1 of 4 is missing: the file ends early"},
      {"1 2 3\n4 5 6\n7 8 9\n", "record 4 of 4 is missing: the file ends early"},
      {"1 2 3\n4 5 6\n7 8 9\n10 11", "record 4 of 4 is missing: the file ends early"},
      {"1 2 3\n4 x 6\n7 8 9\n10 11 12\n", "record 2 of 4 holds something that is not a number"},
      {"1 2 3\n4 5 6\n7 8 9\n10 11 x12\n", "record 4 of 4 holds something that is not a number"},
      // More than N * N records: the grid of another textureSize, named when it is square.
      {"1 2 3\n4 5 6\n7 8 9\n10 11 12\n13 14 15\n", "it holds 5 records, textureSize 2 needs 4"},
      {"1 2 3\n4 5 6\n7 8 9\n10 11 12\n13 14 15\n16 17 18\n19 20 21\n22 23 24\n25 26 27\n",
       "it holds 9 records, textureSize 2 needs 4 (the file fits textureSize 3)"},
      {"1 2 3\n4 5 6\n7 8 9\n10 11 12\n13\n",
       "it holds 13 numbers, textureSize 2 needs 12 (4 records)"},
      {"1 2 3\n4 5 6\n7 8 9\n10 11 12\nx\n",
       "after the 4 records textureSize 2 needs, it holds something that is not a number"},
      {"1 2 3\n4 5 6\n7 8 9\n10 11 12\n13 14 15 x\n",
       "after the 4 records textureSize 2 needs, it holds something that is not a number"},
      // Numbers "%f" reads without complaint that leave no texel with a position.
      {"1 2 3\n4 nan 6\n7 8 9\n10 11 12\n", "record 2 of 4 holds nan, not a finite number"},
      {"1 2 3\n4 5 6\n7 8 9\n10 11 -NAN\n", "record 4 of 4 holds nan, not a finite number"},
      {"inf 2 3\n4 5 6\n7 8 9\n10 11 12\n",
       "record 1 of 4 holds inf or a number beyond a float's range, not a finite number"},
      {"1 2 3\n4 5 6\n7 8 -Infinity\n10 11 12\n",
       "record 3 of 4 holds inf or a number beyond a float's range, not a finite number"},
      {"1 2 3\n4 5 6\n7 8 9\n10 1e39 12\n",
       "record 4 of 4 holds inf or a number beyond a float's range, not a finite number"},
      {"1 2 3\n4 5 6\n-3.5e38 8 9\n10 11 12\n",
       "record 3 of 4 holds inf or a number beyond a float's range, not a finite number"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strContent);
    WriteAll(PathOf("texturePoints3d.txt"), c.strContent);
    std::vector<TexPoint3d> points(4);
    std::string strError;
    EXPECT_EQ(-1, ReadTexPoints3d(strDir, 2, points.data(), &strError));
    EXPECT_EQ(
        "Error reading texture points File " + PathOf("texturePoints3d.txt") + ": " + c.strError,
        strError);
  }
  std::vector<TexPoint3d> points(4);
  std::string strError;
  EXPECT_EQ(-1, ReadTexPoints3d(PathOf("absent"), 2, points.data(), &strError));
  EXPECT_EQ("Error opening texture points File " + PathOf("absent") + "/texturePoints3d.txt",
            strError);
  // A folder opens but cannot be read: the system's reason, not an early end.
  std::remove(PathOf("texturePoints3d.txt").c_str());
  ASSERT_EQ(0, mkdir(PathOf("texturePoints3d.txt").c_str(), 0755));
  EXPECT_EQ(-1, ReadTexPoints3d(strDir, 2, points.data(), &strError));
  EXPECT_EQ(
      "Error reading texture points File " + PathOf("texturePoints3d.txt") + ": Is a directory",
      strError);
  ASSERT_EQ(0, mkdir(CameraFileName(strDir, 3).c_str(), 0755));
  float arfCentre[3], arfProj[9];
  EXPECT_EQ(-1, ReadCameraFile(strDir, 3, arfCentre, arfProj, &strError));
  EXPECT_EQ("Error reading texture points File " + CameraFileName(strDir, 3) + ": Is a directory",
            strError);
}

TEST_F(TexGeometryTest, ReadsTheSameFloatsAsScanf) {
  // Awkward but valid "%f" input: signs, exponents, long mantissas, hex, inf, underflow,
  // overflow, numbers glued together, and a file longer than one read block.
  std::string strText =
      "+1.5 -2.25e-3 3.4028234663852886e38 1e39 -1e-50 1.17549435e-38 0x1.8p3 -inf nan\n"
      "0.1000000000000000055511151231257827021181583404541015625 .5 5. -0 1.5-2.5 7e+2\n"
      "123456789012345678901234567890 1.999999999999999999999999999999999999999e0\n";
  for (int n = 0; n < 20000; ++n)
    strText += std::to_string(n * 0.37) + " " + std::to_string(-n) + "e-7\n";
  WriteAll(PathOf("numbers.txt"), strText);
  ExpectTheFloatsOfScanf(PathOf("numbers.txt"), 40000);
}

// The quick conversions against "%f", bit for bit, on the numbers where a shortcut would go
// wrong. Each group stands once where plenty of text follows it and once at the end of the file,
// which take different ways through the reader.
TEST_F(TexGeometryTest, ReadsTheSameFloatsAsScanfWhereShortcutsGoWrong) {
  struct Case {
    const char* strName;
    const char* strNumbers;
  };
  const Case kCases[] = {
      // 16 digits just below and above the point halfway between two floats, and ties; the
      // first six come out wrong when their double m * 10^-k is simply rounded to float.
      {"NearlyHalfwayBetweenFloats",
       "0.02794880326837301 0.001006435544695705 39.45870399475098 61.51003456115723 "
       "7.745762586593627 5.57341456413269 "
       "1.500000059604644 1.500000059604645 39.96093940734863 39.96093940734864 "
       "0.0001015957714116666 0.0001015957714116667 0.1000000052154064 0.1000000052154065 "
       "9.876543521881103 9.876543521881104 0.00007000000550760887 0.00007000000550760888 "
       "123456.70703125 25000001 16777217 -16777219 0.0000000003000000109443235"},
      {"DigitCountsAtTheLimits",
       "12345678.1234567890123456 1234567.123456789012 123456789.5 -0.0000000000000000001 "
       "99999999.99999999999 00000000000000000001.5 9007199254740993 9007199254740992.0 "
       "0.9007199254740993 +7.25 -.5 5. -0 0.000 -0.0 12345678 .123456789012345678"},
      {"ExponentsAtTheExactLimits",
       "1e22 1e23 1.5e-22 1.5e-23 -2.5E+21 9007199254740993e-5 3.4028235e38 3.4028236e38 "
       "1.1754944e-38 1.1754942e-38 2.3509887e-38 1e-45 7e-46 1e+0 1e-0 5e-324 1e400"},
      // The block scanner's own limits: 16 bytes at most, with a sign or a point (15 digits),
      // numbers within 8 units of a point halfway between two floats and ties, and the numbers
      // it leaves to the plain way between those it takes.
      {"NearlyHalfwayInSixteenBytes",
       "8.77944421768188 329.712081909180 -66.5092658996582 3.3905907869339 -3750.07971191406 "
       "98.213825225830 7988.11743164062 6.4091169834137 9.17282056808472 -2776.19201660156 "
       "462.992843627930 -7.19857478141785 8388608.5 8388609.5 -4194304.25 4194304.75 "
       "2097152.125 -16777217 33554434 -33554438"},
      {"LengthsAtTheBlockScannersLimits",
       "123456789012345 -12345678901234.5 1234567890123456 -1234567890123456 12345678.1234567 "
       "-1234567.1234567 12345678.12345678 .123456789012345 -.12345678901234 0.000000000000001 "
       "-0.00000000000001 999999999999999 9999999999999999 +999999999999999 9007199254740993 "
       "-0 +0 0. -.5 +.5 7"},
      {"PlainNumbersBetweenQuickOnes",
       "1 2e1 3 0x1p2 4 inf 5 1.5.25 6 1.5-2 7 +8 -9. 10 1.17549435e-38 11 -1e-50 12 "
       "12345678901234567890 13 0.1000000000000000055511151231257827021181583404541015625 14"},
      {"GluedTokensAndOddSeparators",
       "1.5-2.5+3 4\r\n\t5\v6\f7                                        8 -9.25e1-1 0.5.25 -.5e-1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    std::string strFiller;
    for (int n = 0; n < 40; ++n) strFiller += "0.5 ";
    WriteAll(PathOf("numbers.txt"),
             std::string(c.strNumbers) + "\n" + strFiller + "\n" + c.strNumbers);
    ExpectTheFloatsOfScanf(PathOf("numbers.txt"), 60);  // fscanf read past the filler
  }
}

// Signs and points without digits, and doubled, are no number, also among plain numbers: the
// scan ends there as fscanf's does.
TEST_F(TexGeometryTest, StopsWhereScanfStopsAmongPlainNumbers) {
  const char* const kNotNumbers[] = {"-", "+", ".", "-.", "+.", "--5", "+-5", "..5", "-e5"};
  for (const char* strNotNumber : kNotNumbers) {
    SCOPED_TRACE(strNotNumber);
    std::string strText;
    for (int n = 0; n < 40; ++n) strText += "-2.5 ";
    WriteAll(PathOf("numbers.txt"), strText + strNotNumber + " 4 5\n" + strText);
    ExpectTheFloatsOfScanf(PathOf("numbers.txt"), 39, true);
  }
}

TEST_F(TexGeometryTest, ReadsACameraAndProjectsRelativeToItsCentre) {
  WriteAll(CameraFileName(strDir, 7), "1 2 3\n2 0 0\n0 3 0\n0 0 1\nignored\n");
  float arfCentre[3], arfProj[9];
  std::string strError;
  ASSERT_EQ(0, ReadCameraFile(strDir, 7, arfCentre, arfProj, &strError)) << strError;
  EXPECT_THAT(arfCentre, testing::ElementsAre(1, 2, 3));
  EXPECT_THAT(arfProj, testing::ElementsAre(2, 0, 0, 0, 3, 0, 0, 0, 1));

  // Point (5, 6, 5) minus the centre is (4, 4, 2): h = (8, 12, 2), so x = 4 and y = 6.
  const TexPoint3d points[1] = {{5, 6, 5}};
  TexPoint2d projected[1];
  ProjectTexPoints(points, arfCentre, arfProj, 1, projected);
  EXPECT_EQ(4, projected[0].x);
  EXPECT_EQ(6, projected[0].y);

  // A point at the centre has h = 0 and no position.
  const TexPoint3d atCentre[1] = {{1, 2, 3}};
  ProjectTexPoints(atCentre, arfCentre, arfProj, 1, projected);
  EXPECT_TRUE(std::isnan(projected[0].x));

  EXPECT_EQ(-1, ReadCameraFile(strDir, 123, arfCentre, arfProj, &strError));
  EXPECT_EQ("Error opening texture points File " + strDir + "/texturePoints2d_123.txt", strError);
  WriteAll(CameraFileName(strDir, 8), "1 2 3\n2 0 0\n0 3 0\n0 0\n");
  EXPECT_EQ(-1, ReadCameraFile(strDir, 8, arfCentre, arfProj, &strError));
  EXPECT_THAT(strError, testing::EndsWith("texturePoints2d_08.txt: record 4 of 4 is missing: "
                                          "the file ends early"));
  // The extra numbers a lab keeps after the four records are not read, so not judged either.
  WriteAll(CameraFileName(strDir, 9), "1 2 3\n2 0 0\n0 3 0\n0 0 1\nnan inf 1e39\n");
  EXPECT_EQ(0, ReadCameraFile(strDir, 9, arfCentre, arfProj, &strError)) << strError;
  WriteAll(CameraFileName(strDir, 10), "1 2 3\n2 0 0\n0 3 1e39\n0 0 1\n");
  EXPECT_EQ(-1, ReadCameraFile(strDir, 10, arfCentre, arfProj, &strError));
  EXPECT_EQ("Error reading texture points File " + CameraFileName(strDir, 10) +
                ": record 3 of 4 holds inf or a number beyond a float's range, not a finite number",
            strError);
}

TEST(TexGeometry, ComputesTheProjectionInDoublePrecision) {
  // In single precision 2^24 + 1 + 1 rounds to 2^24 at each step; in double it is 2^24 + 2.
  const float arfCentre[3] = {0, 0, 0};
  const float arfProj[9] = {1, 1, 1, 0, 0, 0, 0, 0, 1};
  const TexPoint3d points[1] = {{16777216.0f, 1, 1}};
  TexPoint2d projected[1];
  ProjectTexPoints(points, arfCentre, arfProj, 1, projected);
  EXPECT_EQ(16777218.0f, projected[0].x);
}

// A position either loop gives: the same bits, or NaN for both (a NaN's payload and sign may
// follow the other operand where the compiler turned a product round; every reader of a position
// takes any NaN as outside).
bool SamePosition(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The AVX2 build of the projection against the baseline one, point by point: counts that end in
// the vector loop's remainder, points on the camera's plane and behind it, subnormal, huge and
// non-finite inputs.
TEST(TexGeometry, ProjectsTheSameWithEveryInstructionSet) {
  if (!ProjectionAvx2Runs()) {
    GTEST_SKIP() << "this processor or build has no AVX2 projection";
  }
  std::vector<TexPoint3d> points;
  std::uint32_t uState = 12345;
  const auto Next = [&] {
    uState = uState * 1664525u + 1013904223u;
    return static_cast<float>(uState >> 8) / 65536.0f - 128.0f;
  };
  for (int n = 0; n < 200; ++n) points.push_back({Next(), Next(), Next() / 64});
  const float kHuge = 3.0e38f, kTiny = 1.0e-42f, kInf = INFINITY, kNan = NAN;
  for (const float f : {0.0f, -0.0f, kTiny, -kTiny, kHuge, -kHuge, kInf, -kInf, kNan}) {
    points.push_back({f, 1, 2});
    points.push_back({1, f, 2});
    points.push_back({1, 2, f});
  }
  struct Case {
    const char* strName;
    float arfCentre[3];
    float arfProj[9];
  };
  const Case kCases[] = {
      {"a camera of the sample scene",
       {1.5f, -2.25f, 300},
       {1200.1f, 3.2f, -1.1f, 0.5f, 1199.7f, 2.3f, 0.001f, 0.0002f, 1.0001f}},
      // Far below the points, the centre gives differences of 40 bits and more, so the
      // products round before they are summed.
      {"a centre far smaller than the points",
       {1.0e-7f, -3.0e-9f, 1.0e-12f},
       {1200.1f, 3.2f, -1.1f, 0.5f, 1199.7f, 2.3f, 0.001f, 0.0002f, 1.0001f}},
      // h2 = z - 2: the points with z = 2 lie on the camera's plane, those below behind it.
      {"points on the camera's plane", {0, 0, 2}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"a huge matrix", {0, 0, 0}, {kHuge, -kHuge, 1, 1, kHuge, 1, 1, 1, kHuge}},
      {"a subnormal matrix", {0, 0, 0}, {kTiny, 0, 0, 0, kTiny, 0, 0, 0, kTiny}},
      {"a non-finite centre", {kNan, 0, kInf}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    for (const std::size_t nCount :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{17}, points.size()}) {
      SCOPED_TRACE(nCount);
      std::vector<TexPoint2d> baseline(nCount), avx2(nCount);
      ProjectPointsBaseline(points.data(), c.arfCentre, c.arfProj, nCount, baseline.data());
      ProjectPointsAvx2(points.data(), c.arfCentre, c.arfProj, nCount, avx2.data());
      for (std::size_t n = 0; n < nCount; ++n) {
        ASSERT_TRUE(SamePosition(baseline[n].x, avx2[n].x) &&
                    SamePosition(baseline[n].y, avx2[n].y))
            << "point " << n << ": " << baseline[n].x << ", " << baseline[n].y << " against "
            << avx2[n].x << ", " << avx2[n].y;
      }
    }
  }
}

}  // namespace

// The sample scene's layout: a flat N x N grid on z = 0, row 0 at +y, column 0 at -x, turned by
// the rotation arRot (row by row) and moved by arShift, as a lab's own world may place it.
std::vector<TexPoint3d> PlacedGrid(int iN, const double arRot[9], const double arShift[3]) {
  std::vector<TexPoint3d> points;
  for (int i = 0; i < iN; ++i) {
    for (int j = 0; j < iN; ++j) {
      const double arP[3] = {-25 + (j + 0.5) * 50 / iN, 25 - (i + 0.5) * 50 / iN, 0};
      float arfOut[3];
      for (int k = 0; k < 3; ++k) {
        arfOut[k] = static_cast<float>(arRot[3 * k] * arP[0] + arRot[3 * k + 1] * arP[1] +
                                       arRot[3 * k + 2] * arP[2] + arShift[k]);
      }
      points.push_back({arfOut[0], arfOut[1], arfOut[2]});
    }
  }
  return points;
}

TEST(TexGeometry, GivesEachCameraItsZenithAndAzimuthFromTheGridsCentre) {
  constexpr double kPi = 3.14159265358979323846;
  const double arIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // 40 degrees about the axis (1, 2, 2) / 3, and a shift: the angles are the grid's own.
  const double c = std::cos(40 * kPi / 180), s = std::sin(40 * kPi / 180),
               u[3] = {1. / 3, 2. / 3, 2. / 3};
  double arTurned[9];
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      const double dCross[9] = {0, -u[2], u[1], u[2], 0, -u[0], -u[1], u[0], 0};
      arTurned[3 * r + k] = (r == k ? c : 0) + (1 - c) * u[r] * u[k] + s * dCross[3 * r + k];
    }
  }
  const double arNoShift[3] = {0, 0, 0}, arShift[3] = {300, -120, 45};
  struct Placement {
    const char* strName;
    const double* arRot;
    const double* arShift;
  };
  const Placement kPlacements[] = {{"flat", arIdentity, arNoShift},
                                   {"turned and moved", arTurned, arShift}};
  struct Case {
    double dZenith, dAzimuth;  // where the camera is, in the grid's own frame
    double dBelow;             // -1 for the mirror image under the grid
    double dExpectedAzimuth;
  };
  const Case kCases[] = {
      {0, 0, 1, 0},           // straight above
      {30, 0, 1, 0},          // along the rows, toward the last column
      {55, 90, 1, 90},        // toward row 0
      {45, 137.5, 1, 137.5},  // between
      {80, 270, 1, 270},      // toward the last row, near the plane
      {89.9, 359.5, 1, 359.5},
      {90, 180, 1, 180},  // in the plane, toward column 0
      // Under the grid the normal turns toward the camera and the azimuth is read from there.
      {35, 60, -1, 300},
  };
  for (const Placement& placement : kPlacements) {
    const std::vector<TexPoint3d> grid = PlacedGrid(8, placement.arRot, placement.arShift);
    GridFrame frame;
    std::string strError;
    ASSERT_EQ(0, MakeGridFrame(grid.data(), 8, &frame, &strError)) << strError;
    for (const Case& t : kCases) {
      SCOPED_TRACE(std::string(placement.strName) + " zenith " + std::to_string(t.dZenith) +
                   " azimuth " + std::to_string(t.dAzimuth));
      const double dZ = t.dZenith * kPi / 180, dA = t.dAzimuth * kPi / 180;
      const double arLocal[3] = {220 * std::sin(dZ) * std::cos(dA),
                                 220 * std::sin(dZ) * std::sin(dA), t.dBelow * 220 * std::cos(dZ)};
      float arfCentre[3];
      for (int k = 0; k < 3; ++k) {
        const double* r = placement.arRot + 3 * k;
        arfCentre[k] = static_cast<float>(r[0] * arLocal[0] + r[1] * arLocal[1] +
                                          r[2] * arLocal[2] + placement.arShift[k]);
      }
      ViewDirection direction;
      ASSERT_EQ(0, ViewDirectionOf(frame, arfCentre, &direction, &strError)) << strError;
      EXPECT_NEAR(t.dZenith, direction.dZenith, 1e-4);
      if (t.dZenith > 0) {
        EXPECT_NEAR(t.dExpectedAzimuth, direction.dAzimuth, 1e-4);
      }
      EXPECT_GE(direction.dAzimuth, 0);
      EXPECT_LT(direction.dAzimuth, 360);
      const double dZr = direction.dZenith * kPi / 180, dAr = direction.dAzimuth * kPi / 180;
      EXPECT_NEAR(std::sin(dZr) * std::cos(dAr), direction.arUnit[0], 1e-6);
      EXPECT_NEAR(std::sin(dZr) * std::sin(dAr), direction.arUnit[1], 1e-6);
      EXPECT_NEAR(std::cos(dZr), direction.arUnit[2], 1e-6);
    }
  }
}

TEST_F(TexGeometryTest, RefusesAGridWithoutASurfaceAndACameraWithoutADirection) {
  // N = 1, and a grid whose points all lie on one line: no normal.
  std::string strError;
  GridFrame frame;
  WriteAll(PathOf("texturePoints3d.txt"), "1 2 3\n");
  EXPECT_EQ(-1, ReadGridFrame(strDir, 1, &frame, &strError));
  EXPECT_EQ("Error reading texture points File " + PathOf("texturePoints3d.txt") +
                ": a grid of textureSize 1 has no rows and columns to span a surface",
            strError);
  WriteAll(PathOf("texturePoints3d.txt"), "0 0 0\n1 1 1\n2 2 2\n3 3 3\n");
  EXPECT_EQ(-1, ReadGridFrame(strDir, 2, &frame, &strError));
  EXPECT_EQ("Error reading texture points File " + PathOf("texturePoints3d.txt") +
                ": its rows and columns span no surface: the points lie on one line or one spot",
            strError);
  EXPECT_EQ(-1, ReadGridFrame(PathOf("absent"), 2, &frame, &strError));
  EXPECT_EQ("Error opening texture points File " + PathOf("absent") + "/texturePoints3d.txt",
            strError);

  WriteAll(PathOf("texturePoints3d.txt"), "0 0 5\n1 0 5\n0 1 5\n1 1 5\n");
  ASSERT_EQ(0, ReadGridFrame(strDir, 2, &frame, &strError)) << strError;
  ViewDirection direction;
  WriteAll(CameraFileName(strDir, 3), "0.5 0.5 5\n1 0 0\n0 1 0\n0 0 1\n");
  EXPECT_EQ(-1, ReadViewDirection(strDir, 3, frame, &direction, &strError));
  EXPECT_EQ("Error reading texture points File " + CameraFileName(strDir, 3) +
                ": the camera centre lies on the grid's centre, so it has no direction",
            strError);
  EXPECT_EQ(-1, ReadViewDirection(strDir, 4, frame, &direction, &strError));
  EXPECT_EQ("Error opening texture points File " + CameraFileName(strDir, 4), strError);
  // From the grid's centre (0.5, 0.5, 5), not the world's origin: up and along the rows.
  WriteAll(CameraFileName(strDir, 5), "1.5 0.5 6\n1 0 0\n0 1 0\n0 0 1\n");
  ASSERT_EQ(0, ReadViewDirection(strDir, 5, frame, &direction, &strError)) << strError;
  EXPECT_NEAR(45, direction.dZenith, 1e-9);
  EXPECT_NEAR(0, direction.dAzimuth, 1e-9);
}
