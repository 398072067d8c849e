/*
 * Lists a capture's textures from folder names alone and turns a listed texture back into its file
 * name or path. Both listing functions gather one entry per matching file with CollectTextures,
 * then let Finish sort them, merge the files of one texture and count lights and views. They write
 * to the caller's CaptureTextures only after the folder reads have succeeded, so a failed listing
 * leaves it as it was. The name and path functions rely on the stem and folders that a listing has
 * filled in.
 */
#include "capture_textures.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "folder_names.h"
#include "text_format.h"

namespace {

std::string FolderError(const std::string& strDir, int iError) {
  return "Error reading folder " + strDir + ": " + std::strerror(iError);
}

// The textures of one folder's names under strStem, PNG and float files alike.
void CollectTextures(const std::vector<std::string>& names, int iTime, const char* strStem,
                     std::vector<CaptureTexture>* pFound) {
  // Float files count only under the normalized stem; under any other stem a float name falls
  // through to the skip below.
  const bool bFloats = std::strcmp(strStem, kNormalizedStem) == 0;
  for (const std::string& strName : names) {
    CaptureTexture texture;
    texture.iTime = iTime;
    if (ParseTextureName(strName, strStem, kPngExt, &texture.iLight, &texture.iView)) {
      texture.bPng = true;
    } else if (bFloats &&
               ParseTextureName(strName, strStem, kFloatExt, &texture.iLight, &texture.iView)) {
      texture.bFloat = true;
    } else {
      continue;
    }
    pFound->push_back(texture);
  }
}

// Sorts, joins a texture's PNG and float file into one entry, and spans lights and views.
void Finish(std::vector<CaptureTexture> found, CaptureTextures* pCapture) {
  // The order of the fields in this key is the order of the finished list, and
  // ListTimeStepTextures relies on time coming first.
  const auto Key = [](const CaptureTexture& t) {
    return std::make_tuple(t.iTime, t.iLight, t.iView);
  };
  std::sort(found.begin(), found.end(),
            [&](const CaptureTexture& a, const CaptureTexture& b) { return Key(a) < Key(b); });
  pCapture->textures.clear();
  pCapture->iLights = 0;
  pCapture->iViews = 0;
  for (const CaptureTexture& texture : found) {
    // Sorting has put equal keys side by side, so comparing with the last kept entry finds every
    // duplicate. A PNG and a float file of time 0, light 3, view 1 become one entry with both
    // flags set.
    if (!pCapture->textures.empty() && Key(pCapture->textures.back()) == Key(texture)) {
      pCapture->textures.back().bPng |= texture.bPng;
      pCapture->textures.back().bFloat |= texture.bFloat;
      continue;
    }
    pCapture->textures.push_back(texture);
    // Indices start at 0, so a highest light of 150 gives 151, even when lights below it are
    // absent.
    pCapture->iLights = std::max(pCapture->iLights, texture.iLight + 1);
    pCapture->iViews = std::max(pCapture->iViews, texture.iView + 1);
  }
}

}  // namespace

bool ParseTextureName(const std::string& strName, const char* strStem, const char* strExt,
                      int* piLight, int* piView) {
  // Parsed into locals, so the caller's values stay unchanged when the name is rejected.
  int iLight = 0, iView = 0;
  if (!ParsePairFileName(strName, strStem, strExt, &iLight, &iView) || iLight > kMaxCaptureIndex ||
      iView > kMaxCaptureIndex) {
    return false;
  }
  *piLight = iLight;
  *piView = iView;
  return true;
}

int ListTimeStepTextures(const std::string& strSampleID, CaptureTextures* pCapture,
                         std::string* pstrError) {
  // "data/S": the time-step folders data/S-TT.
  const size_t nSlash = strSampleID.rfind('/');
  // The slash stays with the folder part: "data/S" splits into "data/" and "S", while a plain "S"
  // gives an empty part and the current folder is listed.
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
    if (!ParseTimeStepName(strFolder, strName, &iTime) || iTime > kMaxCaptureIndex) continue;
    const std::string strTextures = strWhere + strFolder + "/" + kTexturesFolder;
    if (ReadFolderNames(strTextures, &textureNames) != 0) {
      // A time step not normalised yet, or a file of that name: no textures there.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      *pstrError = FolderError(strTextures, errno);
      return -1;
    }
    CollectTextures(textureNames, iTime, kNormalizedStem, &found);
  }
  pCapture->bTimeSteps = true;
  pCapture->strStem = kNormalizedStem;
  Finish(std::move(found), pCapture);
  // Finish has sorted by time, so the last entry holds the highest time step. Textures at steps 0
  // and 2 give three folders, which keeps iTime a valid index into strFolders though step 1 has
  // none.
  const int iTimeSteps = pCapture->textures.empty() ? 0 : pCapture->textures.back().iTime + 1;
  pCapture->strFolders.clear();
  for (int t = 0; t < iTimeSteps; ++t) {
    pCapture->strFolders.push_back(TimeStepTexturesFolder(strWhere + strName, t));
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
  CollectTextures(names, 0, kNormalizedStem, &found);
  pCapture->strStem = kNormalizedStem;
  if (found.empty()) {
    CollectTextures(names, 0, kRectifiedStem, &found);
    pCapture->strStem = kRectifiedStem;
  }
  pCapture->bTimeSteps = false;
  pCapture->strFolders = {strDir};
  Finish(std::move(found), pCapture);
  return 0;
}

std::string CaptureTextureName(const CaptureTextures& capture, const CaptureTexture& texture,
                               bool bFloat) {
  return PairFileName(capture.strStem.c_str(), texture.iLight, texture.iView,
                      bFloat ? kFloatExt : kPngExt);
}

std::string CaptureTexturePath(const CaptureTextures& capture, const CaptureTexture& texture,
                               bool bFloat) {
  // The texture must come from this capture, since its iTime indexes strFolders without a check.
  return JoinPath(capture.strFolders[static_cast<size_t>(texture.iTime)],
                  CaptureTextureName(capture, texture, bFloat));
}
