// The viewer page: every texture of a capture, one at a time and large, with a slider for the
// light, the view and the time step, and a map of which textures exist.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "folder_names.h"  // ReadFolderNames, which the page's search uses

// Lights, views and time steps above this are no index of a capture; such names are skipped, so
// one stray file cannot make the page's presence map enormous.
constexpr int kMaxViewerIndex = 999;

// What a viewer page shows: the textures found, and how the page links to them.
struct ViewerCapture {
  std::string strHeading;  // the page title and heading, raw: "sampleID - title" or "sampleID"
  std::string strPrefix;   // "norm_btf_", or "btf_" for a folder of rectified textures
  // One per time step 0, 1, ...: the folder of its textures relative to the page, ready for a
  // link (percent-encoded, ends in "/"). Time steps without a folder are listed all the same.
  std::vector<std::string> strFolders;
  int iLights = 0;         // lights 0 .. iLights-1: one past the highest light found
  int iViews = 0;          // views 0 .. iViews-1
  bool bTimeSteps = true;  // false for one destination folder: a single time step, not shown
  // One per time step: a flag per (light, view), at light * iViews + view.
  std::vector<std::vector<bool>> present;
  int iTextures = 0;  // how many flags are set
};

// The light and view of a texture named strPrefix + "LLL_VV.png" exactly as Warpsmith names it
// ("%03d_%02d", no further leading zero), each at most kMaxViewerIndex. False for any other name.
bool ParseTextureName(const std::string& strName, const std::string& strPrefix, int* piLight,
                      int* piView);

// The time step of a folder named strName + "-TT" as the overview pages link it ("%02d").
bool ParseTimeStepName(const std::string& strFolderName, const std::string& strName, int* piTime);

// Finds every <sampleID>-TT/normalizedBTF/norm_btf_LLL_VV.png; a folder part of strSampleID
// ("data/S") says where the time-step folders are, and the page goes there too. Fills
// everything in *pCapture but the heading. 0, or -1 with the one line to print in *pstrError
// (no trailing newline): a folder that cannot be read, or no texture at all.
int FindTimeStepTextures(const std::string& strSampleID, ViewerCapture* pCapture,
                         std::string* pstrError);

// The same for one Warpsmith destination folder: its norm_btf_LLL_CC.png, or, when it holds
// none, its mode 1 btf_LLL_CC.png. The page goes into the folder.
int FindFolderTextures(const std::string& strDir, ViewerCapture* pCapture, std::string* pstrError);

// The whole page: inline style and script, the capture's data as one JSON block.
std::string FormatViewerPage(const ViewerCapture& capture);

// The whole run: "<sampleID> [title]" or "--textures <dir> [title]". Finds the textures,
// writes the page beside its name and renames it into place, and prints one line to pOut: what
// the page holds, the usage, or what failed. Returns 0, or -1 (a shell sees 255); then no
// partial file is left and an earlier page is as it was.
int RunViewer(int argc, char** argv, std::FILE* pOut);
