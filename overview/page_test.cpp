/*
 * Checks the page writer by comparing its whole output with a reference text, once with a page
 * spelled out by hand and otherwise with one from ExpectedPage, so that a single changed byte
 * fails a test. Settings go through WriteOverviewPage into a temporary stream, and the bytes are
 * read back into a string. A second kind of stream refuses bytes past a set capacity, which drives
 * the error path at chosen places in the page. The last test goes through RunOverview and looks at
 * the printed line and at what remains in the folder.
 */
#include "page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "text_format.h"

namespace {

// Runs WriteOverviewPage on a tmpfile() and hands back what it wrote.
int WriteToString(const OverviewSettings& settings, std::string* pstrPage) {
  // The -2 for a stream that could not be opened differs from the writer's own 0 and -1, so a
  // failing test tells the two apart.
  std::FILE* pPage = std::tmpfile();
  if (!pPage) return -2;
  std::string strError;
  const int iResult = WriteOverviewPage(pPage, settings, &strError);
  // The stream is at its end after writing. Without going back to the start the loop below would
  // read nothing, and C also demands a repositioning or flush between writing and reading one
  // stream.
  std::rewind(pPage);
  pstrPage->clear();
  char pbChunk[4096];
  size_t iRead = 0;
  // Appends exactly the count read, since pbChunk has no terminator. A page longer than 4096 bytes
  // takes several rounds, and a read of 0 ends the loop.
  while ((iRead = std::fread(pbChunk, 1, sizeof pbChunk, pPage)) > 0)
    pstrPage->append(pbChunk, iRead);
  std::fclose(pPage);
  return iResult;
}

// RunOverview on an argv built from strArgs, printing to a tmpfile() read back into *pstrOut.
int RunWithArgs(const std::vector<std::string>& strArgs, std::string* pstrOut) {
  return RunInProcess(RunOverview, "Sheetwright", strArgs, pstrOut);
}

OverviewSettings MakeSettings(const char* sampleID, const char* title, int numCam, int lastFrame,
                              int targetLight) {
  OverviewSettings settings;
  settings.sampleID = sampleID;
  settings.title = title;
  settings.numCam = numCam;
  settings.lastFrame = lastFrame;
  settings.targetLight = targetLight;
  return settings;
}

TEST(WriteOverviewPage, WritesTheExamplePageByteForByte) {
  const char kExpected[] = R"(<html>

<head>
<title>
S - My sample
</title>
</head>

<body>
<font size = "2" face = "verdana">

<center>
<font size=+2> S - My sample </font><br><br><br>


<br><hr>
<center>
<table>
<tr>
<td><p><font size = "2" face = "verdana">View \ Time </p></td>
<td><p><font size = "2" face = "verdana">View 00</p></td>
<td><p><font size = "2" face = "verdana">View 01</p></td>
<td><p><font size = "2" face = "verdana">View 02</p></td>
</tr>

<tr>
<td><p><font size = "2" face = "verdana">Time 00</p></td>
<td><a href = "./S-00/normalizedBTF/norm_btf_007_00.png"><img src = "./S-00/normalizedBTF/norm_btf_007_00.png" border = "1" width ="128"></td>
<td><a href = "./S-00/normalizedBTF/norm_btf_007_01.png"><img src = "./S-00/normalizedBTF/norm_btf_007_01.png" border = "1" width ="128"></td>
<td><a href = "./S-00/normalizedBTF/norm_btf_007_02.png"><img src = "./S-00/normalizedBTF/norm_btf_007_02.png" border = "1" width ="128"></td>
</tr>

<tr>
<td><p><font size = "2" face = "verdana">Time 01</p></td>
<td><a href = "./S-01/normalizedBTF/norm_btf_007_00.png"><img src = "./S-01/normalizedBTF/norm_btf_007_00.png" border = "1" width ="128"></td>
<td><a href = "./S-01/normalizedBTF/norm_btf_007_01.png"><img src = "./S-01/normalizedBTF/norm_btf_007_01.png" border = "1" width ="128"></td>
<td><a href = "./S-01/normalizedBTF/norm_btf_007_02.png"><img src = "./S-01/normalizedBTF/norm_btf_007_02.png" border = "1" width ="128"></td>
</tr>


</table>
</center>

<br>
</body>
</html>
)";
  std::string strPage;
  ASSERT_EQ(0, WriteToString(MakeSettings("S", "My sample", 3, 1, 7), &strPage));
  EXPECT_EQ(kExpected, strPage);
}

