#include "test_util.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace fs = std::filesystem;

void TempDirTest::SetUp() {
  std::string strTemplate = (fs::temp_directory_path() / "sheetwright-test-XXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(&strTemplate[0])) << strTemplate;
  strDir = strTemplate;
}

void TempDirTest::TearDown() {
  if (strDir.empty()) return;
  std::error_code error;
  fs::remove_all(strDir, error);
}

std::vector<std::string> TempDirTest::ListDir() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(strDir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int RunInProcess(int (*Run)(int, char**, std::FILE*), const char* strProgram,
                 std::vector<std::string> strArgs, std::string* pstrOut) {
  strArgs.insert(strArgs.begin(), strProgram);
  std::vector<char*> argv;
  for (std::string& strArg : strArgs) argv.push_back(&strArg[0]);
  argv.push_back(nullptr);
  std::FILE* pOut = std::tmpfile();
  if (!pOut) return -2;
  const int iResult = Run(static_cast<int>(strArgs.size()), argv.data(), pOut);
  std::rewind(pOut);
  pstrOut->clear();
  int c = 0;
  while ((c = std::fgetc(pOut)) != EOF) *pstrOut += static_cast<char>(c);
  std::fclose(pOut);
  return iResult;
}

std::string ReadAll(const std::string& strFileName) {
  std::ifstream file(strFileName, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

namespace {

// n as printf's "%0<iWidth>d" shows it: the sign counts towards the width.
std::string Padded(long long n, int iWidth) {
  std::ostringstream text;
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
  for (int t = 0; t <= lastFrame; ++t) {
    strPage += "<tr>\n" + strCell + "Time " + Padded(t, 2) + "</p></td>\n";
    for (int v = 0; v < numCam; ++v) {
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
