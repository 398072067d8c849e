#include "page.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "html_text.h"

namespace {

const char kUsage[] = "usage : Sheetwright <sampleID> <title> numCam lastFrame targetLight\n";
const char kCellPrefix[] = "<td><p><font size = \"2\" face = \"verdana\">";
const char kImageCell[] =
    "<td><a href = \"./%s-%02lld/normalizedBTF/norm_btf_%03d_%02d.png\"><img src = "
    "\"./%s-%02lld/normalizedBTF/norm_btf_%03d_%02d.png\" border = \"1\" width =\"128\"></td>";

// One write of the page: the text, one newline, then a flush, each checked.
int WriteLine(std::FILE* pPage, const std::string& strText) {
  if (std::fwrite(strText.data(), 1, strText.size(), pPage) != strText.size()) return -1;
  if (std::fputc('\n', pPage) == EOF) return -1;
  if (std::fflush(pPage) != 0) return -1;
  return 0;
}

}  // namespace

std::string FormatString(const char* strFormat, ...) {
  std::va_list args;
  va_start(args, strFormat);
  std::va_list argsCopy;
  va_copy(argsCopy, args);
  const int iLength = std::vsnprintf(nullptr, 0, strFormat, argsCopy);
  va_end(argsCopy);
  std::string strResult;
  if (iLength > 0) {
    // vsnprintf writes a terminating zero too; std::string keeps room for one past size().
    strResult.resize(static_cast<size_t>(iLength));
    std::vsnprintf(&strResult[0], strResult.size() + 1, strFormat, args);
  }
  va_end(args);
  return strResult;
}

int ParseIntArg(const char* strArg) {
  // strtol saturates at LONG_MIN/LONG_MAX where atoi would be undefined; clamp the rest.
  const long lValue = std::strtol(strArg, nullptr, 10);
  if (lValue > INT_MAX) return INT_MAX;
  if (lValue < INT_MIN) return INT_MIN;
  return static_cast<int>(lValue);
}

std::string FormatPageFileName(const OverviewSettings& settings) {
  return FormatString("%s_light%02d.html", settings.sampleID.c_str(), settings.targetLight);
}

std::string PartialPageName(const std::string& strPageFileName) {
  // The process id keeps two runs that write the same page from sharing a partial file.
  const std::string strSuffix = FormatString(".part%ld", static_cast<long>(getpid()));
  // With the suffix, a page name near the longest a folder allows would be too long: then its
  // file name part is cut, which no other page of this run can share.
  const std::size_t nSlash = strPageFileName.rfind('/');
  const std::size_t nBase = nSlash == std::string::npos ? 0 : nSlash + 1;
  std::string strPartial = strPageFileName;
  if (strPartial.size() - nBase + strSuffix.size() > NAME_MAX) {
    strPartial.resize(nBase + NAME_MAX - strSuffix.size());
  }
  return strPartial + strSuffix;
}

int WriteOverviewPage(std::FILE* pPage, const OverviewSettings& settings) {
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
    if (WriteLine(pPage, strLine) != 0) return -1;
  }
  for (int v = 0; v < settings.numCam; ++v) {
    if (WriteLine(pPage, strCellPrefix + FormatString("View %02d</p></td>", v)) != 0) return -1;
  }
  if (WriteLine(pPage, "</tr>\n") != 0) return -1;

  // The page lives in the folder part of the sampleID, so its links start from the last part.
  const std::size_t nSlash = settings.sampleID.rfind('/');
  const std::string strLinkId = PercentEncode(
      nSlash == std::string::npos ? settings.sampleID : settings.sampleID.substr(nSlash + 1));
  // Wider than int, so a lastFrame of INT_MAX ends the loop instead of overflowing it.
  for (long long t = 0; t <= settings.lastFrame; ++t) {
    if (WriteLine(pPage, "<tr>") != 0) return -1;
    if (WriteLine(pPage, strCellPrefix + FormatString("Time %02lld</p></td>", t)) != 0) return -1;
    for (int v = 0; v < settings.numCam; ++v) {
      const std::string strCell =
          FormatString(kImageCell, strLinkId.c_str(), t, settings.targetLight, v, strLinkId.c_str(),
                       t, settings.targetLight, v);
      if (WriteLine(pPage, strCell) != 0) return -1;
    }
    if (WriteLine(pPage, "</tr>\n") != 0) return -1;
  }

  if (WriteLine(pPage, "\n</table>\n</center>\n") != 0) return -1;
  if (WriteLine(pPage, "<br>\n</body>\n</html>") != 0) return -1;
  return 0;
}

int WriteAndClosePage(std::FILE* pPage, const OverviewSettings& settings) {
  int iResult = WriteOverviewPage(pPage, settings);
  int iError = errno;
  // A failing close means the page may not be on disk whole.
  if (std::fclose(pPage) != 0 && iResult == 0) {
    iResult = -1;
    iError = errno;
  }
  errno = iError;
  return iResult;
}

int RunOverview(int argc, char** argv, std::FILE* pOut) {
  if (argc != 6) {
    std::fputs(kUsage, pOut);
    return -1;
  }
  OverviewSettings settings;
  settings.sampleID = argv[1];
  settings.title = argv[2];
  settings.numCam = ParseIntArg(argv[3]);
  settings.lastFrame = ParseIntArg(argv[4]);
  settings.targetLight = ParseIntArg(argv[5]);
  const std::string strPageFileName = FormatPageFileName(settings);

  // The page is written beside its final name and renamed into place when complete, so a failed
  // or interrupted run never leaves a half-written page and an earlier page stays whole until
  // then. A partial file that cannot be created is reported as a page that cannot be opened.
  const std::string strPartial = PartialPageName(strPageFileName);
  // Binary mode: the page has "\n" line ends on every platform.
  std::FILE* pPage = std::fopen(strPartial.c_str(), "wb");
  if (!pPage) {
    std::fprintf(pOut, "  -- Error opening file %s\n", strPageFileName.c_str());
    return -1;
  }
  if (WriteAndClosePage(pPage, settings) != 0 ||
      std::rename(strPartial.c_str(), strPageFileName.c_str()) != 0) {
    const int iError = errno;
    std::remove(strPartial.c_str());
    std::fprintf(pOut, "  -- Error writing file %s: %s\n", strPageFileName.c_str(),
                 std::strerror(iError));
    return -1;
  }
  return 0;
}
