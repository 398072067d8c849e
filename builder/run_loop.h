// The whole Warpsmith run: command line, geometry, and the walk over cameras and lights.
#pragma once

#include <cstdio>
#include <string>

// Runs Warpsmith on argv, printing every progress and error line to pOut. Returns 0 after
// the last pair, or -1 after the first failure (reported as one line).
int RunBuilder(int argc, char** argv, std::FILE* pOut);

// Writes nBytes to strFileName so that the name never holds a partial file: the bytes go to a
// file beside it, which then replaces it. Returns 0, or -1 with the reason in *pstrReason.
int WriteFileAtomically(const std::string& strFileName, const void* pData, std::size_t nBytes,
                        std::string* pstrReason);

// WritePngFile the same way: the PNG appears under strFileName only when it is complete.
int WritePngFileAtomically(const std::string& strFileName, const unsigned char* pPixels, int iWidth,
                           int iHeight, std::string* pstrReason);

// The name beside strFileName that an output is written under until it is complete:
// "<name>.part.<host>.<pid>". Before writing, both writers above remove the partial files of
// strFileName left by dead processes of this host.
std::string PartialFileName(const std::string& strFileName);
