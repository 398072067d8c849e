#include "tex_geometry.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "c_handles.h"
#include "test_util.h"

namespace {

class TexGeometryTest : public TempDirTest {};

TEST_F(TexGeometryTest, ReadsTheGridRowByRowAndIgnoresFurtherRecords) {
  // CRLF line ends and uneven white space are only white space.
  WriteAll(PathOf("texturePoints3d.txt"), "1 2 3\r\n4 5 6\r\n  7\t8 9\n10 11 12\n13 14 15\n");
  std::vector<TexPoint3d> points(4);
  std::string strError;
  ASSERT_EQ(0, ReadTexPoints3d(strDir, 2, points.data(), &strError)) << strError;
  EXPECT_EQ(1, points[0].x);
  EXPECT_EQ(6, points[1].z);   // [0][1]
  EXPECT_EQ(7, points[2].x);   // [1][0]
  EXPECT_EQ(12, points[3].z);  // [1][1]; the fifth record is not read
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

  std::vector<float> expected;
  FilePtr pScan(std::fopen(PathOf("numbers.txt").c_str(), "r"));
  float fValue = 0;
  while (std::fscanf(pScan.get(), "%f", &fValue) == 1) expected.push_back(fValue);
  ASSERT_GT(expected.size(), 40000u);

  FilePtr pFile(std::fopen(PathOf("numbers.txt").c_str(), "rb"));
  std::vector<float> got(expected.size() + 1);
  bool bNotNumber = true;
  ASSERT_EQ(expected.size(), ScanFloats(pFile.get(), got.data(), got.size(), &bNotNumber));
  EXPECT_FALSE(bNotNumber);
  for (std::size_t n = 0; n < expected.size(); ++n) {
    // Compare bits, so NaN and -0 count too.
    ASSERT_EQ(0, std::memcmp(&expected[n], &got[n], sizeof(float)))
        << "number " << n << ": " << expected[n] << " vs " << got[n];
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

}  // namespace
