#include "viewer_page.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "atomic_file.h"
#include "folder_names.h"
#include "html_text.h"
#include "page.h"
#include "page_template.h"
#include "text_format.h"

namespace {

const char kUsage[] =
    "usage : btf-viewer <sampleID> [title] | btf-viewer --textures <dir> [title]\n";

// A texture found on disk.
struct FoundTexture {
  int iTime;
  int iLight;
  int iView;
};

// The index written in strText[nBegin, nEnd) as printf's "%0<iMinDigits>d" writes it: only
// digits, at least iMinDigits of them and no leading zero beyond those. -1 for anything else and
// for values above kMaxViewerIndex (which also keeps the sum from overflowing).
int ParseIndex(const std::string& strText, size_t nBegin, size_t nEnd, size_t iMinDigits) {
  static_assert(kMaxViewerIndex <= 999, "three digits hold every index");
  const size_t iDigits = nEnd - nBegin;
  if (nEnd < nBegin || iDigits < iMinDigits || iDigits > 3) return -1;
  if (iDigits > iMinDigits && strText[nBegin] == '0') return -1;
  int iValue = 0;
  for (size_t n = nBegin; n < nEnd; ++n) {
    if (strText[n] < '0' || strText[n] > '9') return -1;
    iValue = iValue * 10 + (strText[n] - '0');
  }
  return iValue <= kMaxViewerIndex ? iValue : -1;
}

std::string JoinPath(const std::string& strDir, const std::string& strName) {
  if (strDir.empty() || strDir.back() == '/') return strDir + strName;
  return strDir + "/" + strName;
}

// "1 light", "3 lights".
std::string Counted(long long lCount, const char* strWhat) {
  return FormatText("%lld %s%s", lCount, strWhat, lCount == 1 ? "" : "s");
}

std::string FolderError(const std::string& strDir, int iError) {
  return "Error reading folder " + strDir + ": " + std::strerror(iError);
}

// Lights and views span what was found; every time step 0 .. iTimeSteps-1 gets its flags.
void FillPresence(const std::vector<FoundTexture>& found, int iTimeSteps, ViewerCapture* pCapture) {
  pCapture->iLights = 0;
  pCapture->iViews = 0;
  for (const FoundTexture& texture : found) {
    pCapture->iLights = std::max(pCapture->iLights, texture.iLight + 1);
    pCapture->iViews = std::max(pCapture->iViews, texture.iView + 1);
  }
  const size_t iPairs = static_cast<size_t>(pCapture->iLights) * pCapture->iViews;
  pCapture->present.assign(static_cast<size_t>(iTimeSteps), std::vector<bool>(iPairs, false));
  for (const FoundTexture& texture : found) {
    pCapture->present[texture.iTime][static_cast<size_t>(texture.iLight) * pCapture->iViews +
                                     texture.iView] = true;
  }
  pCapture->iTextures = static_cast<int>(found.size());
}

// Base64 of the flags, eight to a byte, the first flag in the lowest bit.
std::string EncodeFlags(const std::vector<bool>& flags) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes((flags.size() + 7) / 8, 0);
  for (size_t n = 0; n < flags.size(); ++n) {
    if (flags[n]) bytes[n / 8] = static_cast<unsigned char>(bytes[n / 8] | (1u << (n % 8)));
  }
  std::string strResult;
  strResult.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t n = 0; n < bytes.size(); n += 3) {
    const size_t iLeft = bytes.size() - n;
    const unsigned int iGroup = (static_cast<unsigned int>(bytes[n]) << 16) |
                                (iLeft > 1 ? static_cast<unsigned int>(bytes[n + 1]) << 8 : 0u) |
                                (iLeft > 2 ? static_cast<unsigned int>(bytes[n + 2]) : 0u);
    strResult += kDigits[(iGroup >> 18) & 63];
    strResult += kDigits[(iGroup >> 12) & 63];
    strResult += iLeft > 1 ? kDigits[(iGroup >> 6) & 63] : '=';
    strResult += iLeft > 2 ? kDigits[iGroup & 63] : '=';
  }
  return strResult;
}

