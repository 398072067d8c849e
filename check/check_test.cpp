// warpsmith-check on a small capture made by each test: the capture as made passes clean, and
// each row of the table makes one mistake a lab makes and names the exact line it must print.
#include "check.h"

#include <gmock/gmock.h>
#include <sched.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "png_forms.h"
#include "png_io.h"
#include "run_loop.h"
#include "sampled_reads.h"
#include "test_util.h"

namespace {

using testing::HasSubstr;
using namespace std::string_literals;

constexpr int kN = 4;        // texels: 4 x 4
// The grid covers pixels 3 to 6 of 8, counted from 1, so 2 pixels of margin remain on each side.
// That is why a row can swap or negate matrix rows and still find every texel inside the
// photograph.
constexpr int kSize = 8;     // photographs: 8 x 8 pixels, one per texel and a margin
constexpr int kLights = 2;   // lights and cameras differ in number, so a swap names other files
constexpr int kCameras = 3;  // ... and cameras outer: six pairs

// Declared ahead of its definition because Step, used by the mistake table, takes a CheckTest by
// reference.
class CheckTest;
using Step = std::function<void(CheckTest&)>;
using ArgsEdit = std::function<void(std::vector<std::string>*)>;

// Builds a complete, correct capture in a temporary directory for each test, so a test changes one
// thing and can put whatever the check then prints down to that change. The folder dst starts
// empty: a test about resuming or replacing outputs must first call WriteOutputs.
class CheckTest : public TempDirTest {
 public:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* strFolder : {"p", "src", "ref", "dst"}) {
      // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
      // half-made capture.
      ASSERT_EQ(0, mkdir(PathOf(strFolder).c_str(), 0755));
    }
    // Texel (i, j) on pixel (row i + 2, column j + 2): one photograph pixel per texel.
    WriteGrid(PathOf("p"), kN, 1, 3, 3);
    // Files are made for cameras 0 to 2 and lights 0 to 1, the 6 pairs that the summary lines
    // count. A test that wants a camera or light beyond the walk adds it itself.
    for (int iCamera = 0; iCamera < kCameras; ++iCamera) {
      WriteIdentityCamera(PathOf("p"), iCamera);
      for (int iLight = 0; iLight < kLights; ++iLight) WritePair(iLight, iCamera);
    }
  }

  // The high exposure 4 times the low one, as expValHigh 2 and expValLow 0.5 say.
  void WritePair(int iLight, int iCamera) {
    WritePng(Src("refl1", iLight, iCamera), MakeImage(kSize, kSize, 160, 120, 80));
    WritePng(Src("refl0", iLight, iCamera), MakeImage(kSize, kSize, 40, 30, 20));
    // The reference has one pixel per texel, so it is 4 x 4 while the photographs are 8 x 8.
    WritePng(Ref(iLight, iCamera), MakeImage(kN, kN, 200, 200, 200));
  }

  // The light comes before the camera, both in the parameters and in the file name: stem refl0,
  // light 1, camera 2 gives src/refl0_001_02.png.
  std::string Src(const char* strStem, int iLight, int iCamera) const {
    return PathOf("src/" + PairFileName(strStem, iLight, iCamera, "png"));
  }
  std::string Ref(int iLight, int iCamera) const {
    return PathOf("ref/" + PairFileName("gaussSpec", iLight, iCamera, "png"));
  }

  // The order is the command line's own, and tests edit it by position: index 4 is numLights, 5
  // numCameras, 6 the output mode, 7 textureSize, 8 and 9 the high and low exposure values, 11 the
  // scale. The two optional skip arguments are left out, so a row can append them as arguments 13
  // and 14.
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
        // One byte is enough content, because the expected lines count these files as outputs
        // though they are no real PNG or float data. Each pair adds two files, which is why one
        // pair shows up as 2 outputs in OutputsToBeReplaced.
        WriteAll(PathOf("dst/" + PairFileName("norm_btf", pair.first, pair.second, strExt)), "x");
      }
    }
  }

  // Texts name the folders as {p}, {src}, {ref} and {dst}.
  std::string Expand(std::string strText) const {
    // The temporary directory differs from run to run, so expected texts can't hold real paths and
    // are completed here, while the fixture exists. Each key is replaced until none is left, as
    // one line may name the same folder several times.
    for (const char* strFolder : {"p", "src", "ref", "dst"}) {
      const std::string strKey = std::string("{") + strFolder + "}";
      for (std::size_t n; (n = strText.find(strKey)) != std::string::npos;) {
        strText.replace(n, strKey.size(), PathOf(strFolder));
      }
    }
    return strText;
  }
};

// Splits the output so that a test can compare whole lines. A final newline adds no empty entry,
// while a last line without one is still kept: "a\nb" and "a\nb\n" both give a and b.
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
  // The whole output is compared, not just one line, so any stray warning on a correct capture
  // fails here. The 7608 bytes are 6 pairs of 1268, of which 192 are the float texture: 4 x 4
  // texels, 3 channels, 4 bytes each.
  EXPECT_EQ(0, RunInProcess(RunCheck, "warpsmith-check", Args(), &strOut));
  EXPECT_EQ(
      "warpsmith-check: 0 errors, 0 warnings; the walk makes 6 pairs and writes up to 7608 bytes "
      "(7.6 KB)\n",
      strOut);
}

