// One float texture as an OpenEXR image that carries its own light, view and time step.
#pragma once

#include <string>

#include "tex_geometry.h"

// What an EXR file says of its texture besides the pixels. iTime is -1 for a texture of one
// destination folder, which has no time step; then the file has no timeStep attribute.
struct ExrTextureInfo {
  int iLight = 0;
  int iView = 0;
  int iTime = -1;
  int iTextureSize = 0;
  bool bDirection = false;  // with the texPointsDir given
  ViewDirection direction;
  std::string strSourceFile;
  std::string strSoftware;
};

// Writes the N x N RGB floats pfTexels (row-major, as a float file holds them) as strFileName:
// channels R, G, B in float, or in half with bHalf (each value rounded to the nearest half),
// ZIP-compressed, with the attributes light, view, timeStep, N, sourceFile and software, and
// with the direction viewZenith, viewAzimuth (degrees) and viewDirection (the unit vector).
// The file is made in memory and written beside its name, then renamed. Returns 0, or -1 with
// the reason in *pstrError.
int WriteExrTexture(const std::string& strFileName, const float* pfTexels,
                    const ExrTextureInfo& info, bool bHalf, std::string* pstrError);
