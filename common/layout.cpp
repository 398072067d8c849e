/*
 * Builds the names of a capture's files and folders and reads the numbers back out of them.
 * Builders join fixed parts with numbers padded to a minimum width. The pair, camera and time-step
 * parsers check the fixed parts, then give the digits between them to ParseNumber, which takes
 * only the spelling a builder would write. The widths in the format strings and the minimum digits
 * passed to ParseNumber must therefore change together. Outputs are set only when the whole name
 * has parsed, and nothing here reads the disk.
 */
#include "layout.h"

#include <climits>
#include <cstring>

#include "text_format.h"

namespace {

// The numbers of a pair's name: "%03d_%02d".
const char kPairNumbers[] = "%03d_%02d";
// Used for both writing and parsing camera names, so the two directions cannot drift apart.
const char kCameraFilePrefix[] = "texturePoints2d_";
const char kCameraFileSuffix[] = ".txt";

// The position is checked before the subtraction, which would wrap round for an nAt past the end;
// compare would throw there.
bool HasAt(const std::string& strText, size_t nAt, const char* strPart) {
  const size_t nSize = std::strlen(strPart);
  return nAt <= strText.size() && strText.size() - nAt >= nSize &&
         strText.compare(nAt, nSize, strPart) == 0;
}

// The number written in strText[nBegin, nEnd) exactly as printf's "%0<iMinDigits>d" writes a
// number from 0: only digits, at least iMinDigits of them, no leading zero beyond those, and
// within int. -1 for anything else.
int ParseNumber(const std::string& strText, size_t nBegin, size_t nEnd, size_t iMinDigits) {
  if (nEnd < nBegin || nEnd > strText.size()) return -1;
  const size_t iDigits = nEnd - nBegin;
  // INT_MAX has ten digits, so longer numbers cannot fit, and ten digits cannot overflow the long
  // long below.
  if (iDigits < iMinDigits || iDigits > 10) return -1;
  // With a minimum of 3, "012" and "1000" pass but "0012" does not, so each number has one
  // spelling.
  if (iDigits > iMinDigits && strText[nBegin] == '0') return -1;
  long long lValue = 0;
  for (size_t n = nBegin; n < nEnd; ++n) {
    if (strText[n] < '0' || strText[n] > '9') return -1;
    lValue = lValue * 10 + (strText[n] - '0');
  }
  // Ten digits can still be too many: 2147483648 gets this far and is refused here.
  return lValue <= INT_MAX ? static_cast<int>(lValue) : -1;
}

}  // namespace

std::string PairFileName(const char* strStem, int iLight, int iCamera, const char* strExt) {
  return std::string(strStem) + "_" + FormatText(kPairNumbers, iLight, iCamera) + "." + strExt;
}

// For "norm_btf_012_05.png" with stem "norm_btf", nBegin is 9, nEnd 15 and nUnderscore 12, so the
// light is read from [9, 12) and the camera from [13, 15).
bool ParsePairFileName(const std::string& strName, const char* strStem, const char* strExt,
                       int* piLight, int* piCamera) {
  const size_t nStem = std::strlen(strStem);
  const size_t nExt = std::strlen(strExt);
  // At least "<stem>_" and ".<ext>", which may not overlap.
  if (strName.size() < nStem + nExt + 2) return false;
  const size_t nBegin = nStem + 1;
  const size_t nEnd = strName.size() - nExt - 1;
  // The underscore must follow the stem directly, so the stem "refl" does not match a "refl1"
  // file.
  if (!HasAt(strName, 0, strStem) || strName[nStem] != '_' || strName[nEnd] != '.' ||
      !HasAt(strName, nEnd + 1, strExt)) {
    return false;
  }
  // The first underscore ends the light. Any further one before the extension falls in the
  // camera's digits and makes ParseNumber fail.
  const size_t nUnderscore = strName.find('_', nBegin);
  if (nUnderscore == std::string::npos || nUnderscore > nEnd) return false;
  const int iLight = ParseNumber(strName, nBegin, nUnderscore, 3);
  const int iCamera = ParseNumber(strName, nUnderscore + 1, nEnd, 2);
  if (iLight < 0 || iCamera < 0) return false;
  *piLight = iLight;
  *piCamera = iCamera;
  return true;
}

