// make-sample-capture: renders a complete capture of the woven sample for Warpsmith, with
// its ground truth.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct CaptureOptions {
  std::string strOutDir = "capture";
  std::string strSampleId = "woven";
  int iWidth = 480;  // photo size in pixels
  int iHeight = 360;
  int iTextureSize = 256;  // N: about one photograph pixel per texel at the default size
  int iLights = 4;
  int iCameras = 4;
  int iTimeSteps = 3;
  std::uint64_t nSeed = 1;
  int iJobs = 1;  // processes rendering cameras at once; the command line's default is nproc
};

// Parses the command line into *pOptions, starting from its defaults. Returns 0, 1 after
// printing the usage for --help, or -1 after printing what is wrong and the usage to pOut.
int ParseCaptureOptions(int argc, char** argv, CaptureOptions* pOptions, std::FILE* pOut);

// Writes the capture under options.strOutDir, one progress line per file to pOut:
//   points/texturePoints3d.txt, points/texturePoints2d_CC.txt   the grid and the cameras
//   whiteTarget/refl_LLL_CC.png                                 the white target
//   <sampleId>-TT/photos/refl1_LLL_CC.png, refl0_LLL_CC.png     high and low exposures
//   truth/albedo_TT.float     N x N x 3 float32: albedo / white albedo at each texel
//   truth/seen_CC.png         255 where camera CC sees the texel, 0 where it cannot, 128 on
//                             the photo's edge where either may hold
//   capture.txt               key=value: the sizes and Warpsmith's exposure values and scale
// Every file is written beside its name and renamed when whole. Returns 0, or -1 with the file
// that could not be written and why in *pstrError (left empty when a process rendering a
// camera failed: that process printed why itself).
int WriteSampleCapture(const CaptureOptions& options, std::FILE* pOut, std::string* pstrError);

// The whole program. Returns 0 or -1 (a shell sees 255).
int RunSampleCapture(int argc, char** argv, std::FILE* pOut);

extern const char kCaptureUsage[];
