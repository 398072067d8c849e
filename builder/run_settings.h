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
  // What a pair writes, from the output mode: the 8-bit PNG (modes 1, 2, 4), the float file
  // (modes 3, 4).
  bool bWritePng;
  bool bWriteFloat;
};

// Parses argv into runSettings and *pPlan. Returns 0, or -1 with the text to print in
// *pstrError (without its last newline): the documented usage lines for a wrong argument count
// or an unknown mode; in modes 2-4, one line for an exposure value that is not finite and
// above 0; one line for a textureSize below 1.
int ParseCommandLine(int argc, char** argv, RunPlan* pPlan, std::string* pstrError);

extern const char kLongUsage[];
extern const char kShortUsage[];
extern const char kModeLine[];