TEST(WriteOverviewPage, LaysOutOneRowPerTimeStepAndOneColumnPerView) {
  struct Case {
    OverviewSettings settings;
    const char* strHeading;  // as it must appear in the title and the heading
    const char* strLinkId;   // the sampleID as it must appear in the links
  };
  // The counts cover the edges of both loops: lastFrame 0 still gives one row, numCam 0 leaves
  // rows with just their label, and negative values give no rows or columns. Light 123 fills its
  // three places and -4 must read "-04". The strings show that the two places escape differently:
  // "&" is "&amp;" in the heading but "%26" in a link, and a title that already reads "&amp;" is
  // escaped once more.
  const Case kCases[] = {
      {MakeSettings("S", "My sample", 0, 0, 7), "S - My sample", "S"},
      {MakeSettings("S", "My sample", 3, 1, 7), "S - My sample", "S"},
      {MakeSettings("S", "t", 1, 11, 123), "S - t", "S"},
      {MakeSettings("S", "t", 2, 0, -4), "S - t", "S"},
      {MakeSettings("S", "t", -2, -1, 5), "S - t", "S"},
      {MakeSettings("S", "t", 2, -3, 5), "S - t", "S"},
      {MakeSettings("S", "t", -1, 2, 5), "S - t", "S"},
      {MakeSettings("S", "t", INT_MIN, INT_MIN, INT_MIN), "S - t", "S"},
      {MakeSettings("S", "  two  blanks, \"quoted\" ", 1, 0, 1), "S -   two  blanks, \"quoted\" ",
       "S"},
      {MakeSettings("A-z.0_9~", "t", 1, 0, 1), "A-z.0_9~ - t", "A-z.0_9~"},
      {MakeSettings("a&b<c>", "x & y < z >", 2, 1, 3), "a&amp;b&lt;c&gt; - x &amp; y &lt; z &gt;",
       "a%26b%3Cc%3E"},
      // The links start from the folder of the page, which is the sampleID's folder part.
      {MakeSettings("my id/\xC3\xBC%\"", "&amp;", 1, 0, 1), "my id/&#252;%\" - &amp;amp;",
       "%C3%BC%25%22"},
      {MakeSettings("site/more/x y", "t", 1, 0, 1), "site/more/x y - t", "x%20y"},
  };
  for (const Case& c : kCases) {
    const OverviewSettings& s = c.settings;
    SCOPED_TRACE(testing::Message() << "sampleID '" << s.sampleID << "' title '" << s.title << "' "
                                    << s.numCam << " " << s.lastFrame << " " << s.targetLight);
    std::string strPage;
    ASSERT_EQ(0, WriteToString(s, &strPage));
    // The heading and link forms come from the table ready escaped, so the writer's escaping is
    // measured against literals and not against itself.
    EXPECT_EQ(ExpectedPage(c.strHeading, c.strLinkId, s.numCam, s.lastFrame, s.targetLight),
              strPage);
  }
}

TEST(WriteOverviewPage, WritesIdsAndTitlesOfAnyLengthWhole) {
  // The characters that need escaping stand behind thousands of plain ones. A fixed buffer that
  // cut the text short would lose them or the tail, and the comparison would fail.
  const std::string strId = std::string(3000, 'i') + "&" + std::string(3000, 'j');
  const std::string strTitle = std::string(5000, 't') + "<end>";
  OverviewSettings settings = MakeSettings("", "", 2, 1, 4);
  settings.sampleID = strId;
  settings.title = strTitle;
  std::string strPage;
  ASSERT_EQ(0, WriteToString(settings, &strPage));
  const std::string strHeading = std::string(3000, 'i') + "&amp;" + std::string(3000, 'j') + " - " +
                                 std::string(5000, 't') + "&lt;end&gt;";
  const std::string strLinkId = std::string(3000, 'i') + "%26" + std::string(3000, 'j');
  EXPECT_EQ(ExpectedPage(strHeading, strLinkId, 2, 1, 4), strPage);
  // The file name keeps the "&" as it is, unlike the heading and the links, and pads the light to
  // two digits where the image names use three.
  EXPECT_EQ(strId + "_light04.html", FormatPageFileName(settings));
}

