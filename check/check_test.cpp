// warpsmith-check on a small capture made by each test: the capture as made passes clean, and
// each row of the table makes one mistake a lab makes and names the exact line it must print.
#include "check.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "run_loop.h"
#include "test_util.h"

namespace {

using testing::HasSubstr;

constexpr int kN = 4;        // texels: 4 x 4
constexpr int kSize = 8;     // photographs: 8 x 8 pixels, one per texel and a margin
constexpr int kLights = 2;   // lights and cameras differ in number, so a swap names other files
constexpr int kCameras = 3;  // ... and cameras outer: six pairs

class CheckTest;
using Step = std::function<void(CheckTest&)>;
using ArgsEdit = std::function<void(std::vector<std::string>*)>;

class CheckTest : public TempDirTest {
 public:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* strFolder : {"p", "src", "ref", "dst"}) {
      ASSERT_EQ(0, mkdir(PathOf(strFolder).c_str(), 0755));
    }
    // Texel (i, j) on pixel (row i + 2, column j + 2): one photograph pixel per texel.
    WriteGrid(PathOf("p"), kN, 1, 3, 3);
    for (int iCamera = 0; iCamera < kCameras; ++iCamera) {
      WriteIdentityCamera(PathOf("p"), iCamera);
      for (int iLight = 0; iLight < kLights; ++iLight) WritePair(iLight, iCamera);
    }
  }

  // The high exposure 4 times the low one, as expValHigh 2 and expValLow 0.5 say.
  void WritePair(int iLight, int iCamera) {
    WritePng(Src("refl1", iLight, iCamera), MakeImage(kSize, kSize, 160, 120, 80));
    WritePng(Src("refl0", iLight, iCamera), MakeImage(kSize, kSize, 40, 30, 20));
    WritePng(Ref(iLight, iCamera), MakeImage(kN, kN, 200, 200, 200));
  }

  std::string Src(const char* strStem, int iLight, int iCamera) const {
    return PathOf("src/" + PairFileName(strStem, iLight, iCamera, "png"));
  }
  std::string Ref(int iLight, int iCamera) const {
    return PathOf("ref/" + PairFileName("gaussSpec", iLight, iCamera, "png"));
  }

  std::vector<std::string> Args() const {
    return {PathOf("p"),
            PathOf("src"),
            PathOf("dst"),
            PathOf("ref"),
            std::to_string(kLights),
            std::to_string(kCameras),
            "4",
            std::to_string(kN),
            "2",
            "0.5",
            "1",
            "200"};
  }

  // The outputs of mode 4 for these (light, camera) pairs, as a run that stopped left them.
  void WriteOutputs(const std::vector<std::pair<int, int>>& pairs) {
    for (const auto& pair : pairs) {
      for (const char* strExt : {"png", "float"}) {
        WriteAll(PathOf("dst/" + PairFileName("norm_btf", pair.first, pair.second, strExt)), "x");
      }
    }
  }

  // Texts name the folders as {p}, {src}, {ref} and {dst}.
  std::string Expand(std::string strText) const {
    for (const char* strFolder : {"p", "src", "ref", "dst"}) {
      const std::string strKey = std::string("{") + strFolder + "}";
      for (std::size_t n; (n = strText.find(strKey)) != std::string::npos;) {
        strText.replace(n, strKey.size(), PathOf(strFolder));
      }
    }
    return strText;
  }
};

std::vector<std::string> Lines(const std::string& strOut) {
  std::vector<std::string> lines;
  std::size_t nStart = 0;
  for (std::size_t nEnd; (nEnd = strOut.find('\n', nStart)) != std::string::npos;
       nStart = nEnd + 1) {
    lines.push_back(strOut.substr(nStart, nEnd - nStart));
  }
  if (nStart < strOut.size()) lines.push_back(strOut.substr(nStart));
  return lines;
}

