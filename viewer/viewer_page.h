// The viewer page: every texture of a capture, one at a time and large, with a slider for the
// light, the view and the time step, and a map of which textures exist.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "capture_textures.h"
#include "viewer_server.h"

// What a viewer page shows: the textures found, and how the page links to them.
struct ViewerCapture {
  std::string strHeading;  // the page title and heading, raw: "sampleID - title" or "sampleID"
  std::string strStem;     // kNormalizedStem, or kRectifiedStem for a folder of rectified textures
  // One per time step 0, 1, ...: the folder of its textures relative to the page, ready for a
  // link (percent-encoded, ends in "/"). Time steps without a folder are listed all the same.
  std::vector<std::string> strFolders;
  int iLights = 0;         // lights 0 .. iLights-1: one past the highest light found
  int iViews = 0;          // views 0 .. iViews-1
  bool bTimeSteps = true;  // false for one destination folder: a single time step, not shown
  // One per time step: the pair light * iViews + view of each texture shown, ascending. A list,
  // not a flag per pair, so one stray high index costs no more than any other texture.
  std::vector<std::vector<int>> present;
  int iTextures = 0;  // how many pairs are listed
  // Served over HTTP (btf-viewer --serve): the page then also shows float textures and values.
  bool bServed = false;
  // Served only: per time step, the pairs whose float texture exists, as present lists them.
  // present then lists the PNGs; a pair may have either or both.
  std::vector<std::vector<int>> floats;
  // Served with --points only: per view, its {zenith, azimuth} in degrees.
  std::vector<std::vector<double>> directions;
};

// Finds every <sampleID>-TT/normalizedBTF/norm_btf_LLL_VV.png; a folder part of strSampleID
// ("data/S") says where the time-step folders are, and the page goes there too. Fills
// everything in *pCapture but the heading. 0, or -1 with the one line to print in *pstrError
// (no trailing newline): a folder that cannot be read, or no texture at all.
int FindTimeStepTextures(const std::string& strSampleID, ViewerCapture* pCapture,
                         std::string* pstrError);

// The same for one Warpsmith destination folder: its norm_btf_LLL_CC.png, or, when it holds
// none, its mode 1 btf_LLL_CC.png. The page goes into the folder.
int FindFolderTextures(const std::string& strDir, ViewerCapture* pCapture, std::string* pstrError);

// Both in one: strWhat a <sampleID>, or with bFolder a destination folder. *pFound gets the
// textures as listed, PNG and float files alike; *pCapture what the page shows of them, which
// is float textures too when pCapture->bServed is set on the call.
int FindPageTextures(const std::string& strWhat, bool bFolder, CaptureTextures* pFound,
                     ViewerCapture* pCapture, std::string* pstrError);

// The whole page: inline style and script, the capture's data as one JSON block.
std::string FormatViewerPage(const ViewerCapture& capture);

// What btf-viewer --serve serves for strWhat (a <sampleID>, or with bFolder a destination
// folder) and its title (may be null): the textures, the page's folder and the served page.
// 0, or -1 with the one line to print in *pstrError.
// With strTexPointsDir (may be empty: none) each view's direction from the grid's centre is
// on the page too.
int PrepareServedCapture(const std::string& strWhat, bool bFolder, const char* strTitle,
                         const std::string& strTexPointsDir, ServedCapture* pServed,
                         std::string* pstrError);

// The whole run: "<sampleID> [title]" or "--textures <dir> [title]". Finds the textures,
// writes the page beside its name and renames it into place, and prints one line to pOut: what
// the page holds, the usage, or what failed. Returns 0, or -1 (a shell sees 255); then no
// partial file is left and an earlier page is as it was.
int RunViewer(int argc, char** argv, std::FILE* pOut);