std::string PairFileFormat(const char* strStem, const char* strExt) {
  return std::string(strStem) + "_" + kPairNumbers + "." + strExt;
}

std::string PairFilesShown(const char* strStem, bool bViews) {
  return std::string(strStem) + (bViews ? "_LLL_VV" : "_LLL_CC");
}

std::string TexPoints3dFileName(const std::string& strTexPointsDir) {
  return strTexPointsDir + "/" + kGridFileName;
}

std::string CameraFileName(const std::string& strTexPointsDir, int iCamera) {
  return strTexPointsDir + "/" + kCameraFilePrefix + FormatText("%02d", iCamera) +
         kCameraFileSuffix;
}

bool ParseCameraFileName(const std::string& strName, int* piCamera) {
  const size_t nBegin = std::strlen(kCameraFilePrefix);
  const size_t nSuffix = std::strlen(kCameraFileSuffix);
  // The length check keeps prefix and suffix from overlapping. A name with nothing between them
  // passes here and fails on the two-digit minimum.
  if (strName.size() < nBegin + nSuffix || !HasAt(strName, 0, kCameraFilePrefix) ||
      !HasAt(strName, strName.size() - nSuffix, kCameraFileSuffix)) {
    return false;
  }
  const int iCamera = ParseNumber(strName, nBegin, strName.size() - nSuffix, 2);
  if (iCamera < 0) return false;
  *piCamera = iCamera;
  return true;
}

std::string TimeStepFolderName(const std::string& strSampleID, int iTime) {
  return strSampleID + FormatText("-%02d", iTime);
}

std::string TimeStepTexturesFolder(const std::string& strSampleID, int iTime) {
  return TimeStepFolderName(strSampleID, iTime) + "/" + kTexturesFolder;
}

bool ParseTimeStepName(const std::string& strFolderName, const std::string& strSampleID,
                       int* piTime) {
  if (strFolderName.size() <= strSampleID.size() + 1) return false;
  if (strFolderName.compare(0, strSampleID.size(), strSampleID) != 0) return false;
  if (strFolderName[strSampleID.size()] != '-') return false;
  // Everything after the hyphen must be digits, so "S-01-02" is no step of "S" but is step 2 of
  // "S-01".
  const int iTime = ParseNumber(strFolderName, strSampleID.size() + 1, strFolderName.size(), 2);
  if (iTime < 0) return false;
  *piTime = iTime;
  return true;
}

std::string TimeStepFoldersShown(const std::string& strSampleID) { return strSampleID + "-TT"; }

std::string TimeStepTexturesShown(const std::string& strSampleID) {
  return TimeStepFoldersShown(strSampleID) + "/" + kTexturesFolder;
}

std::string OverviewPageName(const std::string& strSampleID, int iLight) {
  return FormatText("%s_light%02d.html", strSampleID.c_str(), iLight);
}

std::string CapturePageName(const std::string& strWhat, bool bFolder, const char* strPage) {
  return bFolder ? JoinPath(strWhat, strPage) : strWhat + "_" + strPage;
}

long ParseShardOutputName(const std::string& strName) {
  const size_t nSuffix = std::strlen(kShardOutputSuffix);
  // nDot is also the count of digits; 0 covers both a name too short and a bare ".out".
  const size_t nDot = strName.size() > nSuffix ? strName.size() - nSuffix : 0;
  if (nDot == 0 || !HasAt(strName, nDot, kShardOutputSuffix)) return -1;
  long lJob = 0;
  for (size_t n = 0; n < nDot; ++n) {
    // The limit is tested before multiplying, so the result stays at or below 1000000009 and fits
    // a 32-bit long. Unlike ParseNumber, this loop accepts leading zeros: "007.out" gives 7.
    if (strName[n] < '0' || strName[n] > '9' || lJob > 100000000) return -1;
    lJob = lJob * 10 + (strName[n] - '0');
  }
  return lJob;
}

// Two digits are a minimum, so time step 100 gives "albedo_100.float".
std::string AlbedoTruthName(int iTime) { return FormatText("albedo_%02d.float", iTime); }

std::string SeenMaskName(int iCamera) { return FormatText("seen_%02d.png", iCamera); }
