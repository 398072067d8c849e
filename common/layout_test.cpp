// The capture's names: each name the layout forms reads back to its numbers, and a name it
// would not form reads back to none.
#include "layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each row is parsed with the stem and extension a caller would ask for. The light number has at
// least three digits and the camera number at least two, with zeros only as padding: 012_05 gives
// 12 and 5, while 0012_05, 12_05 and 012_5 are refused because 12 and 5 are not written that way.
// INT_MAX is the last number taken; one more is refused, not wrapped or clamped.
TEST(ParsePairFileName, TakesOnlyNamesAsWarpsmithWritesThem) {
  struct Case {
    const char* strName;
    const char* strStem;
    const char* strExt;
    int iLight;  // -1: not a name of the stem
    int iCamera;
  };
  // A name a tool would spell differently must not count, or its path would name no file.
  const Case kCases[] = {
      {"norm_btf_000_00.png", kNormalizedStem, kPngExt, 0, 0},
      {"norm_btf_012_05.png", kNormalizedStem, kPngExt, 12, 5},
      {"norm_btf_1000_100.png", kNormalizedStem, kPngExt, 1000, 100},
      {"btf_003_01.png", kRectifiedStem, kPngExt, 3, 1},
      {"refl1_2147483647_2147483647.png", kHighExposureStem, kPngExt, INT_MAX, INT_MAX},
      {"refl1_2147483648_00.png", kHighExposureStem, kPngExt, -1, 0},
      {"refl1_99999999999_00.png", kHighExposureStem, kPngExt, -1, 0},
      {"norm_btf_0012_05.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_12_05.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_012_5.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_012_005.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_-01_00.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_+01_00.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_000_00_1.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_000.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf__00.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_000_.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_000_00.float", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_004_02.float", kNormalizedStem, kFloatExt, 4, 2},
      {"norm_btf_004_02.png", kNormalizedStem, kFloatExt, -1, 0},
      {"norm_btf_004_02.float.part.x.1.ab", kNormalizedStem, kFloatExt, -1, 0},
      {"norm_btf_004_02float", kNormalizedStem, kFloatExt, -1, 0},
      {"norm_btf_000_00.png.part123", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_000_00.PNG", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf.png", kNormalizedStem, kPngExt, -1, 0},
      {"btf_000_00.png", kNormalizedStem, kPngExt, -1, 0},
      {"norm_btf_000_00.png", kRectifiedStem, kPngExt, -1, 0},
      {"refl_000_00.png", kHighExposureStem, kPngExt, -1, 0},
      {"refl1_000_00.png", kPhotoStem, kPngExt, -1, 0},
      {"gaussSpec_001_02.png", kWhiteReferenceStem, kPngExt, 1, 2},
  };
  // The sign of c.iLight is the expected result, so the camera number of a -1 row is never
  // compared.
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.strName << " as " << c.strStem << " ." << c.strExt);
    // No row expects -7, so a parser that returns true without storing a number fails the
    // comparisons below.
    int iLight = -7, iCamera = -7;
    EXPECT_EQ(c.iLight >= 0, ParsePairFileName(c.strName, c.strStem, c.strExt, &iLight, &iCamera));
    if (c.iLight >= 0) {
      EXPECT_EQ(c.iLight, iLight);
      EXPECT_EQ(c.iCamera, iCamera);
    } else {
      EXPECT_EQ(-7, iLight);  // untouched
    }
  }
}

