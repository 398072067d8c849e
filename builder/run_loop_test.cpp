/*
 * Checks Warpsmith runs from the command line to the finished output files. The command line and
 * naming tests call the code inside the test process, where the global runSettings is shared. The
 * CaptureTest cases first build a small capture in a temporary folder: SetUp lays down the grid
 * and cameras, and each test adds its photographs. They then start the real executable and compare
 * its exit status, printed text and files with values worked out by hand. The last test runs one
 * capture both ways, in a fresh process and in this one, and expects the same bytes.
 */
#include "run_loop.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resample.h"
#include "run_settings.h"
#include "test_util.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

TEST(RunBuilder, RefusesBadCommandLinesBeforeOpeningAnyFile) {
  const std::string kModeError =
      std::string("* Error:  Unrecognized output request.\n") + kShortUsage + kModeLine;
  struct Case {
    int iArgs;
    const char* strMode;
    std::string strOut;
  };
  // Twelve to fourteen arguments pass the count check, so 11 and 15 are the nearest counts
  // refused; likewise 0 and 5 stand on either side of modes 1 to 4. The count is judged before the
  // mode, and the two give different texts.
  const Case kCases[] = {
      {11, "2", kLongUsage}, {15, "2", kLongUsage}, {0, "2", kLongUsage},
      {12, "0", kModeError}, {14, "5", kModeError}, {13, "mode", kModeError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.iArgs << " arguments, mode " << c.strMode);
    // Fifteen arguments, one more than the longest legal line; each case cuts the list to its own
    // length. None of the folders exists, so a run that got past the checks would print a
    // different error and fail the comparison.
    std::vector<std::string> args = {"no/tex", "no/src",  "no/dst", "no/ref", "1",
                                     "1",      c.strMode, "4",      "1",      "1",
                                     "1",      "1",       "0",      "0",      "0"};
    args.resize(static_cast<std::size_t>(c.iArgs));
    std::string strOut;
    EXPECT_EQ(-1, RunBuilderWith(args, &strOut));
    EXPECT_EQ(c.strOut, strOut);
  }
  // The exact text, blanks and tabs included.
  EXPECT_STREQ(
      "usage : Warpsmith  <texPointsDir> <srcImagesDir> <destImagesDir> <gaussImgagesDir> "
      "<numLights> <numCameras> \t\t\t   <output mode> <textureSize> <expValHigh> <expValLow> "
      "<expValSpec> <scale> [skip_to_camera skip_to_light]\n \t\t\t   output mode: 1 for "
      "generating spectralon, 2 for 8 bit BTF (.png), 3 for 32 bit BTF(.float), 4 for both 8bits "
      "and 32 bits.\n",
      kLongUsage);
}

// The normalising modes divide by the exposure values, so each must be finite and above 0;
// mode 1 uses none and checks none. The folders do not exist: a run that went on would print
// that it cannot open the grid.
TEST(RunBuilder, RefusesExposureValuesItCannotDivideByBeforeOpeningAnyFile) {
  struct Case {
    const char* strMode;
    const char* arExposures[3];  // expValHigh, expValLow, expValSpec
    std::string strOut;
  };
  // Getting as far as this message shows that the exposure values were accepted, because the grid
  // is opened only after they are checked.
  const std::string kNoGrid = "Error opening texture points File no/tex/texturePoints3d.txt\n";
  // The check goes high, low, reference and stops at the first bad value: with "nan", "0", "0"
  // only expValHigh is named. Text is read as far as it forms a number, so "O.5", with a letter O,
  // reads as 0 and is refused, while "2.5x" and " 3" pass.
  const Case kCases[] = {
      {"2",
       {"1", "O.5", "1"},
       "Error: expValLow must be a finite number above 0, not \"O.5\" (read as 0)\n"},
      {"3",
       {"-2", "0.5", "1"},
       "Error: expValHigh must be a finite number above 0, not \"-2\" (read as -2)\n"},
      {"4",
       {"1", "0.5", "inf"},
       "Error: expValSpec must be a finite number above 0, not \"inf\" (read as inf)\n"},
      {"4",
       {"nan", "0", "0"},
       "Error: expValHigh must be a finite number above 0, not \"nan\" (read as nan)\n"},
      {"2", {"1e-300", "2.5x", " 3"}, kNoGrid},
      {"1", {"0", "O.5", "-1"}, kNoGrid},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.strMode << ", exposures " << c.arExposures[0]
                                    << " " << c.arExposures[1] << " " << c.arExposures[2]);
    // Twelve arguments is the shortest legal line, so neither the count nor the mode can be the
    // cause of the refusal.
    const std::vector<std::string> args = {
        "no/tex", "no/src",         "no/dst",         "no/ref",         "1", "1", c.strMode,
        "4",      c.arExposures[0], c.arExposures[1], c.arExposures[2], "1"};
    std::string strOut;
    EXPECT_EQ(-1, RunBuilderWith(args, &strOut));
    EXPECT_EQ(c.strOut, strOut);
  }
}

