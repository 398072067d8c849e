// The builder's test helpers: small captures, and RunBuilder in process (the folders and runs
// of an executable are test_support's).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "tex_geometry.h"

// An RGB image in memory, rows from the top.
struct RgbImage {
  int iWidth = 0;
  int iHeight = 0;
  std::vector<unsigned char> pixels;
  unsigned char* At(int iRow, int iColumn) {
    return &pixels[(static_cast<std::size_t>(iRow) * static_cast<std::size_t>(iWidth) +
                    static_cast<std::size_t>(iColumn)) *
                   3];
  }
};
RgbImage MakeImage(int iWidth, int iHeight, unsigned char bR, unsigned char bG, unsigned char bB);
void WritePng(const std::string& strFileName, const RgbImage& image);
RgbImage ReadPng(const std::string& strFileName);  // fails the test unless 8-bit RGB

// Writes texturePoints3d.txt for an N x N grid whose texel (i, j) lies at the surface point
// (j * dStep + dX0, i * dStep + dY0, 1), and identity cameras centred at the origin, so texel
// (i, j) samples 0-based column j * dStep + dX0 - 1 and row i * dStep + dY0 - 1.
void WriteGrid(const std::string& strDir, int iN, double dStep, double dX0, double dY0);
void WriteIdentityCamera(const std::string& strDir, int iCamera);

// A Warpsmith command line over the grid, photograph, destination and reference folders, with
// the divisors and scale the tests' captures are made for: 2, 0.5, 1 and 100.
std::vector<std::string> BuilderArgs(const std::string& strTexDir, const std::string& strSrcDir,
                                     const std::string& strDstDir, const std::string& strRefDir,
                                     int iLights, int iCameras, int iMode, int iN);

// RunBuilder in-process on these arguments; returns its result and the printed text.
int RunBuilderWith(const std::vector<std::string>& args, std::string* pstrOut);