// Every number a walk can reach reads back, under every stem and extension, and a negative one
// (which the walk never forms) does not; the printf form a page's script is given names the same.
TEST(PairFileName, ReadsBackAndMatchesTheFormatForTheScript) {
  // The values sit on both sides of each change of width (9 and 10, 99 and 100, 999 and 1000),
  // where padding shrinks or ends, and go up to the largest int.
  const int kNumbers[] = {0, 1, 9, 10, 99, 100, 999, 1000, 123456, INT_MAX};
  for (const char* strStem : {kPhotoStem, kHighExposureStem, kLowExposureStem, kWhiteReferenceStem,
                              kRectifiedStem, kNormalizedStem}) {
    for (const char* strExt : {kPngExt, kFloatExt, kExrExt}) {
      const std::string strFormat = PairFileFormat(strStem, strExt);
      for (const int iLight : kNumbers) {
        for (const int iCamera : kNumbers) {
          const std::string strName = PairFileName(strStem, iLight, iCamera, strExt);
          SCOPED_TRACE(strName);
          int iGotLight = -1, iGotCamera = -1;
          // An assertion that ends the test, since the numbers compared next mean nothing after a
          // failed parse.
          ASSERT_TRUE(ParsePairFileName(strName, strStem, strExt, &iGotLight, &iGotCamera));
          EXPECT_EQ(iLight, iGotLight);
          EXPECT_EQ(iCamera, iGotCamera);
          char strFormatted[128];
          // The format must take exactly two ints, light before camera. A name longer than the
          // buffer would be cut by snprintf and fail the comparison below.
          std::snprintf(strFormatted, sizeof strFormatted, strFormat.c_str(), iLight, iCamera);
          EXPECT_EQ(strName, strFormatted);
        }
      }
      // The -1 stands in one place at a time, so a parser that checks the sign of just one number
      // is caught.
      int iLight = 0, iCamera = 0;
      EXPECT_FALSE(ParsePairFileName(PairFileName(strStem, -1, 0, strExt), strStem, strExt, &iLight,
                                     &iCamera));
      EXPECT_FALSE(ParsePairFileName(PairFileName(strStem, 0, -1, strExt), strStem, strExt, &iLight,
                                     &iCamera));
    }
  }
  // Literal names pin the spelling itself: the round trip above would still pass if the writer,
  // the parser and the format all changed their padding together.
  EXPECT_EQ("norm_btf_007_03.png", PairFileName(kNormalizedStem, 7, 3, kPngExt));
  EXPECT_EQ("refl1_1234_123.png", PairFileName(kHighExposureStem, 1234, 123, kPngExt));
}

// The writer returns a path with its folder, while the parser takes the bare file name, so the
// folder is cut off before reading back.
TEST(ParseCameraFileName, TakesTheNamesOfCameraFileNameOnly) {
  for (const int iCamera : {0, 7, 99, 100, 12345, INT_MAX}) {
    const std::string strPath = CameraFileName("p q", iCamera);
    SCOPED_TRACE(strPath);
    // Must hold before substr(4) below, which drops exactly the four characters of "p q/".
    ASSERT_EQ(0u, strPath.find("p q/"));
    int iGot = -1;
    EXPECT_TRUE(ParseCameraFileName(strPath.substr(4), &iGot));
    EXPECT_EQ(iCamera, iGot);
  }
  EXPECT_EQ("points/texturePoints2d_07.txt", CameraFileName("points", 7));
  EXPECT_EQ("points/texturePoints3d.txt", TexPoints3dFileName("points"));
  // These cover a wrong width, a partial file's suffix, a sign, no number, the 3d table, a lost
  // extension, another letter case and a letter among the digits.
  for (const char* strName :
       {"texturePoints2d_7.txt", "texturePoints2d_007.txt", "texturePoints2d_07.txt.part.h.1.x",
        "texturePoints2d_-1.txt", "texturePoints2d_.txt", "texturePoints3d.txt",
        "texturePoints2d_07", "TexturePoints2d_07.txt", "texturePoints2d_0a.txt"}) {
    SCOPED_TRACE(strName);
    int iGot = -1;
    EXPECT_FALSE(ParseCameraFileName(strName, &iGot));
  }
}