// The capture's data for the page's script. Every string in it is percent-encoded or fixed, so
// none needs JSON escaping and none can end the script element.
std::string FormatCaptureData(const ViewerCapture& capture) {
  std::string strData =
      FormatText("{\"lights\":%d,\"views\":%d,\"timeSteps\":%s,\"prefix\":\"", capture.iLights,
                 capture.iViews, capture.bTimeSteps ? "true" : "false");
  strData += capture.strPrefix + "\",\"folders\":[";
  for (size_t n = 0; n < capture.strFolders.size(); ++n) {
    strData += (n ? ",\"" : "\"") + capture.strFolders[n] + "\"";
  }
  strData += "],\"present\":[";
  for (size_t n = 0; n < capture.present.size(); ++n) {
    strData += (n ? ",\"" : "\"") + EncodeFlags(capture.present[n]) + "\"";
  }
  return strData + "]}";
}

}  // namespace

bool ParseTextureName(const std::string& strName, const std::string& strPrefix, int* piLight,
                      int* piView) {
  const std::string kSuffix = ".png";
  if (strName.size() < strPrefix.size() + kSuffix.size()) return false;
  if (strName.compare(0, strPrefix.size(), strPrefix) != 0) return false;
  const size_t nEnd = strName.size() - kSuffix.size();
  if (strName.compare(nEnd, kSuffix.size(), kSuffix) != 0) return false;
  const size_t nUnderscore = strName.find('_', strPrefix.size());
  if (nUnderscore == std::string::npos || nUnderscore > nEnd) return false;
  const int iLight = ParseIndex(strName, strPrefix.size(), nUnderscore, 3);
  const int iView = ParseIndex(strName, nUnderscore + 1, nEnd, 2);
  if (iLight < 0 || iView < 0) return false;
  *piLight = iLight;
  *piView = iView;
  return true;
}

bool ParseTimeStepName(const std::string& strFolderName, const std::string& strName, int* piTime) {
  if (strFolderName.size() <= strName.size() + 1) return false;
  if (strFolderName.compare(0, strName.size(), strName) != 0) return false;
  if (strFolderName[strName.size()] != '-') return false;
  const int iTime = ParseIndex(strFolderName, strName.size() + 1, strFolderName.size(), 2);
  if (iTime < 0) return false;
  *piTime = iTime;
  return true;
}

int FindTimeStepTextures(const std::string& strSampleID, ViewerCapture* pCapture,
                         std::string* pstrError) {
  // "data/S": the time-step folders data/S-TT, linked from data/ as ./S-TT.
  const size_t nSlash = strSampleID.rfind('/');
  const std::string strWhere = nSlash == std::string::npos ? "" : strSampleID.substr(0, nSlash + 1);
  const std::string strName = strSampleID.substr(strWhere.size());
  const std::string strListed = strWhere.empty() ? "." : strWhere;
  std::vector<std::string> names;
  if (ReadFolderNames(strListed, &names) != 0) {
    *pstrError = FolderError(strListed, errno);
    return -1;
  }
  std::vector<FoundTexture> found;
  int iTimeSteps = 0;
  std::vector<std::string> textureNames;
  for (const std::string& strFolder : names) {
    int iTime = 0;
    if (!ParseTimeStepName(strFolder, strName, &iTime)) continue;
    const std::string strTextures = strWhere + strFolder + "/normalizedBTF";
    if (ReadFolderNames(strTextures, &textureNames) != 0) {
      // A time step not normalised yet, or a file of that name: no textures there.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      *pstrError = FolderError(strTextures, errno);
      return -1;
    }
    for (const std::string& strTexture : textureNames) {
      FoundTexture texture{iTime, 0, 0};
      if (ParseTextureName(strTexture, "norm_btf_", &texture.iLight, &texture.iView)) {
        found.push_back(texture);
        iTimeSteps = std::max(iTimeSteps, iTime + 1);
      }
    }
  }
  if (found.empty()) {
    *pstrError = "No texture found as " + strSampleID + "-TT/normalizedBTF/norm_btf_LLL_VV.png";
    return -1;
  }
  pCapture->strPrefix = "norm_btf_";
  pCapture->bTimeSteps = true;
  pCapture->strFolders.clear();
  const std::string strLinkName = PercentEncode(strName);
  for (int t = 0; t < iTimeSteps; ++t) {
    pCapture->strFolders.push_back("./" + strLinkName + FormatText("-%02d", t) + "/normalizedBTF/");
  }
  FillPresence(found, iTimeSteps, pCapture);
  return 0;
}