TEST_F(CheckTest, SwappedCountsExplainTheFilesMissingAndBeyondAlone) {
  std::vector<std::string> args = Args();
  // With 3 lights and 2 cameras the walk would look for photographs of a light 2 that has none and
  // pass over camera 2, which has some. The exact comparison below requires the one swap message
  // to stand in for all of those lines. The pair count stays 6, as 3 x 2 equals 2 x 3.
  std::swap(args[4], args[5]);
  std::string strOut;
  EXPECT_EQ(1, RunInProcess(RunCheck, "warpsmith-check", args, &strOut));
  EXPECT_EQ(
      "warpsmith-check: error: numLights 3 and numCameras 2 look swapped: the photographs are of 2 "
      "lights and 3 cameras; give numLights 2 numCameras 3\n"
      "warpsmith-check: 1 error, 0 warnings; the walk makes 6 pairs and writes up to 7608 bytes "
      "(7.6 KB)\n",
      strOut);
}

// Whatever it finds, the check leaves every folder as it was.
TEST_F(CheckTest, WritesNothing) {
  std::vector<std::string> args = Args();
  args[9] = "0.1";  // an error, found after reading the sampled pairs
  std::vector<std::vector<std::string>> before;
  // Both snapshots visit the folders in the same order, so the comparison below sets each folder
  // against itself.
  for (const char* strFolder : {"p", "src", "ref", "dst"})
    before.push_back(ListDir(PathOf(strFolder)));
  std::string strOut;
  EXPECT_EQ(1, RunInProcess(RunCheck, "warpsmith-check", args, &strOut));
  std::vector<std::vector<std::string>> after;
  for (const char* strFolder : {"p", "src", "ref", "dst"})
    after.push_back(ListDir(PathOf(strFolder)));
  EXPECT_EQ(before, after);
  // Looks at the directory above the four folders as well, where a stray file would escape the
  // comparison of their contents.
  EXPECT_EQ((std::vector<std::string>{"dst", "p", "ref", "src"}), ListDir());
}

// One row of the table: how to spoil the capture, how to edit the command line, and what must come
// out. Either step may do nothing, through Nothing or AsGiven, but it can't be left empty, since
// the test calls both without looking.
struct Mistake {
  const char* strName;
  // Runs after SetUp, so it finds the finished capture and may remove or overwrite any of its
  // files.
  Step Break;
  ArgsEdit EditArgs;
  // The exit status: 1 when the row causes an error, 0 when it causes a warning or nothing at all.
  int iStatus;
  // Holds folder keys such as {src} that Expand fills in when the test runs, since no temporary
  // directory exists yet when the table is built.
  const char* strLine;  // a whole line of the output
};
// Prints the name alone, which PrintToStringParamName turns into the test's name. Row names must
// therefore be unique and made of letters and digits.
void PrintTo(const Mistake& m, std::ostream* pOs) { *pOs << m.strName; }

// Counts arguments from 1, as the command line is read, so Set(5, ...) changes index 4, numLights.
// Rows that edit the vector directly count from 0. The pointer is captured, not the text, so pass
// string literals.
ArgsEdit Set(std::size_t nArg, const char* strValue) {
  return [=](std::vector<std::string>* pArgs) { (*pArgs)[nArg - 1] = strValue; };
}
// Appends arguments 13 and 14, camera first and then light. This is the reverse of the (light,
// camera) order of the pairs given to WriteOutputs: Skips("1", "0") resumes at pair {0, 1}.
ArgsEdit Skips(const char* strCamera, const char* strLight) {
  return [=](std::vector<std::string>* pArgs) {
    pArgs->push_back(strCamera);
    pArgs->push_back(strLight);
  };
}
void Nothing(CheckTest&) {}
void AsGiven(std::vector<std::string>*) {}

