/*
 * Turns Warpsmith's printed output into a list of light and camera pairs with their image, saved
 * path and texel counts. ReadWarpsmithLog takes one log or a folder of shard outputs, reads each
 * file whole and passes it to ParseWarpsmithLog, which walks the lines with a pair open or closed.
 * A header line opens a pair, known lines fill it in, and the next header, an unknown line or the
 * end closes it. Pairs come out in the order of the log, repeats included, so a caller can let the
 * later one win.
 */
#include "warpsmith_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "c_handles.h"
#include "folder_names.h"
#include "layout.h"
#include "text_format.h"

namespace {

bool StartsWith(const std::string& strLine, const char* strStart) {
  return strLine.compare(0, std::strlen(strStart), strStart) == 0;
}

// "<K> of <N> texels <strRest>" after the tab and blank Warpsmith starts such lines with.
bool ParseCount(const std::string& strLine, const char* strRest, long long* plCount,
                long long* plTexels) {
  long long lCount = 0, lTexels = 0;
  int iEnd = -1;
  // %n is not counted in the result, so 2 alone does not prove that "texels" was there: iEnd stays
  // -1 when the match stops before it.
  if (std::sscanf(strLine.c_str(), "\t %lld of %lld texels %n", &lCount, &lTexels, &iEnd) != 2 ||
      iEnd < 0) {
    return false;
  }
  // The rest of the line must match to its end, which tells the two kinds of count apart.
  if (strLine.compare(static_cast<size_t>(iEnd), std::string::npos, strRest) != 0) return false;
  *plCount = lCount;
  *plTexels = lTexels;
  return true;
}

int ReadWholeFile(const std::string& strPath, std::string* pstrText, std::string* pstrError) {
  FilePtr pFile(std::fopen(strPath.c_str(), "rb"));
  if (!pFile) {
    *pstrError = std::strerror(errno);
    return -1;
  }
  char pbBuffer[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(pbBuffer, 1, sizeof pbBuffer, pFile.get())) > 0)
    pstrText->append(pbBuffer, n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(pFile.get())) {
    *pstrError = std::strerror(errno);
    return -1;
  }
  return 0;
}

}  // namespace

std::vector<LoggedPair> ParseWarpsmithLog(const std::string& strText) {
  std::vector<LoggedPair> pairs;
  LoggedPair current;
  bool bInPair = false;
  bool bSaved = false;
  // A pair whose texture was never saved is dropped here. Closing twice is harmless, since the
  // first call clears bInPair.
  const auto Close = [&]() {
    if (bInPair && bSaved) pairs.push_back(current);
    bInPair = false;
  };
  size_t nStart = 0;
  while (nStart < strText.size()) {
    size_t nEnd = strText.find('\n', nStart);
    // The last line may lack its newline, as in the log of a run that was stopped.
    if (nEnd == std::string::npos) nEnd = strText.size();
    std::string strLine = strText.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
    int iCamera = 0, iLight = 0, iEnd = -1;
    // The numbers must reach the end of the line, so a header with other text after it does not
    // open a pair.
    if (std::sscanf(strLine.c_str(), "Warpsmith: Camera %d, Light %d%n", &iCamera, &iLight,
                    &iEnd) == 2 &&
        static_cast<size_t>(iEnd) == strLine.size()) {
      Close();
      current = LoggedPair();
      current.iCamera = iCamera;
      current.iLight = iLight;
      bInPair = true;
      bSaved = false;
      continue;
    }
    // Skips what comes before the first header, and what follows a line that ended a pair.
    if (!bInPair) continue;
    long long lCount = 0, lTexels = 0;
    if (StartsWith(strLine, "\t File ")) {
      current.strImage = strLine.substr(7);
    } else if (StartsWith(strLine, "\t 8 bit png file saved as ") ||
               StartsWith(strLine, "\t 32 bits float file saved As ")) {
      // The path ends before the blank Warpsmith puts after it.
      const size_t nPath = strLine.find(" saved ") + 10;
      std::string strPath = strLine.substr(nPath);
      if (!strPath.empty() && strPath.back() == ' ') strPath.pop_back();
      // When a pair is saved in both formats, the first path is kept.
      if (!bSaved) current.strSaved = strPath;
      // The pair stays open after this, because a count line may still follow the saved line.
      bSaved = true;
    } else if (ParseCount(strLine, "fall outside the image and are black", &lCount, &lTexels)) {
      current.lOutside = lCount;
      current.lTexels = lTexels;
    } else if (ParseCount(strLine, "are saturated in both exposures", &lCount, &lTexels)) {
      current.lSaturated = lCount;
      current.lTexels = lTexels;
    } else {
      Close();  // an error line, or anything else: the pair's lines have ended
    }
  }
  // No header follows the last pair, so it has to be closed here or it would be lost.
  Close();
  return pairs;
}

int ReadWarpsmithLog(const std::string& strPath, std::vector<LoggedPair>* pPairs,
                     std::string* pstrError) {
  struct stat info;
  if (stat(strPath.c_str(), &info) != 0) {
    *pstrError = std::strerror(errno);
    return -1;
  }
  std::vector<std::string> files;
  if (S_ISDIR(info.st_mode)) {
    std::vector<std::string> names;
    if (ReadFolderNames(strPath, &names) != 0) {
      *pstrError = std::strerror(errno);
      return -1;
    }
    std::vector<std::pair<long, std::string>> shards;
    for (const std::string& strName : names) {
      const long lJob = ParseShardOutputName(strName);
      // A negative number marks a name that is no shard output; such files are passed over.
      if (lJob >= 0) shards.emplace_back(lJob, strName);
    }
    if (shards.empty()) {
      *pstrError = std::string("a folder without shard outputs <job>") + kShardOutputSuffix;
      return -1;
    }
    // Sorted by job number and not by name, so job 2 comes before job 10.
    std::sort(shards.begin(), shards.end());
    for (const auto& shard : shards) files.push_back(strPath + "/" + shard.second);
  } else {
    files.push_back(strPath);
  }
  for (const std::string& strFile : files) {
    std::string strText;
    if (ReadWholeFile(strFile, &strText, pstrError) != 0) {
      // For a folder the message has to say which shard failed; a single log is already known to
      // the caller.
      if (strFile != strPath) *pstrError = strFile + ": " + *pstrError;
      return -1;
    }
    std::vector<LoggedPair> pairs = ParseWarpsmithLog(strText);
    // Appended, so pairs already in *pPairs stay, and those of earlier shards remain there if a
    // later one cannot be read.
    pPairs->insert(pPairs->end(), pairs.begin(), pairs.end());
  }
  return 0;
}