TEST_F(CheckTest, TheCaptureAsMadePassesClean) {
  std::string strOut;
  EXPECT_EQ(0, RunInProcess(RunCheck, "warpsmith-check", Args(), &strOut));
  EXPECT_EQ(
      "warpsmith-check: 0 errors, 0 warnings; the walk makes 6 pairs and writes up to 7608 bytes "
      "(7.6 KB)\n",
      strOut);
}

struct Mistake {
  const char* strName;
  Step Break;
  ArgsEdit EditArgs;
  int iStatus;
  const char* strLine;  // a whole line of the output
};
void PrintTo(const Mistake& m, std::ostream* pOs) { *pOs << m.strName; }

ArgsEdit Set(std::size_t nArg, const char* strValue) {
  return [=](std::vector<std::string>* pArgs) { (*pArgs)[nArg - 1] = strValue; };
}
ArgsEdit Skips(const char* strCamera, const char* strLight) {
  return [=](std::vector<std::string>* pArgs) {
    pArgs->push_back(strCamera);
    pArgs->push_back(strLight);
  };
}
void Nothing(CheckTest&) {}
void AsGiven(std::vector<std::string>*) {}

const Mistake kMistakes[] = {
    {"LetterOInNumLights", Nothing, Set(5, "2O"), 1,
     "warpsmith-check: error: numLights \"2O\" is read as 2: type the number alone"},
    {"CommaAfterExposure", Nothing, Set(10, "0.5,"), 1,
     "warpsmith-check: error: expValLow \"0.5,\" is read as 0.5: type the number alone"},
    {"LetterInTextureSize", Nothing, Set(8, "4x"), 1,
     "warpsmith-check: error: textureSize \"4x\" is read as 4: type the number alone"},
    {"NoNumberAtAll", Nothing, Set(12, "two hundred"), 1,
     "warpsmith-check: error: scale \"two hundred\" is read as 0: give a number"},
    {"NumberBeyondInt", Nothing, Set(6, "99999999999"), 1,
     "warpsmith-check: error: numCameras \"99999999999\" is read as 2147483647: give a number "
     "Warpsmith can count to"},
    {"ExposureReadAsZero", Nothing, Set(10, "O.5"), 1,
     "warpsmith-check: error: expValLow must be a finite number above 0, not \"O.5\" (read as 0)"},
    {"CountsSwapped", Nothing,
     [](std::vector<std::string>* pArgs) {
       (*pArgs)[4] = std::to_string(kCameras);
       (*pArgs)[5] = std::to_string(kLights);
     },
     1,
     "warpsmith-check: error: numLights 3 and numCameras 2 look swapped: the photographs are of 2 "
     "lights and 3 cameras; give numLights 2 numCameras 3"},
    {"PhotographMissing", [](CheckTest& t) { std::remove(t.Src("refl0", 1, 2).c_str()); }, AsGiven,
     1,
     "warpsmith-check: error: 1 of the 6 low exposures the walk needs are missing: "
     "{src}/refl0_001_02.png; add them, or give the numLights and numCameras of the capture"},
    {"CameraFileMissing",
     [](CheckTest& t) { std::remove(CameraFileName(t.PathOf("p"), 1).c_str()); }, AsGiven, 1,
     "warpsmith-check: error: 1 of the 3 camera files the walk needs are missing: "
     "{p}/texturePoints2d_01.txt; add them, or give the numCameras of the capture"},
    {"CameraBeyondTheWalk", [](CheckTest& t) { WriteIdentityCamera(t.PathOf("p"), 3); }, AsGiven, 0,
     "warpsmith-check: warning: camera 03 has files, but numCameras is 3: give numCameras 4 to "
     "include it"},
    {"LightsBeyondTheWalk", Nothing, Set(5, "1"), 0,
     "warpsmith-check: warning: light 001 has photographs, but numLights is 1: give numLights 2 to "
     "include it"},
    {"SkipToCameraPastTheEnd", Nothing, Skips("3", "0"), 1,
     "warpsmith-check: error: skip_to_camera 3 is not below numCameras 3: nothing would be done; "
     "give a camera from 0 to 2"},
    {"SkipToLightPastTheEnd", Nothing, Skips("0", "2"), 1,
     "warpsmith-check: error: skip_to_light 2 is not below numLights 2: camera 00 would do no "
     "light; give a light from 0 to 1"},
    {"SkipsSwappedOnAResume",
     [](CheckTest& t) {
       t.WriteOutputs({{0, 0}, {1, 0}});
     },
     Skips("0", "1"), 1,
     "warpsmith-check: error: skip_to_camera 0 and skip_to_light 1 look swapped: {dst} holds the "
     "outputs up to camera 01, light 000; give skip_to_camera 1 skip_to_light 0"},
    {"ResumeAtTheFirstPairNotDone",
     [](CheckTest& t) {
       t.WriteOutputs({{0, 0}, {1, 0}, {0, 1}});
     },
     Skips("1", "1"), 0,
     "warpsmith-check: warning: skip_to_camera 1 skip_to_light 1: the walk leaves out camera 00 "
     "and light 000 of camera 01, whose outputs {dst} holds"},
    {"ResumePastPairsNotDone",
     [](CheckTest& t) {
       t.WriteOutputs({{0, 0}, {1, 0}});
     },
     Skips("2", "0"), 0,
     "warpsmith-check: warning: skip_to_camera 2 skip_to_light 0: the walk leaves out cameras 00 "
     "to 01, and 2 of those 4 pairs have no outputs in {dst}, the first camera 01, light 000; to "
     "do them, give skip_to_camera 1 skip_to_light 0"},
    {"DestinationMissing", [](CheckTest& t) { rmdir(t.PathOf("dst").c_str()); }, AsGiven, 1,
     "warpsmith-check: error: destImagesDir {dst} does not exist: create it before the run"},
    {"GridForAnotherTextureSize", Nothing, Set(8, "2"), 1,
     "warpsmith-check: error: {p}/texturePoints3d.txt: it holds 16 records, textureSize 2 needs 4 "
     "(the file fits textureSize 4)"},
};