// Where a row rewrites the grid, the spacing and start passed to WriteGrid give the numbers in its
// line. Starting at 6 with spacing 1 puts texels on pixels 6, 7, 8 and 9, and 9 lies outside an
// 8-pixel photograph: 4 of 16 texels, 25 %. A spacing of 0.25 makes 4 texels span 1 pixel, hence
// textureSize 1, and 2.25 makes them span 9.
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
    {"ScaleOfZero", Nothing, Set(12, "0"), 1,
     "warpsmith-check: error: scale \"0\" is read as 0, which makes every 8-bit texel 0: give the "
     "8-bit value of the white target's reflectance, such as 200"},
    {"ScaleWithoutEffectInFloatMode", Nothing,
     [](std::vector<std::string>* pArgs) {
       (*pArgs)[6] = "3";
       (*pArgs)[11] = "0";
     },
     0,
     "warpsmith-check: 0 errors, 0 warnings; the walk makes 6 pairs and writes up to 1152 bytes "
     "(1.2 KB)"},
    {"CountsSwapped", Nothing,
     [](std::vector<std::string>* pArgs) {
       (*pArgs)[4] = std::to_string(kCameras);
       (*pArgs)[5] = std::to_string(kLights);
     },
     1,
     "warpsmith-check: error: numLights 3 and numCameras 2 look swapped: the photographs are of 2 "
     "lights and 3 cameras; give numLights 2 numCameras 3"},
    {"PhotographMissing",
     [](CheckTest& t) {
       // The pair is incomplete, not absent: its high exposure stays, so the count must be kept
       // per kind of file, 1 of the 6 low exposures.
       std::remove(t.Src("refl0", 1, 2).c_str());
       // A pair beyond the walk makes up for none that is missing.
       t.WritePair(0, 3);
     },
     AsGiven, 1,
     "warpsmith-check: error: 1 of the 6 low exposures the walk needs are missing: "
     "{src}/refl0_001_02.png; add them, or give the numLights and numCameras of the capture"},
    {"ResumeNeedsNoFilesOfPairsLeftOut",
     [](CheckTest& t) {
       // Pair (0, 0) loses its high exposure but has its outputs, and the skips start the walk at
       // light 1 of camera 0. The missing file must then count for nothing, and the size falls to
       // 5 x 1268 = 6340 bytes.
       std::remove(t.Src("refl1", 0, 0).c_str());
       t.WriteOutputs({{0, 0}});
     },
     Skips("0", "1"), 0,
     "warpsmith-check: 0 errors, 1 warning; the walk makes 5 pairs and writes up to 6340 bytes "
     "(6.3 KB)"},
    {"ResumeNearTheEndOfAHugeWalk",
     [](CheckTest& t) {
       // The only pair done out of more than four thousand million, so the count of pairs without
       // outputs is one below the count left out.
       t.WriteOutputs({{0, 0}});
     },
     [](std::vector<std::string>* pArgs) {
       (*pArgs)[5] = "2147483647";
       // The walk leaves out 2147483646 x 2 + 1 = 4294967293 pairs, more than a 32-bit int holds,
       // so the pair counts need a wider type. Checking those pairs one by one would also take far
       // too long for a test.
       pArgs->push_back("2147483646");
       pArgs->push_back("1");
     },
     1,
     "warpsmith-check: warning: skip_to_camera 2147483646 skip_to_light 1: the walk leaves out "
     "cameras 00 to 2147483645 and light 000 of camera 2147483646, and 4294967292 of those "
     "4294967293 pairs have no outputs in {dst}, the first camera 00, light 001; to do them, give "
     "skip_to_camera 0 skip_to_light 1"},
    {"ModeOneLooksForItsOwnPhotographs", Nothing, Set(7, "1"), 1,
     "warpsmith-check: error: 6 of the 6 photographs the walk needs are missing: "
     "{src}/refl_000_00.png, {src}/refl_001_00.png, {src}/refl_000_01.png and 3 more; add them, or "
     "give the numLights and numCameras of the capture"},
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
       // Both lights of camera 0 are done, so the run should resume at camera 1, light 0. The row
       // gives 0 and 1, exactly that pair the other way round, which is what lets the check
       // suggest the swap.
       t.WriteOutputs({{0, 0}, {1, 0}});
     },
     Skips("0", "1"), 1,
     "warpsmith-check: error: skip_to_camera 0 and skip_to_light 1 look swapped: {dst} holds the "
     "outputs of every pair before camera 01, light 000; give skip_to_camera 1 skip_to_light 0"},
    {"ResumeAtTheFirstPairNotDone",
     [](CheckTest& t) {
       // These three pairs are all that comes before camera 1, light 1, as lights run within a
       // camera. The line confirms the resume point instead of proposing another.
       t.WriteOutputs({{0, 0}, {1, 0}, {0, 1}});
     },
     Skips("1", "1"), 0,
     "warpsmith-check: warning: skip_to_camera 1 skip_to_light 1: the walk leaves out camera 00 "
     "and light 000 of camera 01, whose outputs {dst} holds"},
    {"ResumePastPairsNotDone",
     [](CheckTest& t) {
       // Skipping to camera 2 leaves out 4 pairs, but only the two of camera 0 are done. The first
       // one without outputs is camera 1, light 0, which the line gives as the place to resume.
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
     "(the file fits textureSize 4); give the textureSize of the grid, or the grid of this "
     "textureSize"},
    {"NumCamerasWithoutEnd", Nothing, Set(6, "2147483647"), 1,
     "warpsmith-check: error: 2147483644 of the 2147483647 camera files the walk needs are "
     "missing: {p}/texturePoints2d_03.txt, {p}/texturePoints2d_04.txt, {p}/texturePoints2d_05.txt "
     "and 2147483641 more; add them, or give the numCameras of the capture"},
    {"DestinationIsAFile",
     [](CheckTest& t) {
       // The folder is still empty here, so rmdir succeeds and frees the name for a plain file.
       // The check must tell this case from a destination that does not exist.
       rmdir(t.PathOf("dst").c_str());
       WriteAll(t.PathOf("dst"), "");
     },
     AsGiven, 1,
     "warpsmith-check: error: destImagesDir {dst} cannot be read: Not a directory; give a folder "
     "for the textures"},
    {"OutputsToBeReplaced",
     [](CheckTest& t) {
       // One finished pair, the last of the walk, with no skips given: the run would come to it
       // and replace both its files.
       t.WriteOutputs({{1, 2}});
     },
     AsGiven, 0,
     "warpsmith-check: warning: destImagesDir {dst} already holds 2 outputs of this walk, which "
     "the run would replace"},
    {"TransposedMatrix",
     [](CheckTest& t) {
       // The transpose of the matrix that shifts the photograph by 2 pixels: every h2 is large.
       WriteAll(CameraFileName(t.PathOf("p"), 1), "0 0 0\n1 0 0\n0 1 0\n2 2 1\n");
     },
     AsGiven, 1,
     "warpsmith-check: error: camera 01 ({p}/texturePoints2d_01.txt): no texel falls inside its 8 "
     "x 8 photographs: the file must hold the centre, then the 3 rows (not the columns) of the 3 x "
     "3 matrix M, for pixels counted from 1"},
    {"ThreeByFourMatrix",
     [](CheckTest& t) {
       // The centre and a 3 x 4 matrix make 15 numbers, which also divide evenly into records of
       // 3. Read that way the rows shift silently, so the line layout has to give the mistake
       // away.
       WriteAll(CameraFileName(t.PathOf("p"), 1), "0 0 0\n1 0 0 0\n0 1 0 0\n0 0 1 0\n");
     },
     AsGiven, 1,
     "warpsmith-check: error: {p}/texturePoints2d_01.txt holds a centre and a 3 x 4 matrix, which "
     "Warpsmith reads as records of 3 numbers: give the centre, then the 3 rows of M, the first "
     "three columns of the 3 x 4 matrix"},
    {"ThreeByFourMatrixWithoutCentre",
     [](CheckTest& t) {
       // Twelve numbers make 4 records of 3, exactly what a correct file holds, so the count alone
       // can't show this mistake.
       WriteAll(CameraFileName(t.PathOf("p"), 1), "1 0 0 0\n0 1 0 0\n0 0 1 0\n");
     },
     AsGiven, 1,
     "warpsmith-check: error: {p}/texturePoints2d_01.txt holds a 3 x 4 matrix without the centre, "
     "which Warpsmith reads as records of 3 numbers: give the centre, then the 3 rows of M, the "
     "first three columns of the 3 x 4 matrix"},
    {"FurtherCalibrationInACameraFile",
     [](CheckTest& t) {
       // Three distortion coefficients after the records, and a line of four numbers.
       WriteAll(CameraFileName(t.PathOf("p"), 1),
                "0 0 0\n1 0 0\n0 1 0\n0 0 1\n-0.1 0.01 0.001\n1 2 3 4\n");
     },
     AsGiven, 0,
     "warpsmith-check: 0 errors, 0 warnings; the walk makes 6 pairs and writes up to 7608 bytes "
     "(7.6 KB)"},
    {"TypoInACameraFile",
     [](CheckTest& t) {
       // The letter O stands where the last number of the second line belongs. The centre is
       // record 1, so the first matrix row is record 2 of 4.
       WriteAll(CameraFileName(t.PathOf("p"), 2), "0 0 0\n1 0 O\n0 1 0\n0 0 1\n");
     },
     AsGiven, 1,
     "warpsmith-check: error: {p}/texturePoints2d_02.txt: record 2 of 4 holds something that is "
     "not a number; correct the file"},
    {"GridMissing", [](CheckTest& t) { std::remove(t.PathOf("p/texturePoints3d.txt").c_str()); },
     AsGiven, 1,
     "warpsmith-check: error: {p}/texturePoints3d.txt cannot be opened: check its name and "
     "permissions"},
    {"NotANumberInTheGrid",
     [](CheckTest& t) {
       // The text nan can be read as a number, so this row needs a test for finite values, and its
       // message differs from the one for a typo.
       WriteAll(t.PathOf("p/texturePoints3d.txt"),
                ReadAll(t.PathOf("p/texturePoints3d.txt")).replace(0, 1, "nan"));
     },
     AsGiven, 1,
     "warpsmith-check: error: {p}/texturePoints3d.txt: record 1 of 16 holds nan, not a finite "
     "number; correct the file"},
    {"NumberBeyondAFloatInACameraFile",
     [](CheckTest& t) {
       // 1e39 is an ordinary double but lies above the largest float, about 3.4e38, so it can't be
       // kept as a finite float.
       WriteAll(CameraFileName(t.PathOf("p"), 1), "0 0 0\n1 0 0\n0 1 0\n0 0 1e39\n");
       // The camera files are read even when the grid cannot be.
       WriteAll(t.PathOf("p/texturePoints3d.txt"), "");
     },
     AsGiven, 1,
     "warpsmith-check: error: {p}/texturePoints2d_01.txt: record 4 of 4 holds inf or a number "
     "beyond a float's range, not a finite number; correct the file"},
    {"SomeTexelsOutside", [](CheckTest& t) { WriteGrid(t.PathOf("p"), kN, 1, 6, 3); }, AsGiven, 0,
     "warpsmith-check: warning: camera 00 ({p}/texturePoints2d_00.txt): 4 of 16 texels (25.0 %) "
     "fall outside its 8 x 8 photographs and will be black"},
    {"CameraBehindTheSample",
     [](CheckTest& t) {
       // Negating the whole matrix leaves each texel on the same pixel, because the signs cancel
       // in the division by h2. Only the sign of h2 itself, -1 for each texel here, shows that the
       // sample is behind the camera.
       WriteAll(CameraFileName(t.PathOf("p"), 0), "0 0 0\n-1 0 0\n0 -1 0\n0 0 -1\n");
     },
     AsGiven, 0,
     "warpsmith-check: warning: camera 00 ({p}/texturePoints2d_00.txt): the sample lies behind the "
     "camera (h2 < 0 for 100.0 % of the texels): check the sign of its matrix and its centre"},
    {"TextureMirrored",
     [](CheckTest& t) {
       // Swapping the first two rows exchanges the pixel's two coordinates. The grid is square and
       // starts at 3 both ways, so every texel still lands inside and only the orientation gives
       // the mistake away.
       WriteAll(CameraFileName(t.PathOf("p"), 0), "0 0 0\n0 1 0\n1 0 0\n0 0 1\n");
     },
     AsGiven, 0,
     "warpsmith-check: warning: camera 00 ({p}/texturePoints2d_00.txt): the texture is mirrored "
     "against its photographs: check the order of the grid's records (row by row, i outer) and the "
     "rows of the matrix"},
    {"TexelsFinerThanPixels", [](CheckTest& t) { WriteGrid(t.PathOf("p"), kN, 0.25, 3, 3); },
     AsGiven, 0,
     "warpsmith-check: warning: camera 00 ({p}/texturePoints2d_00.txt): one texel spans 0.25 to "
     "0.25 photograph pixels, 0.25 on the median: textureSize 1 would match its photographs"},
    {"TexelsCoarserThanPixels", [](CheckTest& t) { WriteGrid(t.PathOf("p"), kN, 2.25, 1, 1); },
     AsGiven, 0,
     "warpsmith-check: warning: camera 00 ({p}/texturePoints2d_00.txt): one texel spans 2.25 to "
     "2.25 photograph pixels, 2.25 on the median: textureSize 9 would match its photographs"},
    {"ExposuresSwapped", Nothing,
     [](std::vector<std::string>* pArgs) {
       (*pArgs)[8] = "0.5";
       (*pArgs)[9] = "2";
     },
     1,
     "warpsmith-check: error: expValHigh and expValLow look swapped: the high exposures measure 4 "
     "times the low ones on 5 sampled pairs, and expValHigh / expValLow is 0.25; give expValHigh 2 "
     "expValLow 0.5"},
    {"ExposureValueWrong", Nothing, Set(10, "0.1"), 1,
     "warpsmith-check: error: the high exposures measure 4 times the low ones on 5 sampled pairs, "
     "and expValHigh / expValLow is 20: give the exposure values the photographs were taken with"},
    {"SaturatedInBothExposures",
     [](CheckTest& t) {
       // Only the first channel is bright in both exposures, and the other two keep their usual
       // values. One such channel is enough for a texel to count, hence 16 of 16.
       WritePng(t.Src("refl1", 0, 0), MakeImage(kSize, kSize, 250, 120, 80));
       WritePng(t.Src("refl0", 0, 0), MakeImage(kSize, kSize, 245, 30, 20));
     },
     AsGiven, 0,
     "warpsmith-check: warning: {src}/refl0_000_00.png: 16 of 16 texels (100.0 %) are saturated in "
     "both exposures, so their reflectance is too low: take a shorter low exposure"},
    {"DarkReference", [](CheckTest& t) { WritePng(t.Ref(0, 0), MakeImage(kN, kN, 1, 1, 0)); },
     AsGiven, 0,
     "warpsmith-check: warning: {ref}/gaussSpec_000_00.png: 16 of the 16 texels its camera sees "
     "(100.0 %) are at or below 1 and give black texels: check the white target's photograph"},
    {"LowExposureOfAnotherSize",
     [](CheckTest& t) { WritePng(t.Src("refl0", 1, 1), MakeImage(kSize, kSize / 2, 40, 30, 20)); },
     AsGiven, 1,
     "warpsmith-check: error: {src}/refl0_001_01.png is 8 x 4 pixels, its high exposure is 8 x 8: "
     "take both exposures at one size"},
    {"PhotographsOfACameraDiffer",
     [](CheckTest& t) {
       // Both exposures of the pair change to 10 x 8, so they still agree with each other and only
       // the comparison with the camera's other photographs can fail.
       WritePng(t.Src("refl1", 1, 1), MakeImage(kSize + 2, kSize, 160, 120, 80));
       WritePng(t.Src("refl0", 1, 1), MakeImage(kSize + 2, kSize, 40, 30, 20));
     },
     AsGiven, 1,
     "warpsmith-check: error: {src}/refl1_001_01.png is 10 x 8 pixels, the other photographs of "
     "camera 01 are 8 x 8: take them all at one size"},
    {"ReferenceForAnotherTextureSize",
     [](CheckTest& t) { WritePng(t.Ref(0, 2), MakeImage(kSize, kSize, 200, 200, 200)); }, AsGiven,
     1,
     "warpsmith-check: error: {ref}/gaussSpec_000_02.png is 8 x 8 pixels, the texture is 4 x 4: "
     "make the references with textureSize 4"},
    {"SixteenBitPhotograph",
     [](CheckTest& t) {
       PngForm form;
       // The form has to be filled in before PngFormRowBytes is called, as the size of the pixel
       // buffer follows from it.
       form.iWidth = form.iHeight = kSize;
       form.iBitDepth = 16;
       WriteAll(t.Src("refl1", 0, 1),
                EncodePng(form, std::vector<unsigned char>(PngFormRowBytes(form) * kSize, 90)));
     },
     AsGiven, 1,
     "warpsmith-check: error: {src}/refl1_000_01.png is 16-bit RGB, Warpsmith needs 8-bit RGB: "
     "save it so"},
    {"InterlacedPhotograph",
     [](CheckTest& t) {
       PngForm form;
       form.iWidth = form.iHeight = kSize;
       form.bInterlaced = true;
       WriteAll(t.Src("refl0", 0, 1),
                EncodePng(form, std::vector<unsigned char>(PngFormRowBytes(form) * kSize, 40)));
     },
     AsGiven, 0,
     "warpsmith-check: warning: {src}/refl0_000_01.png is interlaced, which reads slowly: save it "
     "without interlacing"},
    {"DamagedImageData",
     [](CheckTest& t) {
       // The first IDAT chunk's CRC changed: the header is sound, the image data is not.
       std::string strBytes = ReadAll(t.Src("refl1", 0, 0));
       // In a PNG chunk the 4 length bytes stand just before the type, and the CRC follows the
       // data. Finding the type is therefore enough to locate both.
       const std::size_t nType = strBytes.find("IDAT");
       std::size_t nLength = 0;
       // Builds the length from its 4 bytes, highest first: 00 00 01 20 gives 1 x 256 + 32 = 288.
       // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
       // spoil the sum.
       for (std::size_t n = nType - 4; n < nType; ++n) {
         nLength = nLength << 8 | static_cast<unsigned char>(strBytes[n]);
       }
       // Skips the 4 type bytes and the data to reach the first CRC byte. XOR with a value other
       // than 0 is sure to change it, whatever it was.
       strBytes[nType + 4 + nLength] ^= 0x55;
       WriteAll(t.Src("refl1", 0, 0), strBytes);
     },
     AsGiven, 1,
     "warpsmith-check: error: {src}/refl1_000_00.png cannot be read: IDAT: CRC error; replace it"},
    {"NotAPng", [](CheckTest& t) { WriteAll(t.Ref(1, 1), "GIF89a"); }, AsGiven, 1,
     "warpsmith-check: error: {ref}/gaussSpec_001_01.png cannot be read: not a PNG file; replace "
     "it"},
};

