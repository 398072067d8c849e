#include "capture_textures.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "folder_names.h"
#include "text_format.h"

namespace {

const char kNormalizedPrefix[] = "norm_btf_";
const char kRectifiedPrefix[] = "btf_";
const char kPngSuffix[] = ".png";
const char kFloatSuffix[] = ".float";

// The index written in strText[nBegin, nEnd) as printf's "%0<iMinDigits>d" writes it: only
// digits, at least iMinDigits of them and no leading zero beyond those. -1 for anything else and
// for values above kMaxCaptureIndex (which also keeps the sum from overflowing).
int ParseIndex(const std::string& strText, size_t nBegin, size_t nEnd, size_t iMinDigits) {
  static_assert(kMaxCaptureIndex <= 999, "three digits hold every index");
  const size_t iDigits = nEnd - nBegin;
  if (nEnd < nBegin || iDigits < iMinDigits || iDigits > 3) return -1;
  if (iDigits > iMinDigits && strText[nBegin] == '0') return -1;
  int iValue = 0;
  for (size_t n = nBegin; n < nEnd; ++n) {
    if (strText[n] < '0' || strText[n] > '9') return -1;
    iValue = iValue * 10 + (strText[n] - '0');
  }
  return iValue <= kMaxCaptureIndex ? iValue : -1;
}

std::string FolderError(const std::string& strDir, int iError) {
  return "Error reading folder " + strDir + ": " + std::strerror(iError);
}

// The textures of one folder's names under strPrefix, PNG and float files alike.
void CollectTextures(const std::vector<std::string>& names, int iTime, const char* strPrefix,
                     std::vector<CaptureTexture>* pFound) {
  const bool bFloats = std::strcmp(strPrefix, kNormalizedPrefix) == 0;
  for (const std::string& strName : names) {
    CaptureTexture texture;
    texture.iTime = iTime;
    if (ParseTextureName(strName, strPrefix, kPngSuffix, &texture.iLight, &texture.iView)) {
      texture.bPng = true;
    } else if (bFloats && ParseTextureName(strName, strPrefix, kFloatSuffix, &texture.iLight,
                                           &texture.iView)) {
      texture.bFloat = true;
    } else {
      continue;
    }
    pFound->push_back(texture);
  }
}

// Sorts, joins a texture's PNG and float file into one entry, and spans lights and views.
void Finish(std::vector<CaptureTexture> found, CaptureTextures* pCapture) {
  const auto Key = [](const CaptureTexture& t) {
    return std::make_tuple(t.iTime, t.iLight, t.iView);
  };
  std::sort(found.begin(), found.end(),
            [&](const CaptureTexture& a, const CaptureTexture& b) { return Key(a) < Key(b); });
  pCapture->textures.clear();
  pCapture->iLights = 0;
  pCapture->iViews = 0;
  for (const CaptureTexture& texture : found) {
    if (!pCapture->textures.empty() && Key(pCapture->textures.back()) == Key(texture)) {
      pCapture->textures.back().bPng |= texture.bPng;
      pCapture->textures.back().bFloat |= texture.bFloat;
      continue;
    }
    pCapture->textures.push_back(texture);
    pCapture->iLights = std::max(pCapture->iLights, texture.iLight + 1);
    pCapture->iViews = std::max(pCapture->iViews, texture.iView + 1);
  }
}

}  // namespace

bool ParseTextureName(const std::string& strName, const std::string& strPrefix,
                      const std::string& strSuffix, int* piLight, int* piView) {
  if (strName.size() < strPrefix.size() + strSuffix.size()) return false;
  if (strName.compare(0, strPrefix.size(), strPrefix) != 0) return false;
  const size_t nEnd = strName.size() - strSuffix.size();
  if (strName.compare(nEnd, strSuffix.size(), strSuffix) != 0) return false;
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

int ListTimeStepTextures(const std::string& strSampleID, CaptureTextures* pCapture,
                         std::string* pstrError) {
  // "data/S": the time-step folders data/S-TT.
  const size_t nSlash = strSampleID.rfind('/');
  const std::string strWhere = nSlash == std::string::npos ? "" : strSampleID.substr(0, nSlash + 1);
  const std::string strName = strSampleID.substr(strWhere.size());
  const std::string strListed = strWhere.empty() ? "." : strWhere;
  std::vector<std::string> names;
  if (ReadFolderNames(strListed, &names) != 0) {
    *pstrError = FolderError(strListed, errno);
    return -1;
  }
  std::vector<CaptureTexture> found;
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
    CollectTextures(textureNames, iTime, kNormalizedPrefix, &found);
  }
  pCapture->bTimeSteps = true;
  pCapture->strPrefix = kNormalizedPrefix;
  Finish(std::move(found), pCapture);
  const int iTimeSteps = pCapture->textures.empty() ? 0 : pCapture->textures.back().iTime + 1;
  pCapture->strFolders.clear();
  for (int t = 0; t < iTimeSteps; ++t) {
    pCapture->strFolders.push_back(strWhere + strName + FormatText("-%02d", t) + "/normalizedBTF");
  }
  return 0;
}

int ListFolderTextures(const std::string& strDir, CaptureTextures* pCapture,
                       std::string* pstrError) {
  std::vector<std::string> names;
  if (ReadFolderNames(strDir, &names) != 0) {
    *pstrError = FolderError(strDir, errno);
    return -1;
  }
  // A mode 4 folder holds only norm_btf files; rectified ones matter only when there are no
  // others.
  std::vector<CaptureTexture> found;
  CollectTextures(names, 0, kNormalizedPrefix, &found);
  pCapture->strPrefix = kNormalizedPrefix;
  if (found.empty()) {
    CollectTextures(names, 0, kRectifiedPrefix, &found);
    pCapture->strPrefix = kRectifiedPrefix;
  }
  pCapture->bTimeSteps = false;
  pCapture->strFolders = {strDir};
  Finish(std::move(found), pCapture);
  return 0;
}

std::string CaptureTexturePath(const CaptureTextures& capture, const CaptureTexture& texture,
                               bool bFloat) {
  return JoinPath(capture.strFolders[static_cast<size_t>(texture.iTime)],
                  capture.strPrefix + FormatText("%03d_%02d", texture.iLight, texture.iView) +
                      (bFloat ? kFloatSuffix : kPngSuffix));
}
