// The whole Warpsmith run: command line, geometry, and the walk over cameras and lights.
#pragma once

#include <cstdio>
#include <string>

#include "atomic_file.h"  // WriteFileAtomically and PartialFileName, which the outputs use

// Runs Warpsmith on argv, printing every progress and error line to pOut. Returns 0 after
// the last pair, or -1 after the first failure (reported as one line).
int RunBuilder(int argc, char** argv, std::FILE* pOut);

// WritePngFile as WriteFileAtomically writes: the PNG appears under strFileName only when it
// is complete. Returns 0, or -1 with the reason in *pstrReason.
int WritePngFileAtomically(const std::string& strFileName, const unsigned char* pPixels, int iWidth,
                           int iHeight, std::string* pstrReason);
