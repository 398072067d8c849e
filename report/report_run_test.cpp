/*
 * Runs the whole report in-process through RunReport, and once as the built program, against small
 * captures made on disk, then checks the printed text, the table and the page. The fixture writes
 * a fresh capture of known values for each of its tests; a test may add a log, damage a file or
 * block an output name before it calls Run. The expected numbers therefore all follow from the
 * values chosen in SetUp: 2 x 4 x 3 pairs less the missing one give the 23 textures.
 */
#include "report_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "png_io.h"
#include "test_support.h"
#include "text_format.h"

namespace {

using testing::HasSubstr;

// How often strPart occurs in strText.
int Count(const std::string& strText, const std::string& strPart) {
  // The search resumes one character after the start of a match, so overlapping occurrences would
  // be counted too.
  int iCount = 0;
  for (size_t n = strText.find(strPart); n != std::string::npos; n = strText.find(strPart, n + 1)) {
    ++iCount;
  }
  return iCount;
}

TEST(RunReport, RefusesBadCommandLinesWithOneLine) {
  const std::string kUsage =
      "usage : btf-report [options] <sampleID> [title] | btf-report [options] --textures <dir> "
      "[title]\n";
  // Only the start of the output is pinned down by strFirstLine, so text that follows it does not
  // fail a case.
  struct Case {
    std::vector<std::string> args;
    std::string strFirstLine;
  };
  const Case kCases[] = {
      {{}, kUsage},
      {{"S", "title", "more"}, kUsage},
      {{"--textures"}, kUsage},
      {{"-j", "0", "S"}, "Error: -j needs a number of threads from 1 to 4096, not \"0\"\n"},
      {{"-j2.5", "S"}, "Error: -j needs a number of threads from 1 to 4096, not \"2.5\"\n"},
      {{"S", "--black", "1o"}, "Error: --black needs a percentage from 0 to 100, not \"1o\"\n"},
      {{"S", "--cap"}, "Error: --cap needs a percentage from 0 to 100, not \"\"\n"},
      {{"S", "--scale", "0"}, "Error: --scale needs a number above 0, not \"0\"\n"},
      {{"S", "--log"},
       "Error: --log needs a file: Warpsmith's output, or warpsmith-parallel's FILE.shards "
       "folder\n"},
      {{"--log", "run.log", "S"},
       "Error: no sampleID: --log takes every argument after it up to the next option, so give "
       "the sampleID before --log\n"},
      {{"S", "--frobnicate"}, "Error: unknown option --frobnicate (man btf-report)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string strOut;
    EXPECT_EQ(-1, RunInProcess(RunReport, "btf-report", c.args, &strOut));
    // substr stops at the end of a shorter output, so output that is empty or cut short compares
    // unequal instead of throwing.
    EXPECT_EQ(c.strFirstLine, strOut.substr(0, c.strFirstLine.size()));
  }
}

// A capture of two time steps, 4 lights x 3 views of 8 x 8 texels: time step 0 as float files,
// time step 1 as PNGs, every texture near reflectance 0.5. Pair (1, light 2, view 1) is clipped,
// pair (1, light 3, view 2) is missing.
class ReportCaptureTest : public TempDirTest {
 protected:
  // 64 texels per texture, so one texel is about 1.6% of it and already above a limit of 1.0%.
  static constexpr int kN = 8;
  void SetUp() override {
    TempDirTest::SetUp();
    for (int t = 0; t < 2; ++t) {
      const std::string strStep = PathOf(FormatText("S-%02d", t));
      ASSERT_EQ(0, mkdir(strStep.c_str(), 0755));
      ASSERT_EQ(0, mkdir((strStep + "/normalizedBTF").c_str(), 0755));
      for (int l = 0; l < 4; ++l) {
        for (int v = 0; v < 3; ++v) {
          // No file at all is written for this pair; its light and its view still occur in other
          // pairs, which is how the report can know that it is missing.
          if (t == 1 && l == 3 && v == 2) continue;
          // The ordinary values are 0.50, 0.51 and 0.52, so the lights of one view lie within 0.02
          // of each other and none stands out. Light 1, view 0 gets 0.51, the mean that the log
          // test looks for.
          const double dValue = (t == 1 && l == 2 && v == 1) ? 1.5 : 0.5 + 0.01 * ((l + v) % 3);
          const std::string strStem =
              strStep + FormatText("/normalizedBTF/norm_btf_%03d_%02d.", l, v);
          if (t == 0) {
            // 8 x 8 x 3 floats are 768 bytes, which is 12 x N x N for N = 8, the size the float
            // reader insists on.
            const std::vector<float> texels(kN * kN * 3, static_cast<float>(dValue));
            WriteAll(strStem + "float", std::string(reinterpret_cast<const char*>(texels.data()),
                                                    texels.size() * sizeof(float)));
          } else {
            // Scaled by 200, rounded and cut at 250: 0.51 becomes 102 and reads back as 0.51,
            // while 1.5 would be 300, is cut to 250 and reads back as 1.25. The runs give no
            // --scale, so they rely on 200 being the default.
            const int iByte = std::min(250, static_cast<int>(dValue * 200 + 0.5));
            const std::vector<unsigned char> texels(kN * kN * 3, static_cast<unsigned char>(iByte));
            ASSERT_EQ(0, WritePngFile((strStem + "png").c_str(), texels.data(), kN, kN));
          }
        }
      }
    }
  }
  int Run(std::vector<std::string> args, std::string* pstrOut) {
    return RunInProcess(RunReport, "btf-report", args, pstrOut);
  }
};

TEST_F(ReportCaptureTest, FlagsTheClippedAndTheMissingPairAndLinksThemToTheViewer) {
  std::string strOut;
  // The title holds markup characters on purpose, to show that the page escapes them.
  ASSERT_EQ(0, Run({PathOf("S"), "a <b>"}, &strOut)) << strOut;
  EXPECT_EQ("Wrote " + PathOf("S_report.html") + " and " + PathOf("S_report.tsv") +
                ": 23 textures of 4 lights x 3 views x 2 time steps, 1 missing, 2 flagged\n",
            strOut);
  // Nothing but the time-step folders and the two outputs: no partial file is left.
  EXPECT_EQ((std::vector<std::string>{"S-00", "S-01", "S_report.html", "S_report.tsv"}), ListDir());
  const std::string strTsv = ReadAll(PathOf("S_report.tsv"));
  // 250 / 200 gives the three means of 1.25, and all 64 texels are at the cap. The two empty
  // fields after 64 are the counts taken from a log, and this run has none.
  EXPECT_THAT(strTsv, HasSubstr("\n1\t2\t1\tyes\tpng\t1.25\t1.25\t1.25\t0\t1\t64\t\t\tyes\t100.0% "
                                "of texels at the 8-bit cap of 250 (limit 1.0%); mean 1.250 is "
                                "off from the other lights of view 01"));
  EXPECT_THAT(strTsv, HasSubstr("\n1\t3\t2\tno\t\t\t\t\t\t\t\t\t\tyes\tmissing\n"));
  // Every line ends in a newline, so less the header there are 24, one for each pair including the
  // missing one. The 22 lines that end in "no" and an empty reason are not flagged, which leaves
  // 2.
  EXPECT_EQ(2, Count(strTsv, "\n") - 1 - Count(strTsv, "\tno\t\n"));  // flagged lines
  const std::string strPage = ReadAll(PathOf("S_report.html"));
  EXPECT_THAT(strPage, HasSubstr("<title>S - a &lt;b&gt; - quality report</title>"));
  // Worst first: the missing pair, then the clipped one, each linked to its texture.
  const size_t nMissing = strPage.find("<a href=\"S_viewer.html#l=3&amp;v=2&amp;t=1\">missing</a>");
  const size_t nClipped = strPage.find("<a href=\"S_viewer.html#l=2&amp;v=1&amp;t=1\">100.0%");
  // Both must be found before they are compared: npos is the greatest size_t, so a clipped link
  // that is absent would otherwise pass as coming later.
  ASSERT_NE(std::string::npos, nMissing);
  ASSERT_NE(std::string::npos, nClipped);
  EXPECT_LT(nMissing, nClipped);
  EXPECT_EQ(std::string::npos, strPage.find("http"));  // nothing fetched
}

TEST_F(ReportCaptureTest, ATextureLibpngWarnsOfIsReadAndTheWarningNamesTheReport) {
  const std::string strName = PathOf("S-01/normalizedBTF/norm_btf_000_00.png");
  const std::string strPlain = ReadAll(strName);
  // A whole PNG chunk: 4 bytes of length, 4 of type, 4 of data and 4 of CRC. The length of 16 has
  // to be given because the text holds zero bytes, at which a plain C string would end.
  const std::string kText("\x00\x00\x00\x04tEXtk\x00vv\x00\x00\x00\x00", 16);  // CRC left wrong
  // The 8-byte signature and the 25-byte IHDR chunk make up the first 33 bytes, so the new chunk
  // lands right after IHDR, where PNG allows it. tEXt is an ancillary chunk, so libpng warns of
  // its bad CRC and goes on.
  WriteAll(strName, strPlain.substr(0, 33) + kText + strPlain.substr(33));
  std::string strOut;
  // Capturing has to start before the run, since the warning goes to stderr and not into strOut.
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, Run({PathOf("S")}, &strOut)) << strOut;
  EXPECT_EQ("btf-report: warning: " + strName + ": tEXt: CRC error\n",
            testing::internal::GetCapturedStderr());
  EXPECT_THAT(ReadAll(PathOf("S_report.tsv")), HasSubstr("\n1\t0\t0\tyes\tpng\t0.5\t"));
}

TEST_F(ReportCaptureTest, AnyNumberOfThreadsWritesTheSameTable) {
  std::string strOut;
  // The two runs also differ in how -j is written, apart from its number or joined to it, and in
  // whether it stands before or after the sampleID. The second run replaces the table of the
  // first, so that one is read into strOne in between.
  ASSERT_EQ(0, Run({PathOf("S"), "-j", "1"}, &strOut)) << strOut;
  const std::string strOne = ReadAll(PathOf("S_report.tsv"));
  ASSERT_EQ(0, Run({"-j7", PathOf("S")}, &strOut)) << strOut;
  EXPECT_EQ(strOne, ReadAll(PathOf("S_report.tsv")));
}

TEST_F(ReportCaptureTest, TakesTheCountsOfEachPairFromTheLogOfItsTimeStep) {
  // A first run stopped at pair (light 1, view 0), resumed from it with more texels outside;
  // a pair of another capture; a pair whose time step has no folder.
  WriteAll(PathOf("run.log"),
           "Warpsmith: Camera 00, Light 001\n"
           "\t File p/S-01/photos/refl1_001_00.png\n"
           "\t 1 of 64 texels fall outside the image and are black\n"
           "\t 8 bit png file saved as x/S-01/normalizedBTF/norm_btf_001_00.png \n"
           "Warpsmith: Camera 00, Light 001\n"
           "\t File p/S-01/photos/refl1_001_00.png\n"
           "\t 3 of 64 texels fall outside the image and are black\n"
           "\t 8 bit png file saved as x/S-01/normalizedBTF/norm_btf_001_00.png \n"
           "\t 5 of 64 texels are saturated in both exposures\n"
           "Warpsmith: Camera 01, Light 000\n"
           "\t File T-00/photos/refl1_000_01.png\n"
           "\t 8 bit png file saved as T-00/normalizedBTF/norm_btf_000_01.png \n"
           "Warpsmith: Camera 01, Light 000\n"
           "\t File S-07/photos/refl1_000_01.png\n"
           "\t 8 bit png file saved as S-07/normalizedBTF/norm_btf_000_01.png \n");
  // The folders in front of S-01 in the log, p and x, are not those of this capture, so a match
  // cannot depend on them. Camera is the view and Light the light.
  std::string strOut;
  ASSERT_EQ(0, Run({PathOf("S"), "--log", PathOf("run.log")}, &strOut)) << strOut;
  EXPECT_THAT(strOut, HasSubstr("btf-report: 2 pairs of the logs name no texture of this capture"));
  const std::string strTsv = ReadAll(PathOf("S_report.tsv"));
  // The second entry for the pair wins: 3 texels outside and not 1. Its saturated line comes after
  // the saved line and still counts, and 5 of 64 is the 7.8% that flags the pair.
  EXPECT_THAT(strTsv, HasSubstr("\n1\t1\t0\tyes\tpng\t0.51\t0.51\t0.51\t0\t0\t64\t3\t5\tyes\t"
                                "7.8% of texels saturated in both exposures (limit 1.0%)\n"));
  // The same light and view in time step 0 stay without counts and unflagged, so the time step in
  // the logged path decides which pair gets them.
  EXPECT_THAT(strTsv, HasSubstr("\n0\t1\t0\tyes\tfloat\t0.51\t0.51\t0.51\t0\t0\t64\t\t\tno\t\n"));
}

TEST_F(ReportCaptureTest, ReportsOneFolderAndFailuresOfItsOutputs) {
  std::string strOut;
  const std::string strFolder = PathOf("S-01/normalizedBTF");
  // A single folder has no time steps: 4 x 3 pairs less the missing one are 11 textures, and the
  // links to the viewer carry no t.
  ASSERT_EQ(0, Run({"--textures", strFolder}, &strOut)) << strOut;
  EXPECT_EQ("Wrote " + strFolder + "/report.html and " + strFolder +
                "/report.tsv: 11 textures of 4 lights x 3 views, 1 missing, 2 flagged\n",
            strOut);
  EXPECT_THAT(ReadAll(strFolder + "/report.html"), HasSubstr("href=\"viewer.html#l=3&amp;v=2\""));

  // A folder where the table goes: one line, and no page either.
  ASSERT_EQ(0, mkdir(PathOf("S_report.tsv").c_str(), 0755));
  // A file cannot be renamed over a folder, so the table fails. The page must not be left behind
  // alone, or a reader would take it for a finished report.
  EXPECT_EQ(-1, Run({PathOf("S")}, &strOut));
  EXPECT_EQ("Error writing file " + PathOf("S_report.tsv") + ": Is a directory\n", strOut);
  EXPECT_FALSE(FileExists(PathOf("S_report.html")));

  EXPECT_EQ(-1, Run({PathOf("T")}, &strOut));
  EXPECT_EQ(
      "No texture found as " + PathOf("T") + "-TT/normalizedBTF/norm_btf_LLL_VV.png or .float\n",
      strOut);
  // The folder in the way of the table is still there, yet the log is what the message names: a
  // log that cannot be read ends the run before the outputs are put in place.
  EXPECT_EQ(-1, Run({PathOf("S"), "--log", PathOf("gone.log")}, &strOut));
  EXPECT_EQ("Error reading log " + PathOf("gone.log") + ": No such file or directory\n", strOut);
}

TEST_F(ReportCaptureTest, TheExecutableWritesTheSameReport) {
  // The program runs inside the capture's folder and gets the bare sampleID, so the names it
  // prints have no folder in front, unlike those of the in-process runs.
  SpawnOptions options;
  options.strWorkDir = strDir;
  const RunResult result = RunExecutable(BTF_REPORT_PATH, {"S", "-j", "2"}, options);
  EXPECT_EQ(0, result.iStatus);
  EXPECT_THAT(result.strOut, testing::StartsWith("Wrote S_report.html and S_report.tsv: 23 "));
  EXPECT_THAT(ReadAll(PathOf("S_report.tsv")), HasSubstr("\tyes\tmissing\n"));
}

}  // namespace
