// The run settings, set once from the command line before any file is read.
#pragma once

#include <cstdio>
#include <string>

struct RunSettings {
  int iOutputMode;   // 1..4
  int iTextureSize;  // N: the texture is N x N texels
  double dExpValHigh;
  double dExpValLow;
  double dExpValSpec;
  double dScale;
  bool bNormalize;  // false in mode 1
};

extern RunSettings runSettings;

// The rest of the command line: where the files are and which part of the walk to do.
struct RunPlan {
  std::string strTexPointsDir;
  std::string strSrcImagesDir;
  std::string strDestImagesDir;
  std::string strGaussImagesDir;
  int iNumLights;
  int iNumCameras;
  int iSkipToCamera;
  int iSkipToLight;
};

// Parses argv into runSettings and *pPlan. On a wrong argument count or an unknown mode it
// prints the documented usage lines to pOut and returns -1; in modes 2-4, an exposure value
// that is not finite and above 0 gets one error line and -1 too. Otherwise 0.
int ParseCommandLine(int argc, char** argv, RunPlan* pPlan, std::FILE* pOut);

extern const char kLongUsage[];
extern const char kShortUsage[];
extern const char kModeLine[];