int FindFolderTextures(const std::string& strDir, ViewerCapture* pCapture, std::string* pstrError) {
  std::vector<std::string> names;
  if (ReadFolderNames(strDir, &names) != 0) {
    *pstrError = FolderError(strDir, errno);
    return -1;
  }
  std::vector<FoundTexture> normalized, rectified;
  for (const std::string& strName : names) {
    FoundTexture texture{0, 0, 0};
    if (ParseTextureName(strName, "norm_btf_", &texture.iLight, &texture.iView)) {
      normalized.push_back(texture);
    } else if (ParseTextureName(strName, "btf_", &texture.iLight, &texture.iView)) {
      rectified.push_back(texture);
    }
  }
  if (normalized.empty() && rectified.empty()) {
    *pstrError = "No texture found as " + JoinPath(strDir, "norm_btf_LLL_CC.png") + " or " +
                 JoinPath(strDir, "btf_LLL_CC.png");
    return -1;
  }
  // A mode 4 folder holds only norm_btf files; rectified ones matter only when there are no
  // others.
  const bool bNormalized = !normalized.empty();
  pCapture->strPrefix = bNormalized ? "norm_btf_" : "btf_";
  pCapture->bTimeSteps = false;
  pCapture->strFolders = {"./"};
  FillPresence(bNormalized ? normalized : rectified, 1, pCapture);
  return 0;
}

std::string FormatViewerPage(const ViewerCapture& capture) {
  const std::string strHeading = EscapeHtmlText(capture.strHeading);
  std::string strPage = kViewerPageStart;
  strPage += "<title>" + strHeading + "</title>\n";
  strPage += kViewerStyle;
  strPage += "</head>\n<body>\n<h1>" + strHeading + "</h1>\n";
  strPage += kViewerBody;
  strPage += "<script type=\"application/json\" id=\"capture\">" + FormatCaptureData(capture) +
             "</script>\n";
  strPage += kViewerScript;
  strPage += "</body>\n</html>\n";
  return strPage;
}

int RunViewer(int argc, char** argv, std::FILE* pOut) {
  const bool bFolder = argc >= 2 && std::strcmp(argv[1], "--textures") == 0;
  const int iWhat = bFolder ? 2 : 1;
  if (argc != iWhat + 1 && argc != iWhat + 2) {
    std::fputs(kUsage, pOut);
    return -1;
  }
  const std::string strWhat = argv[iWhat];
  ViewerCapture capture;
  std::string strError;
  const int iFound = bFolder ? FindFolderTextures(strWhat, &capture, &strError)
                             : FindTimeStepTextures(strWhat, &capture, &strError);
  if (iFound != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  // The data set's name without the folder it lies in, as the overview pages head it.
  capture.strHeading = bFolder ? strWhat : strWhat.substr(strWhat.rfind('/') + 1);
  if (argc == iWhat + 2 && argv[iWhat + 1][0] != '\0') {
    capture.strHeading += std::string(" - ") + argv[iWhat + 1];
  }
  const std::string strPageFileName =
      bFolder ? JoinPath(strWhat, "viewer.html") : strWhat + "_viewer.html";
  const std::string strPage = FormatViewerPage(capture);

  // Written beside its name and renamed when complete, as the overview pages are.
  bool bCreated = true;
  if (WriteFileAtomically(strPageFileName, strPage.data(), strPage.size(), &strError, &bCreated) !=
      0) {
    std::fprintf(pOut, "%s\n", PageErrorLine(strPageFileName, bCreated, strError).c_str());
    return -1;
  }
  const long long lPairs = static_cast<long long>(capture.iLights) * capture.iViews *
                           static_cast<long long>(capture.present.size());
  std::string strShape =
      Counted(capture.iLights, "light") + " x " + Counted(capture.iViews, "view");
  if (capture.bTimeSteps) {
    strShape += " x " + Counted(static_cast<long long>(capture.present.size()), "time step");
  }
  std::fprintf(pOut, "Wrote %s: %s of %s, %lld missing\n", strPageFileName.c_str(),
               Counted(capture.iTextures, "texture").c_str(), strShape.c_str(),
               lPairs - capture.iTextures);
  return 0;
}
