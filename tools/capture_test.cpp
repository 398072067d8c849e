/*
 * Runs the capture program in-process on chosen command lines and checks its result, its printed
 * text and the files it leaves. Run turns a list of words into argc and argv and collects the
 * output through a temporary file; RunSmall wraps it with small fixed sizes, so that a complete
 * capture stays quick. The static helpers then read the capture back as file names, raw bytes or
 * pixels. Each test works in a scratch folder of its own, so none depends on another's output or
 * order.
 */
#include "capture.h"

#include <gmock/gmock.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "c_handles.h"
#include "png_io.h"

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so strDir is never shared and tests can
// reuse subfolder names such as /c.
class CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char strTemplate[] = "/tmp/capture-test-XXXXXX";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with strDir
    // unset.
    ASSERT_NE(nullptr, mkdtemp(strTemplate));
    strDir = strTemplate;
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failed removal there instead of throwing; the code
    // is ignored, so leftovers do not fail a test.
    std::error_code error;
    fs::remove_all(strDir, error);
  }

  // Runs the program on these arguments; returns its result and what it printed.
  int Run(std::vector<std::string> args, std::string* pstrOut) {
    // args is a copy, so the program name can go in front as argv[0] without touching the caller's
    // list.
    args.insert(args.begin(), "make-sample-capture");
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must not be resized or changed until
    // the program has returned.
    for (std::string& strArg : args) argv.push_back(&strArg[0]);
    // C promises a null argv[argc]; argc is taken from args and so does not count it.
    argv.push_back(nullptr);
    FilePtr pOut(std::tmpfile());
    const int iResult = RunSampleCapture(static_cast<int>(args.size()), argv.data(), pOut.get());
    // A stream opened for update must be repositioned between writing and reading; this also goes
    // back to the first byte printed.
    std::rewind(pOut.get());
    std::ostringstream text;
    char buffer[4096];
    std::size_t nGot;
    while ((nGot = std::fread(buffer, 1, sizeof buffer, pOut.get())) > 0) text.write(buffer, nGot);
    *pstrOut = text.str();
    return iResult;
  }

  // A small capture: 2 lights, 3 cameras, 2 time steps of 64 x 48 photos, 8 x 8 textures.
  int RunSmall(const std::string& strOut, const char* strSeed, std::string* pstrOut,
               const char* strJobs = "2") {
    // The sample id is left to its default, which is why the tests look for folders named
    // woven-TT.
    return Run(
        {"--out", strOut, "--width", "64", "--height", "48", "--texture-size", "8", "--lights", "2",
         "--cameras", "3", "--time-steps", "2", "--seed", strSeed, "--jobs", strJobs},
        pstrOut);
  }

  // Every file under strRoot, relative to it, sorted.
  static std::vector<std::string> ListFiles(const std::string& strRoot) {
    std::vector<std::string> files;
    // Directory iteration has no fixed order, hence the sort below. Folders are left out, so an
    // empty one goes unnoticed.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(strRoot)) {
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), strRoot).string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  static std::string ReadAll(const std::string& strFileName) {
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // difference in the comparison and not as an error here.
    std::ifstream in(strFileName, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The RGB bytes of a PNG the capture wrote.
  static std::vector<unsigned char> ReadPixels(const std::string& strFileName) {
    unsigned char* pRaw = nullptr;
    int iWidth = 0, iHeight = 0, iChannels = 0;
    EXPECT_EQ(0, ReadPngFile(strFileName.c_str(), &pRaw, &iWidth, &iHeight, &iChannels))
        << strFileName;
    PixelPtr pData(pRaw);
    // ASSERT_EQ cannot be used in a function that returns a value, so the check above lets
    // execution go on and a missing image has to be caught here.
    if (!pData) return {};
    return std::vector<unsigned char>(pData.get(), pData.get() + iWidth * iHeight * iChannels);
  }

  std::string strDir;
};

// Each camera has 2 files of its own and, for each of 2 lights, 1 white photo and 2 exposures at 2
// time steps: 2 + 2 * 5 = 12. Three cameras give 36, and the settings, the 3D points and two
// albedo files make 40.
TEST_F(CaptureTest, WritesTheLayoutOfACaptureWithOneLinePerFile) {
  std::string strOut;
  ASSERT_EQ(0, RunSmall(strDir + "/c", "1", &strOut)) << strOut;
  const std::vector<std::string> files = ListFiles(strDir + "/c");
  std::vector<std::string> expected = {"capture.txt", "points/texturePoints3d.txt"};
  for (int c = 0; c < 3; ++c) {
    expected.push_back("points/texturePoints2d_0" + std::to_string(c) + ".txt");
    expected.push_back("truth/seen_0" + std::to_string(c) + ".png");
    for (int l = 0; l < 2; ++l) {
      // Lights are padded to three digits and cameras to two; the literal zeros are enough while
      // the indices have one digit.
      const std::string strPair = "00" + std::to_string(l) + "_0" + std::to_string(c) + ".png";
      expected.push_back("whiteTarget/refl_" + strPair);
      for (int t = 0; t < 2; ++t) {
        expected.push_back("woven-0" + std::to_string(t) + "/photos/refl0_" + strPair);
        expected.push_back("woven-0" + std::to_string(t) + "/photos/refl1_" + strPair);
      }
    }
  }
  expected.push_back("truth/albedo_00.float");
  expected.push_back("truth/albedo_01.float");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, files);
  // The line count must match exactly, so any extra message on success fails here.
  EXPECT_EQ(static_cast<long>(files.size()), std::count(strOut.begin(), strOut.end(), '\n'));
  EXPECT_THAT(strOut,
              testing::HasSubstr("wrote " + strDir + "/c/woven-01/photos/refl1_001_02.png\n"));
  // 8 * 8 texels of 3 four-byte floats are 768 bytes, with no room for a header.
  EXPECT_EQ(8u * 8 * 3 * sizeof(float), fs::file_size(strDir + "/c/truth/albedo_00.float"));
  EXPECT_THAT(
      ReadAll(strDir + "/c/capture.txt"),
      testing::AllOf(testing::HasSubstr("sample_id=woven\n"),
                     testing::HasSubstr("texture_size=8\n"), testing::HasSubstr("lights=2\n"),
                     testing::HasSubstr("cameras=3\n"), testing::HasSubstr("time_steps=2\n"),
                     testing::HasSubstr("exp_val_high=2\nexp_val_low=0.5\nexp_val_spec=1\n"),
                     testing::HasSubstr("scale=200\n")));
}