// Takes only the parameter interface beside CheckTest, which brings the gtest fixture already.
// Each row runs as a test of its own on a freshly made capture, so no mistake carries over to the
// next row.
class CheckMistakeTest : public CheckTest, public testing::WithParamInterface<Mistake> {};

TEST_P(CheckMistakeTest, PrintsItsLine) {
  const Mistake& m = GetParam();
  m.Break(*this);
  std::vector<std::string> args = Args();
  m.EditArgs(&args);
  std::string strOut;
  EXPECT_EQ(m.iStatus, RunInProcess(RunCheck, "warpsmith-check", args, &strOut)) << strOut;
  // Looks for the line among all that are printed, since one mistake may rightly cause others. The
  // status above catches an unexpected error in rows that should only warn.
  EXPECT_THAT(Lines(strOut), testing::Contains(Expand(m.strLine))) << strOut;
}
INSTANTIATE_TEST_SUITE_P(Rows, CheckMistakeTest, testing::ValuesIn(kMistakes),
                         testing::PrintToStringParamName());

// Uses no fixture: the folders named here are never made, as the check must turn the command line
// down before it looks at any of them.
TEST(RunCheck, RefusesAWrongCommandLineWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* strFirstLine;
  };
  // The two counts are the nearest wrong ones on either side of 12 to 14, and the third row has a
  // valid count but a mode just above the last one.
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
    // The equality also requires that no summary line follows the usage text.
    EXPECT_EQ(std::string(c.strFirstLine) + "\n" + kCheckUsage, strOut);
  }
}

