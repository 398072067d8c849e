// Runs the real Sheetwright executable in a fresh folder, as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

const char kUsageLine[] = "usage : Sheetwright <sampleID> <title> numCam lastFrame targetLight\n";

// Runs Sheetwright with strArgs in strDir and hands back its stdout. lFileSizeLimit, when
// positive, caps the size of any file the child writes, a write past it failing with EFBIG.
// Returns the exit status, or -1 if the child did not exit normally.
int RunSheetwright(const std::string& strDir, const std::vector<std::string>& strArgs,
                   std::string* pstrOut, long lFileSizeLimit = 0) {
  SpawnOptions options;
  options.strWorkDir = strDir;
  options.lFileSizeLimit = lFileSizeLimit;
  RunResult result = RunExecutable(SHEETWRIGHT_PATH, strArgs, options);
  *pstrOut = result.strOut;
  return result.iStatus;
}

class SheetwrightTest : public TempDirTest {};

TEST_F(SheetwrightTest, RefusesWrongArgumentCountsWithoutWritingAFile) {
  const std::vector<std::string> kAll = {"S", "My sample", "3", "1", "7", "extra"};
  for (const std::ptrdiff_t iArgs : {0, 1, 4, 6}) {
    SCOPED_TRACE(testing::Message() << iArgs << " arguments");
    const std::vector<std::string> strArgs(kAll.begin(), kAll.begin() + iArgs);
    std::string strOut;
    EXPECT_EQ(255, RunSheetwright(strDir, strArgs, &strOut));
    EXPECT_EQ(kUsageLine, strOut);
    EXPECT_TRUE(ListDir().empty());
  }
}

struct PageCase {
  const char* strName;
  std::vector<std::string> strArgs;
  const char* strPageFileName;
  const char* strHeading;  // as it must appear in the title and the heading
  const char* strLinkId;   // the sampleID as it must appear in the links
  int numCam;
  int lastFrame;
  int targetLight;
};
void PrintTo(const PageCase& c, std::ostream* pOs) { *pOs << c.strName; }

const PageCase kPages[] = {
    {"Example", {"S", "My sample", "3", "1", "7"}, "S_light07.html", "S - My sample", "S", 3, 1, 7},
    {"NoViewsOneTime", {"S", "t", "0", "0", "7"}, "S_light07.html", "S - t", "S", 0, 0, 7},
    {"NegativeCounts", {"S", "t", "-2", "-1", "7"}, "S_light07.html", "S - t", "S", -2, -1, 7},
    {"LightOf3Digits", {"S", "t", "2", "0", "123"}, "S_light123.html", "S - t", "S", 2, 0, 123},
    {"NumbersReadLikeAtoi",
     {"S", "t", " +2views", "1.9", "-3"},
     "S_light-3.html",
     "S - t",
     "S",
     2,
     1,
     -3},
    {"NoNumbersAtAll", {"S", "t", "x", "", "y"}, "S_light00.html", "S - t", "S", 0, 0, 0},
    {"IdAndTitleWithMarkup",
     {"a b&c", "x<y> & z", "1", "0", "2"},
     "a b&c_light02.html",
     "a b&amp;c - x&lt;y&gt; &amp; z",
     "a%20b%26c",
     1,
     0,
     2},
    // Non-ASCII text in the title and heading as references, read from UTF-8: the page
    // declares no charset. The links keep the bytes, percent-encoded.
    {"NonAsciiIdAndTitle",
     {"Probe\xC3\xA4", "Probe \xC3\xA4 \xE2\x80\x93 5 \xC2\xB5m \xF0\x9F\x98\x80 \xFF", "1", "0",
      "2"},
     "Probe\xC3\xA4_light02.html",
     "Probe&#228; - Probe &#228; &#8211; 5 &#181;m &#128512; &#xFFFD;",
     "Probe%C3%A4",
     1,
     0,
     2},
};

class SheetwrightPageTest : public TempDirTest, public testing::WithParamInterface<PageCase> {};

TEST_P(SheetwrightPageTest, WritesOnePageAndPrintsNothing) {
  const PageCase& c = GetParam();
  std::string strOut;
  EXPECT_EQ(0, RunSheetwright(strDir, c.strArgs, &strOut));
  EXPECT_EQ("", strOut);
  EXPECT_EQ(std::vector<std::string>{c.strPageFileName}, ListDir());
  EXPECT_EQ(ExpectedPage(c.strHeading, c.strLinkId, c.numCam, c.lastFrame, c.targetLight),
            ReadAll(PathOf(c.strPageFileName)));
}

INSTANTIATE_TEST_SUITE_P(Pages, SheetwrightPageTest, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<PageCase>& paramInfo) {
                           return std::string(paramInfo.param.strName);
                         });

// The page of "site/mycap" lives in site/, beside the time-step folders its links name, so the
// links start from the last part of the sampleID.
TEST_F(SheetwrightTest, LinksFromTheFolderOfTheSampleIdsPage) {
  ASSERT_EQ(0, mkdir(PathOf("site").c_str(), 0755));
  std::string strOut;
  EXPECT_EQ(0, RunSheetwright(strDir, {"site/mycap", "t", "2", "1", "0"}, &strOut));
  EXPECT_EQ("", strOut);
  EXPECT_EQ(ExpectedPage("site/mycap - t", "mycap", 2, 1, 0),
            ReadAll(PathOf("site/mycap_light00.html")));
}

TEST_F(SheetwrightTest, ReplacesAnExistingPageWhole) {
  std::ofstream(PathOf("S_light07.html"), std::ios::binary) << std::string(20000, 'x');
  std::string strOut;
  EXPECT_EQ(0, RunSheetwright(strDir, {"S", "My sample", "3", "1", "7"}, &strOut));
  EXPECT_EQ("", strOut);
  EXPECT_EQ(ExpectedPage("S - My sample", "S", 3, 1, 7), ReadAll(PathOf("S_light07.html")));
}

TEST_F(SheetwrightTest, ReportsAPageItCannotOpen) {
  std::string strOut;
  EXPECT_EQ(255, RunSheetwright(strDir, {"nodir/x", "My sample", "3", "1", "7"}, &strOut));
  EXPECT_EQ("  -- Error opening file nodir/x_light07.html\n", strOut);
  EXPECT_TRUE(ListDir().empty());
}

TEST_F(SheetwrightTest, ReportsAPageCutShortByTheFileSizeLimitAndKeepsTheEarlierOne) {
  const std::string strEarlier = "<html>an earlier page</html>\n";
  std::ofstream(PathOf("S_light07.html"), std::ios::binary) << strEarlier;
  const std::string strFull = ExpectedPage("S - My sample", "S", 3, 1, 7);
  // The limit falls inside the image cells, well past the first lines.
  const long iLimit = static_cast<long>(strFull.rfind("norm_btf_007_01"));
  std::string strOut;
  EXPECT_EQ(255, RunSheetwright(strDir, {"S", "My sample", "3", "1", "7"}, &strOut, iLimit));
  EXPECT_EQ(std::string("  -- Error writing file S_light07.html: ") + std::strerror(EFBIG) + "\n",
            strOut);
  EXPECT_EQ(strEarlier, ReadAll(PathOf("S_light07.html")));
  EXPECT_EQ(std::vector<std::string>{"S_light07.html"}, ListDir());  // no partial page left
}

}  // namespace