// Captures a and b differ only in the number of jobs, and c in its seed. The settings file is
// compared too, so it must not record the job count.
TEST_F(CaptureTest, SameSeedGivesTheSameBytesWhateverTheJobsAndAnotherSeedOnlyOtherNoise) {
  std::string strOut;
  ASSERT_EQ(0, RunSmall(strDir + "/a", "5", &strOut, "1")) << strOut;
  ASSERT_EQ(0, RunSmall(strDir + "/b", "5", &strOut, "3")) << strOut;
  ASSERT_EQ(0, RunSmall(strDir + "/c", "6", &strOut)) << strOut;
  for (const std::string& strFile : ListFiles(strDir + "/a")) {
    SCOPED_TRACE(strFile);
    const std::string strA = ReadAll(strDir + "/a/" + strFile);
    EXPECT_EQ(strA, ReadAll(strDir + "/b/" + strFile));
    const bool bPhoto = strFile.find("refl") != std::string::npos;
    const bool bSettings = strFile == "capture.txt";  // names the seed
    // Comparing the two booleans checks both directions: photos and settings must change with the
    // seed, while points and truth must not.
    EXPECT_EQ(bPhoto || bSettings, strA != ReadAll(strDir + "/c/" + strFile));
  }
}

TEST_F(CaptureTest, HighExposureClipsOnBrightThreadsWhileLowAndWhiteDoNot) {
  std::string strOut;
  ASSERT_EQ(0, Run({"--out", strDir, "--width", "160", "--height", "120", "--lights", "1",
                    "--cameras", "1", "--time-steps", "1", "--texture-size", "8"},
                   &strOut))
      << strOut;
  // Warpsmith takes the low exposure where a high-exposure channel reaches 240.
  const auto CountFrom = [](const std::vector<unsigned char>& pixels, unsigned char bLevel) {
    return std::count_if(pixels.begin(), pixels.end(),
                         [&](unsigned char b) { return b >= bLevel; });
  };
  const std::vector<unsigned char> high = ReadPixels(strDir + "/woven-00/photos/refl1_000_00.png");
  const std::vector<unsigned char> low = ReadPixels(strDir + "/woven-00/photos/refl0_000_00.png");
  const std::vector<unsigned char> white = ReadPixels(strDir + "/whiteTarget/refl_000_00.png");
  // The lower bound asks for more than 2% of the channel values at full clipping; the upper one
  // keeps at least half of them below 240, usable without the low exposure.
  EXPECT_GT(CountFrom(high, 255), static_cast<long>(high.size() / 50));
  EXPECT_LT(CountFrom(high, 240), static_cast<long>(high.size() / 2));
  EXPECT_EQ(0, CountFrom(low, 240));
  // White peaks at 235 before noise, where one deviation is about 1.19 levels. SensorNoise stays
  // within about 3.46 deviations, so the brightest sample is 235 + 4.1, rounded to 239.
  EXPECT_EQ(0, CountFrom(white, 240));
  EXPECT_GT(CountFrom(white, 200), 0);
}