// The files of a pair in every mode, as the walk reads and writes them; the light with three
// digits at least, the camera with two.
TEST(NamePairFiles, NamesThePairsFilesAsEachModeUsesThem) {
  struct Case {
    const char* strMode;
    PairFileNames names;
  };
  // The inner braces follow the field order of PairFileNames: photograph, low exposure, reference,
  // PNG, float file. An empty string means that the mode has no such file, so mode 3 leaves the
  // PNG empty and mode 2 the float file.
  const Case kCases[] = {
      {"1", {"s/refl_123_07.png", "", "", "d/btf_123_07.png", ""}},
      {"2",
       {"s/refl1_123_07.png", "s/refl0_123_07.png", "g/gaussSpec_123_07.png",
        "d/norm_btf_123_07.png", ""}},
      {"3",
       {"s/refl1_123_07.png", "s/refl0_123_07.png", "g/gaussSpec_123_07.png", "",
        "d/norm_btf_123_07.float"}},
      {"4",
       {"s/refl1_123_07.png", "s/refl0_123_07.png", "g/gaussSpec_123_07.png",
        "d/norm_btf_123_07.png", "d/norm_btf_123_07.float"}},
  };
  // The settings are global to the process, so a copy is kept and put back after the loop; what
  // the parsed command lines set would otherwise carry over into later tests.
  const RunSettings saved = runSettings;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.strMode);
    // The closing nullptr is the usual end of an argv array and isn't counted in the 13 passed
    // below, which are the program name and twelve arguments.
    const char* argv[] = {"Warpsmith", "t", "s", "d", "g", "1", "1",
                          c.strMode,   "4", "1", "1", "1", "1", nullptr};
    RunPlan plan;
    std::string strError;
    ASSERT_EQ(0, ParseCommandLine(13, const_cast<char**>(argv), &plan, &strError)) << strError;
    const PairFileNames names = NamePairFiles(plan, 123, 7);
    EXPECT_EQ(c.names.strImgFileName, names.strImgFileName);
    EXPECT_EQ(c.names.strLowImgFileName, names.strLowImgFileName);
    EXPECT_EQ(c.names.strSpectralonFileName, names.strSpectralonFileName);
    EXPECT_EQ(c.names.strBTFFileName, names.strBTFFileName);
    EXPECT_EQ(c.names.strRawFileName, names.strRawFileName);
  }
  runSettings = saved;
  // The widths are minimums: a light of four digits and a camera of three are written whole, never
  // cut.
  EXPECT_EQ("refl1_1234_100.png", PairFileName("refl1", 1234, 100, "png"));
}