// The first IDAT chunk's CRC changed: the header is sound, the image data is not.
void DamageImageData(const std::string& strFile) {
  // Changing the same byte back undoes the damage, so a second call on one file would make it
  // whole again.
  std::string strBytes = ReadAll(strFile);
  const std::size_t nType = strBytes.find("IDAT");
  std::size_t nLength = 0;
  for (std::size_t n = nType - 4; n < nType; ++n) {
    nLength = nLength << 8 | static_cast<unsigned char>(strBytes[n]);
  }
  strBytes[nType + 4 + nLength] ^= 0x55;
  WriteAll(strFile, strBytes);
}

// The calling thread's processors, all of them or one; restored when it goes.
class ScopedAffinity {
 public:
  // Picks the first processor that the thread may already use, not simply number 0, which a
  // container may withhold: from {2, 3} it keeps {2}. Threads started later inherit the mask, so
  // it also binds those that the check starts on this thread.
  explicit ScopedAffinity(bool bOneProcessor) {
    EXPECT_EQ(0, sched_getaffinity(0, sizeof saved_, &saved_));
    // The mask is saved before this return, so the destructor has a valid one to write back in
    // both cases.
    if (!bOneProcessor) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int iCpu = 0; iCpu < CPU_SETSIZE; ++iCpu) {
      if (CPU_ISSET(iCpu, &saved_)) {
        CPU_SET(iCpu, &one);
        break;
      }
    }
    EXPECT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  }
  ~ScopedAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

