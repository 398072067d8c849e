// The textures of a capture, found by their names: Warpsmith's norm_btf_LLL_VV.png and
// norm_btf_LLL_VV.float (or a mode 1 folder's btf_LLL_VV.png), either in the time-step folders
// <sampleID>-TT/normalizedBTF/ or in one destination folder. One directory read per folder and
// no per-file stat, so a capture of thousands of textures on a cluster file system lists fast.
#pragma once

#include <string>
#include <vector>

#include "layout.h"

// Lights, views and time steps above this are no index of a capture; such names are skipped.
constexpr int kMaxCaptureIndex = 999;

// One (time step, light, view) and which of its files exist.
struct CaptureTexture {
  int iTime = 0;  // 0 in a single destination folder
  int iLight = 0;
  int iView = 0;
  bool bPng = false;    // its PNG under the capture's stem
  bool bFloat = false;  // its float file; never under kRectifiedStem
};

struct CaptureTextures {
  bool bTimeSteps = true;  // false for one destination folder: a single time step
  std::string
      strStem;  // kNormalizedStem, or kRectifiedStem for a folder of rectified textures only
  // One per time step 0 .. size()-1, as a path from the current folder ("data/S-00/normalizedBTF",
  // or the destination folder as given); also for a time step between others that has none.
  std::vector<std::string> strFolders;
  // Sorted by time step, light, view; one entry per triple, with at least one file.
  std::vector<CaptureTexture> textures;
  int iLights = 0;  // one past the highest light found
  int iViews = 0;   // one past the highest view found
};

// The light and view of a texture named as Warpsmith names it (ParsePairFileName), each at most
// kMaxCaptureIndex. False for any other name.
bool ParseTextureName(const std::string& strName, const char* strStem, const char* strExt,
                      int* piLight, int* piView);

// Every <sampleID>-TT/normalizedBTF/norm_btf_LLL_VV.{png,float}; a folder part of strSampleID
// ("data/S") says where the time-step folders are. A time step without a normalizedBTF folder
// has no textures. 0, or -1 with "Error reading folder <dir>: <reason>" in *pstrError; finding
// nothing is not an error (textures is empty), the caller says what it looked for.
int ListTimeStepTextures(const std::string& strSampleID, CaptureTextures* pCapture,
                         std::string* pstrError);

// The same for one Warpsmith destination folder: its norm_btf_ files, or, when it holds none,
// its mode 1 btf_LLL_VV.png.
int ListFolderTextures(const std::string& strDir, CaptureTextures* pCapture,
                       std::string* pstrError);

// The name of a texture's PNG (bFloat false) or float file, and its path from the current folder.
std::string CaptureTextureName(const CaptureTextures& capture, const CaptureTexture& texture,
                               bool bFloat);
std::string CaptureTexturePath(const CaptureTextures& capture, const CaptureTexture& texture,
                               bool bFloat);