// A capture of 8 x 8 photographs and a 4 x 4 texture whose texel (i, j) lies exactly on pixel
// (i + 1, j + 1) for every camera; pair (l, c) has its own colours.
class CaptureTest : public TempDirTest {
 public:
  // Texel (3, 3) falls on pixel (4, 4), so the 4 x 4 texture stays well inside the 8 x 8
  // photograph and no texel of the default grid is lost at an edge.
  static constexpr int kN = 4;
  static constexpr int kSize = 8;
  // The base class goes first because MakeGeometry writes below the folder that PathOf names.
  void SetUp() override {
    TempDirTest::SetUp();
    MakeGeometry();
  }
  // Can be called again within a test: the results of mkdir are ignored, so folders that already
  // exist do no harm, and the grid and cameras are written anew.
  void MakeGeometry() {
    for (const char* strSub : {"tex", "src", "dst", "ref"}) mkdir(PathOf(strSub).c_str(), 0755);
    // The numbers after the size are the step, the first column and the first row. A start of 2
    // lands on pixel 1, so column j falls on pixel 1 * j + 2 - 1. Tests that need texels outside
    // the photograph write another grid over this one.
    WriteGrid(PathOf("tex"), kN, 1, 2, 2);
    // Three cameras, as many as the largest run in the skip table asks for.
    for (int c = 0; c < 3; ++c) WriteIdentityCamera(PathOf("tex"), c);
  }
  // The photograph of pair (l, c): pixel (r, x) channel k = base + 10 r + x + k.
  static RgbImage Photo(int iLight, int iCamera, int iBase = 0) {
    RgbImage image = MakeImage(kSize, kSize, 0, 0, 0);
    for (int r = 0; r < kSize; ++r) {
      for (int x = 0; x < kSize; ++x) {
        for (int k = 0; k < 3; ++k) {
          // The four pairs of a 2 x 2 run start at 0, 20, 40 and 60, so a texture made from the
          // wrong photograph shows. Within one photograph the values span 79, which keeps those
          // runs far below saturation; larger light and camera numbers may pass 255, where the
          // cast wraps.
          image.At(r, x)[k] =
              static_cast<unsigned char>(iBase + 40 * iLight + 20 * iCamera + 10 * r + x + k);
        }
      }
    }
    return image;
  }
  // The texture a pair's photograph gives in mode 1.
  static std::vector<unsigned char> Rectified(const RgbImage& photo) {
    std::vector<unsigned char> texels;
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j < kN; ++j) {
        // Skips one row and one column of three-byte pixels: texel (0, 0) is pixel 1 * 8 + 1 = 9,
        // at byte 27, which holds 11, 12, 13 in Photo(0, 0). As texels lie on whole pixels, the
        // expected bytes are plain copies without interpolation.
        const unsigned char* pb = &photo.pixels[((i + 1) * kSize + j + 1) * 3];
        texels.insert(texels.end(), pb, pb + 3);
      }
    }
    return texels;
  }
  void WriteModeOnePhotos(int iLights, int iCameras) {
    for (int c = 0; c < iCameras; ++c) {
      for (int l = 0; l < iLights; ++l) {
        WritePng(PathOf("src/" + PairFileName("refl", l, c, "png")), Photo(l, c));
      }
    }
  }
  // Photographs and references of a normalising pair: high = Photo, low = Photo / 2 + 1, and
  // a reference of 100 everywhere.
  void WriteNormalisingPair(int iLight, int iCamera) {
    const RgbImage high = Photo(iLight, iCamera);
    RgbImage low = high;
    // Integer halving plus 1, so 11 becomes 6 and no byte is 0.
    for (unsigned char& b : low.pixels) b = static_cast<unsigned char>(b / 2 + 1);
    WritePng(PathOf("src/" + PairFileName("refl1", iLight, iCamera, "png")), high);
    WritePng(PathOf("src/" + PairFileName("refl0", iLight, iCamera, "png")), low);
    // The reference has the size of the texture, not of the photograph, since it is divided texel
    // by texel; any other size is an error.
    WritePng(PathOf("ref/" + PairFileName("gaussSpec", iLight, iCamera, "png")),
             MakeImage(kN, kN, 100, 100, 100));
  }
  // The extra arguments go after the twelve required ones, so the first is the camera skip and the
  // second the light skip.
  std::vector<std::string> Args(int iLights, int iCameras, int iMode,
                                std::vector<std::string> extra = {}) {
    std::vector<std::string> args = BuilderArgs(PathOf("tex"), PathOf("src"), PathOf("dst"),
                                                PathOf("ref"), iLights, iCameras, iMode, kN);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Starts the program as a separate process, so the tests see its real exit status and no global
  // state passes from one run to the next.
  RunResult Run(const std::vector<std::string>& args, long lFileSizeLimit = 0) {
    SpawnOptions options;
    options.lFileSizeLimit = lFileSizeLimit;
    return RunExecutable(WARPSMITH_PATH, args, options);
  }
  // The (camera, light) pairs named by the progress lines, in order.
  static std::vector<std::pair<int, int>> Walk(const std::string& strOut) {
    std::vector<std::pair<int, int>> pairs;
    std::size_t nPos = 0;
    while ((nPos = strOut.find("Warpsmith: Camera ", nPos)) != std::string::npos) {
      int c = 0, l = 0;
      // %d reads the padded numbers as decimal, so "Light 003" gives 3.
      std::sscanf(strOut.c_str() + nPos, "Warpsmith: Camera %d, Light %d", &c, &l);
      pairs.emplace_back(c, l);
      // Moves past the start of this match; without it the next find would return the same
      // position forever.
      ++nPos;
    }
    return pairs;
  }
};