// The check on args prints strExpected and exits with status 1, with every processor and with
// one.
void ExpectOnAnyProcessors(const std::vector<std::string>& args, const std::string& strExpected) {
  for (const bool bOneProcessor : {false, true}) {
    SCOPED_TRACE(bOneProcessor ? "one processor" : "every processor");
    // Lives for one round of the loop, so the saved mask is back before the next round and before
    // the function returns.
    ScopedAffinity affinity(bOneProcessor);
    std::string strOut;
    EXPECT_EQ(1, RunInProcess(RunCheck, "warpsmith-check", args, &strOut));
    EXPECT_EQ(strExpected, strOut);
  }
}

// Several sampled pairs bad at once: each pair's line names its first bad file in the order
// high, low, reference, and the lines come in walk order, however many processors decode them.
TEST_F(CheckTest, NamesTheFirstBadFileOfEachSampledPairInWalkOrder) {
  // Sampled of the six pairs: (light 0, camera 0), (1, 0), (0, 1), (1, 1) and (1, 2).
  DamageImageData(Src("refl1", 0, 0));
  // The second bad file of a pair whose high exposure is already bad, so no line may name it.
  DamageImageData(Src("refl0", 0, 0));
  // Both photographs of this pair are sound, so here the reference is the first bad file and is
  // named.
  DamageImageData(Ref(1, 1));
  // Sixty bytes keep the 33 of the signature and IHDR but cut the file short after them. The
  // header can be read, and decoding then fails with Read Error instead of a CRC error.
  WriteAll(Src("refl0", 1, 2), ReadAll(Src("refl0", 1, 2)).substr(0, 60));
  // Comes after the bad low exposure in its pair, so it stays unnamed too: five damaged files give
  // three lines.
  DamageImageData(Ref(1, 2));
  const std::string strExpected = Expand(
      "warpsmith-check: error: {src}/refl1_000_00.png cannot be read: IDAT: CRC error; replace it\n"
      "warpsmith-check: error: {ref}/gaussSpec_001_01.png cannot be read: IDAT: CRC error; replace "
      "it\n"
      "warpsmith-check: error: {src}/refl0_001_02.png cannot be read: Read Error; replace it\n"
      "warpsmith-check: 3 errors, 0 warnings; the walk makes 6 pairs and writes up to 7608 bytes "
      "(7.6 KB)\n");
  ExpectOnAnyProcessors(Args(), strExpected);
}