// The sample name must match everything before the last hyphen and its number. S-1-02 is therefore
// step 2 of S-1 and no step of S, for which the rest, 1-02, is not a number. Steps have at least
// two digits, so S-0 and S-007 are refused and S-1000 is read.
TEST(ParseTimeStepName, TakesOnlyTheFoldersTheOverviewPagesLink) {
  struct Case {
    const char* strFolder;
    const char* strName;
    int iTime;  // -1: not a time-step folder of strName
  };
  const Case kCases[] = {
      {"S-00", "S", 0},     {"S-07", "S", 7},      {"S-123", "S", 123}, {"a b-01", "a b", 1},
      {"S-1-02", "S-1", 2}, {"S-0", "S", -1},      {"S-007", "S", -1},  {"S-00.bak", "S", -1},
      {"SS-00", "S", -1},   {"S-", "S", -1},       {"S00", "S", -1},    {"S-1a", "S", -1},
      {"T-00", "S", -1},    {"S-1000", "S", 1000}, {"-00", "", 0},      {"S--1", "S", -1},
      {"S-1-02", "S", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.strFolder << " of " << c.strName);
    int iTime = -7;
    EXPECT_EQ(c.iTime >= 0, ParseTimeStepName(c.strFolder, c.strName, &iTime));
    if (c.iTime >= 0) {
      EXPECT_EQ(c.iTime, iTime);
    }
  }
}

// Whatever a lab names its sample, the folder of each time step reads back as that time step of
// that sample, and no name is cut.
TEST(TimeStepFolderName, ReadsBackForAnySampleName) {
  // Names that could confuse the writer or the parser: some end like a time step themselves (S-01
  // at step 5 becomes S-01-05), one holds printf conversions that must stay plain text, and one is
  // 4000 characters long.
  const std::vector<std::string> kNames = {
      "S",           "a b", "S-01", "x%dy%s", "-", "-00", "tab\there", std::string(4000, 'w'),
      "\xc3\xa4rmel"};
  for (const std::string& strName : kNames) {
    for (const int iTime : {0, 5, 99, 100, 4096}) {
      const std::string strFolder = TimeStepFolderName(strName, iTime);
      // Cut to 40 characters so that a failure on the long name stays readable.
      SCOPED_TRACE(strFolder.substr(0, 40));
      int iGot = -1;
      EXPECT_TRUE(ParseTimeStepName(strFolder, strName, &iGot));
      EXPECT_EQ(iTime, iGot);
      EXPECT_EQ(strFolder + "/" + kTexturesFolder, TimeStepTexturesFolder(strName, iTime));
    }
  }
  // The sample name may carry a path, which is kept in front.
  EXPECT_EQ("data/S-03/normalizedBTF", TimeStepTexturesFolder("data/S", 3));
  EXPECT_EQ("data/S-TT/normalizedBTF", TimeStepTexturesShown("data/S"));
}

// With false the page name is joined to the sample's path by an underscore; with true the path is
// a folder and the page goes inside it. A folder's closing slash is not doubled, and an empty
// folder gives the bare page name, not one at the root.
TEST(CapturePageName, PutsThePageBesideTheTimeStepsOrIntoTheFolder) {
  EXPECT_EQ("data/S_viewer.html", CapturePageName("data/S", false, kViewerPage));
  EXPECT_EQ("dst/report.tsv", CapturePageName("dst", true, kReportTable));
  EXPECT_EQ("dst/report.html", CapturePageName("dst/", true, kReportPage));
  EXPECT_EQ("viewer.html", CapturePageName("", true, kViewerPage));
  EXPECT_EQ("data/S_light07.html", OverviewPageName("data/S", 7));
  // The %s belongs to the sample name and must come out unchanged.
  EXPECT_EQ("x%s_light123.html", OverviewPageName("x%s", 123));
}

// Unlike the names above, leading zeros do not matter here: 0042.out is job 42. The thirteen-digit
// number must give -1 even where a long could hold it.
TEST(ParseShardOutputName, TakesTheJobNumbersOnly) {
  struct Case {
    const char* strName;
    long lJob;
  };
  const Case kCases[] = {
      {"1.out", 1},   {"0042.out", 42}, {"17.out.part", -1},       {".out", -1}, {"1a.out", -1},
      {"-1.out", -1}, {"12.err", -1},   {"1000000000000.out", -1}, {"out", -1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    EXPECT_EQ(c.lJob, ParseShardOutputName(c.strName));
  }
}

}  // namespace