TEST_F(CaptureTest, ModeOneRectifiesEveryPairCamerasOuterLightsInner) {
  WriteModeOnePhotos(2, 2);
  const RunResult result = Run(Args(2, 2, 1));
  // Built by the same nesting as the walk, cameras outside and lights inside, so the comparison
  // fixes the order of the lines as well as their text.
  std::string strExpected;
  for (int c = 0; c < 2; ++c) {
    for (int l = 0; l < 2; ++l) {
      strExpected += "Warpsmith: Camera 0" + std::to_string(c) + ", Light 00" + std::to_string(l) +
                     "\n\t File " + PathOf("src/" + PairFileName("refl", l, c, "png")) +
                     "\n\t 8 bit png file saved as " +
                     PathOf("dst/" + PairFileName("btf", l, c, "png")) + " \n";
    }
  }
  EXPECT_EQ(0, result.iStatus);
  EXPECT_EQ(strExpected, result.strOut);
  // The listing is in name order, where the light comes first, and therefore differs from the
  // order in which the files were written.
  EXPECT_THAT(ListDir(PathOf("dst")),
              ElementsAre("btf_000_00.png", "btf_000_01.png", "btf_001_00.png", "btf_001_01.png"));
  for (int c = 0; c < 2; ++c) {
    for (int l = 0; l < 2; ++l) {
      SCOPED_TRACE(PairFileName("btf", l, c, "png"));
      const RgbImage texture = ReadPng(PathOf("dst/" + PairFileName("btf", l, c, "png")));
      EXPECT_EQ(kN, texture.iWidth);
      EXPECT_EQ(Rectified(Photo(l, c)), texture.pixels);
    }
  }
}

TEST_F(CaptureTest, ModeFourWritesThePngBeforeTheFloatFile) {
  WriteNormalisingPair(0, 0);
  const RunResult result = Run(Args(1, 1, 4));
  EXPECT_EQ(0, result.iStatus);
  EXPECT_EQ("Warpsmith: Camera 00, Light 000\n\t File " + PathOf("src/refl1_000_00.png") +
                "\n\t 8 bit png file saved as " + PathOf("dst/norm_btf_000_00.png") +
                " \n\t 32 bits float file saved As " + PathOf("dst/norm_btf_000_00.float") + " \n",
            result.strOut);
  // Unsaturated: high / 2 (expValHigh) over the reference 100 / 1 (expValSpec), scaled by 100.
  const std::vector<unsigned char> high = Rectified(Photo(0, 0));
  const std::string strFloats = ReadAll(PathOf("dst/norm_btf_000_00.float"));
  // Must stop the test on a wrong size: the memcpy below copies as many bytes as the file has into
  // a vector of 48 floats, 192 bytes.
  ASSERT_EQ(12u * kN * kN, strFloats.size());
  std::vector<float> floats(3 * kN * kN);
  std::memcpy(floats.data(), strFloats.data(), strFloats.size());
  std::vector<float> expectedFloats;
  std::vector<unsigned char> expectedBytes;
  // For b = 11, q is 5.5 / 100 = 0.055. The float file holds that value unscaled, while the PNG
  // holds it times the scale, 5.5, turned into a byte. The work is done in double and narrowed
  // last, because the floats are compared exactly.
  for (unsigned char b : high) {
    const double q = (b / 2.0) / (100 / 1.0);
    expectedFloats.push_back(static_cast<float>(q));
    expectedBytes.push_back(NormalisedByte(q * 100));
  }
  EXPECT_EQ(expectedFloats, floats);
  EXPECT_EQ(expectedBytes, ReadPng(PathOf("dst/norm_btf_000_00.png")).pixels);
}