// Every camera with something to say: the lines come in camera order, however many processors
// check the cameras.
TEST_F(CheckTest, SaysWhatEachCameraHoldsInCameraOrder) {
  // The three cameras give a warning, an error and a warning, so output grouped by severity, or in
  // order of completion, would not match.
  WriteAll(CameraFileName(PathOf("p"), 0), "0 0 0\n-1 0 0\n0 -1 0\n0 0 -1\n");
  WriteAll(CameraFileName(PathOf("p"), 1), "0 0 0\n1 0 O\n0 1 0\n0 0 1\n");
  WriteAll(CameraFileName(PathOf("p"), 2), "0 0 0\n0 1 0\n1 0 0\n0 0 1\n");
  std::vector<std::string> args = Args();
  args[6] = "1";  // photographs alone, as mode 1 reads them
  // Mode 1 looks for files with the stem refl, which SetUp does not make. Without them the missing
  // photographs would add an error to the expected text.
  for (int iCamera = 0; iCamera < kCameras; ++iCamera) {
    for (int iLight = 0; iLight < kLights; ++iLight) {
      WritePng(PathOf("src/" + PairFileName("refl", iLight, iCamera, "png")),
               MakeImage(kSize, kSize, 90, 90, 90));
    }
  }
  // The size is that of mode 4 without the float textures: 7608 - 1152 = 6456 bytes.
  const std::string strExpected = Expand(
      "warpsmith-check: warning: camera 00 ({p}/texturePoints2d_00.txt): the sample lies behind "
      "the camera (h2 < 0 for 100.0 % of the texels): check the sign of its matrix and its "
      "centre\n"
      "warpsmith-check: error: {p}/texturePoints2d_01.txt: record 2 of 4 holds something that is "
      "not a number; correct the file\n"
      "warpsmith-check: warning: camera 02 ({p}/texturePoints2d_02.txt): the texture is mirrored "
      "against its photographs: check the order of the grid's records (row by row, i outer) and "
      "the rows of the matrix\n"
      "warpsmith-check: 1 error, 2 warnings; the walk makes 6 pairs and writes up to 6456 bytes "
      "(6.5 KB)\n");
  ExpectOnAnyProcessors(args, strExpected);
}

// What ReadPngFileInto left of one file.
struct ReadResult {
  int iResult;
  int iWidth, iHeight;
  std::string strError;
  std::vector<unsigned char> pixels;
  // Lets EXPECT_EQ compare whole vectors of results. Width, height and error text count for failed
  // reads as well, so both ways of reading must leave the same values there.
  bool operator==(const ReadResult& other) const {
    return iResult == other.iResult && iWidth == other.iWidth && iHeight == other.iHeight &&
           strError == other.strError && pixels == other.pixels;
  }
};
// Gives the number of pixel bytes instead of the bytes, to keep a failure message readable.
void PrintTo(const ReadResult& r, std::ostream* pOs) {
  *pOs << r.iResult << " " << r.iWidth << "x" << r.iHeight << " \"" << r.strError << "\" "
       << r.pixels.size() << " bytes";
}

ReadResult ResultOf(int iResult, int iWidth, int iHeight, const std::string& strError,
                    const PngImageBlock& block) {
  ReadResult result = {iResult, iWidth, iHeight, strError, {}};
  // After a failed read the block's contents mean nothing, so they are left out of the comparison.
  if (iResult == 0) {
    const std::size_t nBytes = static_cast<std::size_t>(iWidth) * iHeight * 3;
    // Copies the pixels, because the block may be gone by the time results are compared: in the
    // sequential read it is local to the lambda.
    result.pixels.assign(block.pData.get(), block.pData.get() + nBytes);
  }
  return result;
}