class CheckMistakeTest : public CheckTest, public testing::WithParamInterface<Mistake> {};

TEST_P(CheckMistakeTest, PrintsItsLine) {
  const Mistake& m = GetParam();
  m.Break(*this);
  std::vector<std::string> args = Args();
  m.EditArgs(&args);
  std::string strOut;
  EXPECT_EQ(m.iStatus, RunInProcess(RunCheck, "warpsmith-check", args, &strOut)) << strOut;
  EXPECT_THAT(Lines(strOut), testing::Contains(Expand(m.strLine))) << strOut;
}
INSTANTIATE_TEST_SUITE_P(Rows, CheckMistakeTest, testing::ValuesIn(kMistakes),
                         testing::PrintToStringParamName());

TEST(RunCheck, RefusesAWrongCommandLineWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* strFirstLine;
  };
  const Case kCases[] = {
      {{"p", "src", "dst", "ref", "2", "3", "4", "4", "2", "0.5", "1"},
       "warpsmith-check: error: 11 arguments, Warpsmith takes 12 to 14"},
      {{"p", "src", "dst", "ref", "2", "3", "4", "4", "2", "0.5", "1", "200", "0", "0", "-j"},
       "warpsmith-check: error: 15 arguments, Warpsmith takes 12 to 14"},
      {{"p", "src", "dst", "ref", "2", "3", "5", "4", "2", "0.5", "1", "200"},
       "warpsmith-check: error: output mode \"5\" is read as 5: give 1 (rectify), 2 (8-bit), 3 "
       "(float) or 4 (both)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strFirstLine);
    std::string strOut;
    EXPECT_EQ(2, RunInProcess(RunCheck, "warpsmith-check", c.args, &strOut));
    EXPECT_EQ(std::string(c.strFirstLine) + "\n" + kCheckUsage, strOut);
  }
}

}  // namespace