TEST_F(CaptureTest, ModeThreeWritesOnlyFloatFilesOfTwelveBytesPerTexel) {
  WriteNormalisingPair(0, 0);
  WriteNormalisingPair(1, 0);
  const RunResult result = Run(Args(2, 1, 3));
  EXPECT_EQ(0, result.iStatus);
  EXPECT_THAT(result.strOut, testing::Not(testing::HasSubstr("8 bit png")));
  EXPECT_THAT(ListDir(PathOf("dst")),
              ElementsAre("norm_btf_000_00.float", "norm_btf_001_00.float"));
  // Three channels of four bytes for each of the 16 texels, 192 bytes in all.
  EXPECT_EQ(12u * kN * kN, ReadAll(PathOf("dst/norm_btf_001_00.float")).size());
}

TEST_F(CaptureTest, SkipsStartTheWalkAtAPair) {
  // Enough photographs for the largest counts in the table, so a missing input can't be what ends
  // a walk.
  WriteModeOnePhotos(5, 3);
  struct Case {
    const char* strName;
    int iLights, iCameras;
    std::vector<std::string> skips;
    std::vector<std::pair<int, int>> walk;
  };
  // The skips are given as camera, then light. With 5 lights, 2 cameras and skips 0 and 3, camera
  // 0 does lights 3 and 4 and camera 1 does all five. A walk with nothing to do still ends with
  // status 0.
  const Case kCases[] = {
      {"SkipLightOffsetsTheFirstCameraOnly",
       5,
       2,
       {"0", "3"},
       {{0, 3}, {0, 4}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {"ThirteenArgumentsSkipCamerasOnly", 2, 3, {"2"}, {{2, 0}, {2, 1}}},
      {"SkipCameraBeyondTheLast", 2, 2, {"2", "0"}, {}},
      // The first camera has nothing left; later cameras still start at light 0.
      {"SkipLightBeyondTheLast", 2, 2, {"0", "7"}, {{1, 0}, {1, 1}}},
      {"NegativeSkipsCountAsZero", 1, 2, {"-1", "-4"}, {{0, 0}, {1, 0}}},
      {"NegativeCountsProcessNothing", -2, 2, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    const RunResult result = Run(Args(c.iLights, c.iCameras, 1, c.skips));
    EXPECT_EQ(0, result.iStatus);
    EXPECT_EQ(c.walk, Walk(result.strOut));
  }
}

TEST_F(CaptureTest, CountsTexelsThatFallOutsideThePhotograph) {
  // The rows fall on pixels 0, 2, 4 and 6, all inside, so just the first texel of each of the four
  // rows is lost: 4 of 16.
  WriteGrid(PathOf("tex"), kN, 2, 0, 1);  // columns -1, 1, 3, 5: the first is outside
  WriteModeOnePhotos(1, 1);
  const RunResult result = Run(Args(1, 1, 1));
  EXPECT_EQ(0, result.iStatus);
  EXPECT_THAT(result.strOut,
              testing::HasSubstr("\n\t 4 of 16 texels fall outside the image and are black\n"));
  // Texel (0, 0) lies on column -1, so the first three bytes of the texture must be black.
  const RgbImage texture = ReadPng(PathOf("dst/btf_000_00.png"));
  EXPECT_THAT(std::vector<unsigned char>(texture.pixels.begin(), texture.pixels.begin() + 3),
              ElementsAre(0, 0, 0));
}

// In modes 2-4 a pair with texels clipped in both exposures says how many, after the line about
// texels outside and before the files; a pair with none, and mode 1, print no such line.
TEST_F(CaptureTest, CountsTexelsSaturatedInBothExposures) {
  WriteGrid(PathOf("tex"), kN, 1, 0, 2);  // texel (i, j) on pixel (i + 1, j - 1): four outside
  // The values not set here stay below 80, so only the marked texels can count as saturated.
  const RgbImage high = [] {
    RgbImage image = Photo(0, 0);
    image.At(1, 1)[0] = 250;  // texel (0, 2), clipped in both
    // Exactly 240 in both exposures, and the texel is expected in the count, so the limit includes
    // 240 itself.
    image.At(3, 2)[1] = 240;  // texel (2, 3), clipped in both
    image.At(2, 1)[0] = 255;  // texel (1, 2), in the high exposure only
    return image;
  }();
  RgbImage low = Photo(0, 0);
  for (unsigned char& b : low.pixels) b = static_cast<unsigned char>(b / 2 + 1);
  // Copied before the clipped values go in, for the later run in which the high exposure alone is
  // saturated and no line may appear.
  const RgbImage plainLow = low;
  // Texel (0, 2) is clipped in channel 0 of the high exposure and channel 2 of the low one. It
  // still counts, so each exposure is judged over all its channels and the clipped ones need not
  // match.
  low.At(1, 1)[2] = 241;  // another channel than the high one's
  low.At(3, 2)[1] = 240;
  low.At(4, 2)[0] = 255;  // texel (3, 3), in the low exposure only
  WritePng(PathOf("src/refl1_000_00.png"), high);
  WritePng(PathOf("src/refl0_000_00.png"), low);
  WritePng(PathOf("ref/gaussSpec_000_00.png"), MakeImage(kN, kN, 100, 100, 100));
  for (const int iMode : {2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "mode " << iMode);
    const RunResult result = Run(Args(1, 1, iMode));
    EXPECT_EQ(0, result.iStatus);
    EXPECT_THAT(result.strOut,
                testing::HasSubstr("\n\t 4 of 16 texels fall outside the image and are black\n\t 2 "
                                   "of 16 texels are saturated in both exposures\n\t "));
  }
  WritePng(PathOf("src/refl0_000_00.png"), plainLow);
  const RunResult result = Run(Args(1, 1, 4));
  EXPECT_EQ(0, result.iStatus);
  EXPECT_THAT(result.strOut, testing::Not(testing::HasSubstr("saturated")));
  // Mode 1 reads a photograph under another name, so the clipped image is saved again as refl.
  WritePng(PathOf("src/refl_000_00.png"), high);
  const RunResult modeOne = Run(Args(1, 1, 1));
  EXPECT_EQ(0, modeOne.iStatus);
  EXPECT_THAT(modeOne.strOut, testing::Not(testing::HasSubstr("saturated")));
}

// Returns the last line without its line end: in "a\nb\n" the search starts before the final line
// end, finds the one at 1, and "b" is left. Output that doesn't end its last line comes back
// marked, so it can't equal an expected error line.
std::string LastLine(const std::string& strOut) {
  if (strOut.empty() || strOut.back() != '\n') return "(no line end) " + strOut;
  const std::size_t nStart = strOut.rfind('\n', strOut.size() - 2);
  return strOut.substr(nStart == std::string::npos ? 0 : nStart + 1,
                       strOut.size() - 1 - (nStart == std::string::npos ? 0 : nStart + 1));
}

// Each failure is one line after what was done before it, exit status 255, and leaves every
// file saved before it as it was. (The bad-input table runs the rest of these cases, and more,
// on the real executable.)
TEST_F(CaptureTest, StopsAtTheFirstFailureWithOneLineAndKeepsEarlierOutputs) {
  // The paths exist only once the fixture has its folder, so each case holds functions that take
  // the fixture instead of ready strings. The lambdas capture nothing, which is what lets them
  // convert to plain function pointers.
  struct Case {
    const char* strName;
    void (*Break)(CaptureTest* pTest);
    std::vector<std::string> (*MakeArgs)(CaptureTest* pTest);
    std::string (*ErrorLine)(CaptureTest* pTest);
  };
  const auto Mode4 = [](CaptureTest* p) { return p->Args(2, 2, 4); };
  // Each case damages a file of light 1, camera 0, the second pair of the walk, so that pair (0,
  // 0) is complete before the failure.
  const Case kCases[] = {
      {"NoLowExposure",
       [](CaptureTest* p) { std::remove(p->PathOf("src/refl0_001_00.png").c_str()); }, Mode4,
       [](CaptureTest* p) {
         return "Error reading image File " + p->PathOf("src/refl0_001_00.png") +
                ": No such file or directory";
       }},
      {"ReferenceOfAnotherSize",
       [](CaptureTest* p) {
         WritePng(p->PathOf("ref/gaussSpec_001_00.png"), MakeImage(8, 8, 1, 1, 1));
       },
       Mode4,
       [](CaptureTest* p) {
         return "Error reading image File " + p->PathOf("ref/gaussSpec_001_00.png") +
                ": 8 x 8 pixels, the texture is 4 x 4";
       }},
      {"TruncatedPhotograph",
       [](CaptureTest* p) {
         const std::string strBytes = ReadAll(p->PathOf("src/refl1_001_00.png"));
         // Losing 20 bytes removes the whole closing IEND chunk, which takes 12, and cuts into the
         // chunk before it.
         WriteAll(p->PathOf("src/refl1_001_00.png"), strBytes.substr(0, strBytes.size() - 20));
       },
       Mode4,
       [](CaptureTest* p) {
         return "Error reading image File " + p->PathOf("src/refl1_001_00.png") + ": Read Error";
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    MakeGeometry();  // a whole capture again
    for (int iCamera = 0; iCamera < 2; ++iCamera) {
      for (int iLight = 0; iLight < 2; ++iLight) WriteNormalisingPair(iLight, iCamera);
    }
    // A run on the whole capture must succeed first; only then does the later failure come from
    // the damage done by Break.
    const RunResult good = Run(Mode4(this));
    ASSERT_EQ(0, good.iStatus) << good.strOut;
    const std::string strEarlier = ReadAll(PathOf("dst/norm_btf_000_00.float"));
    c.Break(this);
    const RunResult result = Run(c.MakeArgs(this));
    // RunBuilder's -1 shows as 255 because an exit status keeps only the low 8 bits.
    EXPECT_EQ(255, result.iStatus);
    EXPECT_EQ(c.ErrorLine(this), LastLine(result.strOut));
    EXPECT_EQ(strEarlier, ReadAll(PathOf("dst/norm_btf_000_00.float")));
    // A failed run may not leave a file with .part in its name among the outputs.
    for (const std::string& strName : ListDir(PathOf("dst"))) {
      EXPECT_EQ(std::string::npos, strName.find(".part")) << strName;
    }
  }
}

TEST_F(CaptureTest, AnOutputThatCannotBeWrittenIsReportedAndNeverHalfWritten) {
  WriteNormalisingPair(0, 0);
  {
    SCOPED_TRACE("missing destination");
    std::vector<std::string> args = Args(1, 1, 2);
    // The third argument is the destination folder. The inputs stay valid, so the run gets as far
    // as writing before it fails.
    args[2] = PathOf("nowhere");
    const RunResult result = Run(args);
    EXPECT_EQ(255, result.iStatus);
    EXPECT_THAT(result.strOut, testing::EndsWith("\nError writing 8 bit png File " +
                                                 PathOf("nowhere/norm_btf_000_00.png") +
                                                 ": No such file or directory\n"));
    // A file may be announced as saved only after it has been written.
    EXPECT_THAT(result.strOut, testing::Not(testing::HasSubstr("saved")));
  }
}

// A texture's bytes follow from its inputs alone: the texture of one capture, written by a fresh
// process, and again in this one after other captures of other sizes and after reused memory
// was scribbled over, is the same file. Mode 4 writes both outputs.
class ReproducibleOutputTest : public TempDirTest {
 public:
  // A capture in folder strName: a grid of N x N texels on the pixels of a noisy photograph
  // of (N + 2) x (N + 2) that has flat stretches too, so the encoder finds matches and literals.
  std::vector<std::string> WriteCapture(const std::string& strName, int iN, std::uint32_t uSeed) {
    const std::string strCapture = PathOf(strName);
    // The capture's folder has to come first, since mkdir makes one level at a time.
    mkdir(strCapture.c_str(), 0755);
    for (const char* strSub : {"/tex", "/src", "/dst", "/ref"})
      mkdir((strCapture + strSub).c_str(), 0755);
    WriteGrid(strCapture + "/tex", iN, 1, 2, 2);
    WriteIdentityCamera(strCapture + "/tex", 0);
    RgbImage high = MakeImage(iN + 2, iN + 2, 0, 0, 0);
    std::uint32_t uState = uSeed;
    for (std::size_t n = 0; n < high.pixels.size(); ++n) {
      // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same photograph on
      // every run.
      uState = uState * 1664525u + 1013904223u;
      // n / 3 is the pixel number, so all three channels switch together: in each run of 97 pixels
      // the first 40 get no noise and the other 57 do.
      const unsigned uFlat = (n / 3) % 97 < 40 ? 0u : 1u;
      // A ramp from 0 to 250 plus noise of 0 to 15. Pixel 100 is 100 exactly, pixel 50 lies
      // between 50 and 65, and a sum above 255 wraps: 250 + 15 gives 9.
      high.pixels[n] = static_cast<unsigned char>(((n / 3) % 251) + uFlat * ((uState >> 24) & 15));
    }
    RgbImage low = high;
    for (unsigned char& b : low.pixels) b = static_cast<unsigned char>(b / 2);
    WritePng(strCapture + "/src/refl1_000_00.png", high);
    WritePng(strCapture + "/src/refl0_000_00.png", low);
    WritePng(strCapture + "/ref/gaussSpec_000_00.png", MakeImage(iN, iN, 200, 190, 180));
    return {strCapture + "/tex",
            strCapture + "/src",
            strCapture + "/dst",
            strCapture + "/ref",
            "1",
            "1",
            "4",
            std::to_string(iN),
            "2",
            "0.5",
            "1",
            "100"};
  }
};

TEST_F(ReproducibleOutputTest, OneCaptureGivesTheSameFilesInAFreshProcessAndAfterOthers) {
  const std::vector<std::string> args = WriteCapture("a", 300, 1);
  const RunResult fresh = RunExecutable(WARPSMITH_PATH, args);
  ASSERT_EQ(0, fresh.iStatus) << fresh.strOut;
  const std::string strPng = ReadAll(PathOf("a/dst/norm_btf_000_00.png"));
  const std::string strFloats = ReadAll(PathOf("a/dst/norm_btf_000_00.float"));
  // Two empty strings would compare equal at the end, so the first outputs must be known to have
  // content.
  ASSERT_FALSE(strPng.empty());
  ASSERT_EQ(12u * 300 * 300, strFloats.size());

  std::string strOut;
  int iCapture = 0;
  // Sizes below, equal to and above the 300 of the first capture, the smallest last, each with its
  // own folder and seed. Anything kept in memory from one run to the next would then hold the
  // wrong size or the wrong pixels.
  for (const int iN : {64, 300, 517, 31}) {
    const std::vector<std::string> other = WriteCapture("other" + std::to_string(iCapture), iN,
                                                        100u + static_cast<unsigned>(iCapture));
    ++iCapture;
    ASSERT_EQ(0, RunBuilderWith(other, &strOut)) << strOut;
  }
  // Freed blocks of the encoder's sizes, scribbled over, for its next buffers to reuse.
  for (const std::size_t nBytes :
       {std::size_t{1} << 16, std::size_t{1} << 18, std::size_t{300000}}) {
    void* p = std::malloc(nBytes);
    ASSERT_NE(nullptr, p);
    std::memset(p, 0xA5, nBytes);
    std::free(p);
  }
  // With the first PNG gone, the comparison below can only read the one written by the run in this
  // process.
  ASSERT_EQ(0, std::remove(PathOf("a/dst/norm_btf_000_00.png").c_str()));
  ASSERT_EQ(0, RunBuilderWith(args, &strOut)) << strOut;
  // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both files, and the
  // float file alone has 1,080,000 bytes.
  EXPECT_TRUE(strPng == ReadAll(PathOf("a/dst/norm_btf_000_00.png")));
  EXPECT_TRUE(strFloats == ReadAll(PathOf("a/dst/norm_btf_000_00.float")));
}

}  // namespace
