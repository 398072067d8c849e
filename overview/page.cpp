#include "page.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "atomic_file.h"
#include "html_text.h"
#include "layout.h"
#include "run_output.h"
#include "text_format.h"
#include "web_page.h"

namespace {

const char kUsage[] = "usage : Sheetwright <sampleID> <title> numCam lastFrame targetLight\n";
const char kCellPrefix[] = "<td><p><font size = \"2\" face = \"verdana\">";
// An image cell, formatted with its link twice.
const char kImageCell[] =
    "<td><a href = \"%s\"><img src = \"%s\" border = \"1\" width =\"128\"></td>";

// One write of the page: the text, one newline, then a flush, each checked; on failure the C
// library's reason goes to *pstrError.
int WriteLine(std::FILE* pPage, const std::string& strText, std::string* pstrError) {
  if (std::fwrite(strText.data(), 1, strText.size(), pPage) == strText.size() &&
      std::fputc('\n', pPage) != EOF && std::fflush(pPage) == 0) {
    return 0;
  }
  *pstrError = std::strerror(errno);
  return -1;
}

}  // namespace

std::string FormatPageFileName(const OverviewSettings& settings) {
  return OverviewPageName(settings.sampleID, settings.targetLight);
}

int WriteOverviewPage(std::FILE* pPage, const OverviewSettings& settings, std::string* pstrError) {
  const std::string strHeading =
      EscapeHtmlText(settings.sampleID) + " - " + EscapeHtmlText(settings.title);
  const std::string strCellPrefix = kCellPrefix;
  // The font element and the first center are left open, as the page has always been.
  const std::string kPageStart[] = {
      "<html>\n",
      "<head>",
      "<title>",
      strHeading,
      "</title>",
      "</head>\n",
      "<body>",
      "<font size = \"2\" face = \"verdana\">\n",
      "<center>",
      "<font size=+2> " + strHeading + " </font><br><br><br>",
      "\n\n<br><hr>",
      "<center>",
      "<table>",
      "<tr>",
      strCellPrefix + "View \\ Time </p></td>",
  };
  for (const std::string& strLine : kPageStart) {
    if (WriteLine(pPage, strLine, pstrError) != 0) return -1;
  }
  for (int v = 0; v < settings.numCam; ++v) {
    if (WriteLine(pPage, strCellPrefix + FormatText("View %02d</p></td>", v), pstrError) != 0)
      return -1;
  }
  if (WriteLine(pPage, "</tr>\n", pstrError) != 0) return -1;

  // The page lives in the folder part of the sampleID, so its links start from the last part.
  const std::size_t nSlash = settings.sampleID.rfind('/');
  const std::string strLinkId = PercentEncode(
      nSlash == std::string::npos ? settings.sampleID : settings.sampleID.substr(nSlash + 1));
  // Wider than int, so a lastFrame of INT_MAX ends the loop instead of overflowing it.
  for (long long t = 0; t <= settings.lastFrame; ++t) {
    if (WriteLine(pPage, "<tr>", pstrError) != 0) return -1;
    if (WriteLine(pPage, strCellPrefix + FormatText("Time %02lld</p></td>", t), pstrError) != 0)
      return -1;
    // t is at most lastFrame, so it is an int.
    const std::string strTextures =
        "./" + TimeStepTexturesFolder(strLinkId, static_cast<int>(t)) + "/";
    for (int v = 0; v < settings.numCam; ++v) {
      const std::string strLink =
          strTextures + PairFileName(kNormalizedStem, settings.targetLight, v, kPngExt);
      const std::string strCell = FormatText(kImageCell, strLink.c_str(), strLink.c_str());
      if (WriteLine(pPage, strCell, pstrError) != 0) return -1;
    }
    if (WriteLine(pPage, "</tr>\n", pstrError) != 0) return -1;
  }

  if (WriteLine(pPage, "\n</table>\n</center>\n", pstrError) != 0) return -1;
  if (WriteLine(pPage, "<br>\n</body>\n</html>", pstrError) != 0) return -1;
  return 0;
}

namespace {

int RunOverviewTo(int argc, char** argv, std::FILE* pOut) {
  if (argc != 6) {
    std::fputs(kUsage, pOut);
    return -1;
  }
  OverviewSettings settings;
  settings.sampleID = argv[1];
  settings.title = argv[2];
  settings.numCam = ParseLeadingInt(argv[3]);
  settings.lastFrame = ParseLeadingInt(argv[4]);
  settings.targetLight = ParseLeadingInt(argv[5]);
  const std::string strPageFileName = FormatPageFileName(settings);

  // The page is written beside its final name and renamed into place when complete, so a failed
  // or interrupted run never leaves a half-written page and an earlier page stays whole until
  // then. A partial file that cannot be created is reported as a page that cannot be opened.
  std::string strError;
  bool bCreated = true;
  if (WriteStreamAtomically(
          strPageFileName,
          [&](std::FILE* pPage, std::string* pstrWhy) {
            return WriteOverviewPage(pPage, settings, pstrWhy);
          },
          &strError, &bCreated) != 0) {
    std::fprintf(pOut, "%s\n", PageErrorLine(strPageFileName, bCreated, strError).c_str());
    return -1;
  }
  return 0;
}

}  // namespace

// Its lines are all a lab sees of the run: a run that could not print them fails.
int RunOverview(int argc, char** argv, std::FILE* pOut) {
  return FinishOutput(pOut, "Sheetwright", RunOverviewTo(argc, argv, pOut));
}