TEST_F(CaptureTest, HelpPrintsTheUsageAndWritesNothing) {
  std::string strOut;
  // The valid --out comes first, to show that help still wins and that its parse result of 1 ends
  // as 0.
  EXPECT_EQ(0, Run({"--out", strDir + "/c", "--help"}, &strOut));
  EXPECT_EQ(kCaptureUsage, strOut);
  EXPECT_FALSE(fs::exists(strDir + "/c"));
}

TEST_F(CaptureTest, RefusesBadCommandLinesBeforeWritingAnything) {
  struct Case {
    std::vector<std::string> args;
    const char* strLine;
  };
  // The cases cover values just outside a range, trailing letters, an empty value, a number too
  // large for a 32-bit int, path-like ids and a missing value.
  const Case kCases[] = {
      {{"--lights", "0"}, "--lights must be a whole number from 1 to 999, not \"0\""},
      {{"--cameras", "100"}, "--cameras must be a whole number from 1 to 99, not \"100\""},
      {{"--width", "64x"}, "--width must be a whole number from 16 to 8192, not \"64x\""},
      {{"--texture-size", ""}, "--texture-size must be a whole number from 2 to 4096, not \"\""},
      {{"--time-steps", "99999999999"},
       "--time-steps must be a whole number from 1 to 99, not \"99999999999\""},
      {{"--seed", "-1"}, "--seed must be a whole number from 0, not \"-1\""},
      {{"--jobs", "0"}, "--jobs must be a whole number from 1 to 256, not \"0\""},
      {{"--sample-id", "a/b"}, "--sample-id must be a file name, not \"a/b\""},
      {{"--sample-id", ".."}, "--sample-id must be a file name, not \"..\""},
      {{"--colour", "red"}, "unknown option --colour"},
      {{"--lights"}, "--lights needs a value"},
      {{"extra"}, "unexpected argument extra"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strLine);
    // A valid output folder comes first, so each case has one fault and anything written too early
    // would appear in that folder.
    std::vector<std::string> args = {"--out", strDir + "/c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string strOut;
    EXPECT_EQ(-1, Run(args, &strOut));
    // The whole output is compared, so exactly one complaint may precede the usage.
    EXPECT_EQ(std::string("make-sample-capture: ") + c.strLine + "\n" + kCaptureUsage, strOut);
    EXPECT_FALSE(fs::exists(strDir + "/c"));
  }
}

TEST_F(CaptureTest, NamesTheFileThatCannotBeWrittenOnceAndLeavesNoPartialFile) {
  struct Case {
    const char* strBlocked;  // a folder, or with bFile a file, in the way of what is written
    bool bFile;
    const char* strJobs;
    const char* strLine;  // after "make-sample-capture: ", before the reason
  };
  const Case kCases[] = {
      {"points", true, "1", "cannot create DIR/points: "},
      {"points/texturePoints3d.txt", false, "1", "cannot write DIR/points/texturePoints3d.txt: "},
      // Written in a child process, which says why itself.
      {"woven-01/photos/refl0_001_02.png", false, "2",
       "cannot write DIR/woven-01/photos/refl0_001_02.png: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strBlocked);
    // The case's index names its folder. This needs c to be a reference into kCases; with a copy
    // the subtraction would be meaningless.
    const std::string strOutDir = strDir + "/" + std::to_string(&c - kCases);
    const std::string strBlocked = strOutDir + "/" + c.strBlocked;
    // A file in the way needs only its parent folder, while a blocking folder is itself created,
    // so that no file can be renamed onto it.
    fs::create_directories(c.bFile ? fs::path(strBlocked).parent_path() : fs::path(strBlocked));
    // The temporary stream creates an empty file and closes it at once.
    if (c.bFile) std::ofstream{strBlocked};
    std::string strOut;
    EXPECT_EQ(-1, RunSmall(strOutDir, "1", &strOut, c.strJobs));
    std::string strLine = c.strLine;
    strLine.replace(strLine.find("DIR"), 3, strOutDir);
    // Progress lines may come before the error, so the check starts at the first message with the
    // program's name.
    const std::size_t nAt = strOut.find("make-sample-capture: ");
    ASSERT_NE(std::string::npos, nAt) << strOut;
    // Only the start is compared, because the reason that follows is not fixed by the test.
    EXPECT_THAT(strOut.substr(nAt), testing::StartsWith("make-sample-capture: " + strLine));
    // A second message would mean that the parent repeated what the child process had already
    // printed.
    EXPECT_EQ(std::string::npos, strOut.find("make-sample-capture: ", nAt + 1)) << strOut;
    for (const std::string& strFile : ListFiles(strOutDir)) {
      EXPECT_EQ(std::string::npos, strFile.find(".part.")) << strFile;
    }
    // The settings file must be absent after each of these failures, even the late one in a photo.
    EXPECT_FALSE(fs::exists(strOutDir + "/capture.txt"));
  }
}

}  // namespace
