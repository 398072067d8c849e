/*
 * Builds the reference page as one string, in the order in which it is read: head and heading, a
 * header row of views, one row per time step, then the closing tags. Nothing is escaped here, and
 * numbers are padded with stream formatting instead of the program's own text helpers.
 */
#include "test_util.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// n as printf's "%0<iWidth>d" shows it: the sign counts towards the width.
std::string Padded(long long n, int iWidth) {
  std::ostringstream text;
  // With internal the zeros go between sign and digits, so -4 at width 3 is "-04". The width is a
  // minimum: 123 at width 2 stays "123".
  text << std::setfill('0') << std::internal << std::setw(iWidth) << n;
  return text.str();
}

}  // namespace

std::string ExpectedPage(const std::string& strHeading, const std::string& strLinkId, int numCam,
                         int lastFrame, int targetLight) {
  const std::string strCell = "<td><p><font size = \"2\" face = \"verdana\">";
  std::string strPage =
      "<html>\n\n<head>\n<title>\n" + strHeading + "\n</title>\n</head>\n\n<body>\n" +
      "<font size = \"2\" face = \"verdana\">\n\n<center>\n<font size=+2> " + strHeading +
      " </font><br><br><br>\n\n\n<br><hr>\n<center>\n<table>\n<tr>\n" + strCell +
      "View \\ Time </p></td>\n";
  for (int v = 0; v < numCam; ++v) strPage += strCell + "View " + Padded(v, 2) + "</p></td>\n";
  strPage += "</tr>\n\n";
  // Runs up to and including lastFrame, so 0 gives one row and -1 none.
  for (int t = 0; t <= lastFrame; ++t) {
    strPage += "<tr>\n" + strCell + "Time " + Padded(t, 2) + "</p></td>\n";
    for (int v = 0; v < numCam; ++v) {
      // For "S", time 1, light 7 and view 2 this is ./S-01/normalizedBTF/norm_btf_007_02.png, used
      // as both link target and image.
      const std::string strLink = "./" + strLinkId + "-" + Padded(t, 2) +
                                  "/normalizedBTF/norm_btf_" + Padded(targetLight, 3) + "_" +
                                  Padded(v, 2) + ".png";
      strPage += "<td><a href = \"" + strLink + "\"><img src = \"" + strLink +
                 "\" border = \"1\" width =\"128\"></td>\n";
    }
    strPage += "</tr>\n\n";
  }
  strPage += "\n</table>\n</center>\n\n<br>\n</body>\n</html>\n";
  return strPage;
}