// A stream that takes iCapacity bytes and then fails every write, as a full disk does.
struct LimitedSink {
  size_t iCapacity;
  std::string strTaken;
};

ssize_t WriteLimited(void* pCookie, const char* pbData, size_t iSize) {
  LimitedSink* pSink = static_cast<LimitedSink*>(pCookie);
  // A chunk is taken whole or not at all. With a capacity of 10 and 8 bytes taken, a chunk of 4 is
  // refused and strTaken stays at 8; a chunk of 2 just fits.
  if (pSink->strTaken.size() + iSize > pSink->iCapacity) {
    // The test expects this reason in the error text, so it has to be set here, where the stream's
    // caller can still find it in errno.
    errno = ENOSPC;
    return -1;
  }
  pSink->strTaken.append(pbData, iSize);
  return static_cast<ssize_t>(iSize);
}

std::FILE* OpenLimited(LimitedSink* pSink) {
  // The stream keeps a bare pointer to the sink and has no close function, so the sink belongs to
  // the caller and must outlive the stream.
  return fopencookie(pSink, "wb", {nullptr, WriteLimited, nullptr, nullptr});
}

TEST(WriteOverviewPage, FailsWhereverTheDiskFillsUp) {
  const OverviewSettings settings = MakeSettings("S", "My sample", 3, 1, 7);
  const std::string strFull = ExpectedPage("S - My sample", "S", 3, 1, 7);
  // One cut in each part of the page: head, header row, time rows, the last line.
  struct Case {
    const char* strWhere;
    size_t iCapacity;
  };
  // Each capacity is the offset of a marker, so the page fits up to that marker and the write that
  // carries it fails. If a marker were no longer in the page, find would give npos, a capacity
  // that never fills, and the expected -1 would not come.
  const Case kCases[] = {
      {"nothing fits", 0},
      {"inside the title", strFull.find("My sample")},
      {"inside the header row", strFull.find("View 01")},
      {"inside the first time row", strFull.find("Time 00")},
      {"inside the last image cell", strFull.rfind("norm_btf_007_02")},
      {"before the table end", strFull.find("\n</table>")},
      {"one byte short", strFull.size() - 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.strWhere << ", capacity " << c.iCapacity);
    LimitedSink sink{c.iCapacity, ""};
    std::FILE* pPage = OpenLimited(&sink);
    ASSERT_NE(nullptr, pPage);
    std::string strError;
    EXPECT_EQ(-1, WriteOverviewPage(pPage, settings, &strError));
    EXPECT_EQ(std::strerror(ENOSPC), strError);
    // Closed before strTaken is examined, because closing may still hand buffered bytes to the
    // sink, and before the sink goes out of scope.
    std::fclose(pPage);
    EXPECT_LT(sink.strTaken.size(), strFull.size());
  }
  // And with exactly enough room the page is complete.
  LimitedSink sink{strFull.size(), ""};
  std::FILE* pPage = OpenLimited(&sink);
  ASSERT_NE(nullptr, pPage);
  std::string strError;
  EXPECT_EQ(0, WriteOverviewPage(pPage, settings, &strError));
  std::fclose(pPage);
  EXPECT_EQ(strFull, sink.strTaken);
}

class RunOverviewTest : public TempDirTest {};

TEST_F(RunOverviewTest, ReportsAPageThatCannotTakeThePlaceOfWhatHoldsItsName) {
  // The page is complete beside a folder of its name, and the rename onto it fails.
  const std::string strPage = PathOf("S_light07.html");
  // A folder is used because rename cannot put a plain file over one. That makes the last step
  // fail with EISDIR after all the writing has succeeded.
  ASSERT_EQ(0, mkdir(strPage.c_str(), 0755));
  std::string strOut;
  // The sampleID carries the path of the test folder, so the page and its temporary file both land
  // there and ListDir can see what is left.
  EXPECT_EQ(-1, RunWithArgs({PathOf("S"), "My sample", "3", "1", "7"}, &strOut));
  EXPECT_EQ("  -- Error writing file " + strPage + ": " + std::strerror(EISDIR) + "\n", strOut);
  EXPECT_EQ(std::vector<std::string>{"S_light07.html"}, ListDir());  // no partial page left
}

}  // namespace