// The sampled reads on any number of threads, with any room, hand out every file as reading the
// files one after another leaves it, and print each file's warnings only when it is taken: a
// file skipped after a bad one of its pair says nothing.
TEST_F(TempDirTest, SampledReadsEqualReadingOneAfterAnother) {
  // A complete tEXt chunk: length 4, the type, the data k, NUL, v, v, and a zero CRC. The s suffix
  // keeps the NUL bytes, at the first of which a plain literal would end. libpng only warns about
  // a bad CRC in such an optional chunk, so the image still reads.
  const std::string kText = "\x00\x00\x00\x04tEXtk\x00vv\x00\x00\x00\x00"s;  // CRC left wrong
  const auto WithBadText = [&](const std::string& strFile) {
    const std::string strPlain = ReadAll(strFile);
    // The signature takes 8 bytes and IHDR 25, so offset 33 is the first place where another chunk
    // may stand.
    WriteAll(strFile, strPlain.substr(0, 33) + kText + strPlain.substr(33));
  };
  std::vector<std::string> files;
  // Every file gets its own size and colour, from 3 x 9 to 14 x 4, so a file handed out in place
  // of another shows up as a difference. The largest value is 20 x 11 + 1 = 221, which fits a
  // byte.
  for (int n = 0; n < 12; ++n) {
    files.push_back(PathOf("f" + std::to_string(n) + ".png"));
    const unsigned char b = static_cast<unsigned char>(20 * n);
    WritePng(files.back(), MakeImage(3 + n, 9 - n / 2, b, static_cast<unsigned char>(b + 1), 7));
  }
  // Files taken three at a time, up to the first that fails: 0 1 | 3 | 6 7 8 | 9 10.
  WriteAll(files[1], "GIF89a");
  WithBadText(files[2]);  // skipped: its warning is never printed
  WithBadText(files[3]);
  // This file both warns and fails: its text chunk comes before the image data, so the warning
  // must be printed although the read ends in an error.
  DamageImageData(files[3]);
  WithBadText(files[4]);
  WithBadText(files[7]);
  DamageImageData(files[10]);
  // Skipped because file 10 fails before it, so this warning must not appear even if a thread has
  // already read the file.
  WithBadText(files[11]);

  // Walks the files in groups of three, as the check does with the files of a pair, and runs for
  // both ways of reading so that they take the same files. The inner loop has no bound of its own,
  // so the number of files must be a multiple of 3.
  const auto TakeAll = [&](const std::function<ReadResult(std::size_t)>& Take,
                           const std::function<void(std::size_t)>& Release) {
    std::vector<ReadResult> results;
    for (std::size_t nFirst = 0; nFirst < files.size(); nFirst += 3) {
      // Passes the start of the new group, so files skipped in the last group are let go along
      // with those taken. The last group is never released, which leaves its files to the
      // destructor of SampledReads.
      Release(nFirst);
      for (std::size_t n = nFirst; n < nFirst + 3; ++n) {
        results.push_back(Take(n));
        if (results.back().iResult != 0) break;
      }
    }
    return results;
  };
  testing::internal::CaptureStderr();
  const std::vector<ReadResult> expected = TakeAll(
      [&](std::size_t n) {
        PngImageBlock block;
        int iWidth = 0, iHeight = 0, iChannels = 0;
        const int iResult =
            ReadPngFileInto(files[n].c_str(), &block, &iWidth, &iHeight, &iChannels);
        // The error text is fetched right after the failed read, before another read can replace
        // it. A successful read must carry an empty text on both sides.
        return ResultOf(iResult, iWidth, iHeight, iResult == 0 ? "" : PngLastError(), block);
      },
      [](std::size_t) {});
  const std::string strExpectedWarnings = testing::internal::GetCapturedStderr();
  // Groups of 2, 1, 3 and 2 files taken make 8. A wrong count means the files were not spoiled as
  // intended, and comparing on would prove little.
  ASSERT_EQ(8u, expected.size());
  // Of the five files with the bad chunk, 2, 4 and 11 are skipped, which leaves the warnings of 3
  // and 7.
  EXPECT_EQ("Warpsmith: warning: " + files[3] + ": tEXt: CRC error\n" +
                "Warpsmith: warning: " + files[7] + ": tEXt: CRC error\n",
            strExpectedWarnings);

  // The thread counts run from none to more than the 12 files.
  for (const int iThreads : {0, 1, 2, 3, 5, 12, 20}) {
    // The smallest room is 3, one whole group, because TakeAll releases nothing while it is inside
    // a group. The largest, 30, holds all the files at once.
    for (const std::size_t nInMemory : {3, 4, 8, 30}) {
      SCOPED_TRACE(testing::Message() << iThreads << " threads, " << nInMemory << " in memory");
      testing::internal::CaptureStderr();
      std::vector<ReadResult> results;
      {
        // The inner scope destroys the reader before the captured text is fetched, so anything it
        // prints up to its very end is compared too.
        SampledReads reads(files, iThreads, nInMemory);
        results = TakeAll(
            [&](std::size_t n) {
              const SampledImage& image = reads.Take(n);
              return ResultOf(image.iResult, image.iWidth, image.iHeight, image.strError,
                              image.block);
            },
            [&](std::size_t nEnd) { reads.Release(nEnd); });
      }
      EXPECT_EQ(strExpectedWarnings, testing::internal::GetCapturedStderr());
      EXPECT_EQ(expected, results);
    }
  }
}

}  // namespace
