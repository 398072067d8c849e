// The whole Warpsmith run: command line, geometry, and the walk over cameras and lights.
#pragma once

#include <cstdio>
#include <string>

#include "layout.h"
#include "png_io.h"
#include "run_settings.h"

// Runs Warpsmith on argv, printing every progress and error line to pOut. Returns 0 after
// the last pair, or -1 after the first failure (reported as one line).
int RunBuilder(int argc, char** argv, std::FILE* pOut);

// A PNG's colour type in the words of the error lines: "RGB", "grey with alpha", "palette".
const char* DescribeLayout(const PngFileInfo& info);

// The files of pair (light, camera) under the plan's folders and the run settings.
struct PairFileNames {
  std::string strImgFileName;         // the photograph (modes 2-4: its high exposure)
  std::string strLowImgFileName;      // modes 2-4: the low exposure
  std::string strSpectralonFileName;  // modes 2-4: the reference image
  std::string strBTFFileName;         // the 8-bit PNG, when the mode writes one
  std::string strRawFileName;         // the float file, when the mode writes one
};
PairFileNames NamePairFiles(const RunPlan& plan, int iLight, int iCamera);
