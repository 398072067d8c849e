#include "run_loop.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "c_handles.h"
#include "png_io.h"
#include "resample.h"
#include "run_settings.h"
#include "tex_geometry.h"
#include "text_format.h"

namespace {

const char* DescribeLayout(const PngFileInfo& info) {
  switch (info.iColorType) {
    case PNG_COLOR_TYPE_GRAY:
      return "grey";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return "grey with alpha";
    case PNG_COLOR_TYPE_PALETTE:
      return "palette";
    case PNG_COLOR_TYPE_RGB:
      return "RGB";
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return "RGBA";
    default:
      return "unknown colour type";
  }
}

// One decoded 8-bit RGB image of a pair, in a block the next pair decodes into again.
struct PairImage {
  PngImageBlock block;
  int iWidth = 0;
  int iHeight = 0;
  const unsigned char* Pixels() const { return block.pData.get(); }
};

struct PairImages {
  PairImage image, lowImage, gaussImage;
};

// Loads strFileName as 8-bit RGB, or prints why not. iWantWidth/iWantHeight, when positive,
// are the size the image must have; strWhat names that requirement.
int LoadRgbImage(const std::string& strFileName, int iWantWidth, int iWantHeight,
                 const char* strWhat, PairImage* pImage, std::FILE* pOut) {
  int iChannels = 0;
  PngFileInfo info = {};
  if (ReadPngFileInto(strFileName.c_str(), &pImage->block, &pImage->iWidth, &pImage->iHeight,
                      &iChannels, &info) != 0) {
    std::fprintf(pOut, "Error reading image File %s: %s\n", strFileName.c_str(), PngLastError());
    return -1;
  }
  if (info.iBitDepth != 8 || info.iColorType != PNG_COLOR_TYPE_RGB) {
    std::fprintf(pOut, "Error reading image File %s: %d-bit %s, 8-bit RGB needed\n",
                 strFileName.c_str(), info.iBitDepth, DescribeLayout(info));
    return -1;
  }
  if (iWantWidth > 0 && (pImage->iWidth != iWantWidth || pImage->iHeight != iWantHeight)) {
    std::fprintf(pOut, "Error reading image File %s: %d x %d pixels, %s is %d x %d\n",
                 strFileName.c_str(), pImage->iWidth, pImage->iHeight, strWhat, iWantWidth,
                 iWantHeight);
    return -1;
  }
  return 0;
}

// The output buffers of the run, allocated once and reused by every pair.
struct OutputBuffers {
  PixelPtr pBtfData;
  FloatPtr pfRawData;
};

int AllocateOutputs(std::size_t nTexels, OutputBuffers* pBuffers, std::FILE* pOut) {
  const int iMode = runSettings.iOutputMode;
  if (iMode != 3) pBuffers->pBtfData = AllocateArray<unsigned char>(nTexels * 3);
  if (iMode == 3 || iMode == 4) pBuffers->pfRawData = AllocateArray<float>(nTexels * 3);
  if ((iMode != 3 && !pBuffers->pBtfData) || ((iMode == 3 || iMode == 4) && !pBuffers->pfRawData)) {
    std::fprintf(pOut, "Error: out of memory for the %d x %d textures\n", runSettings.iTextureSize,
                 runSettings.iTextureSize);
    return -1;
  }
  return 0;
}

// One (light, camera) pair: load, build, write, report.
int RunPair(const RunPlan& plan, int iCamera, int iLight, const TexPoint2d* texPoints2d,
            PairImages* pImages, OutputBuffers* pBuffers, std::FILE* pOut) {
  const int iMode = runSettings.iOutputMode;
  const int iN = runSettings.iTextureSize;
  const char* strSrc = plan.strSrcImagesDir.c_str();
  const char* strDest = plan.strDestImagesDir.c_str();
  std::string strImgFileName, strLowImgFileName, strSpectralonFileName, strRawFileName;
  if (runSettings.bNormalize) {
    strImgFileName = FormatText("%s/refl1_%03d_%02d.png", strSrc, iLight, iCamera);
    strLowImgFileName = FormatText("%s/refl0_%03d_%02d.png", strSrc, iLight, iCamera);
    strSpectralonFileName =
        FormatText("%s/gaussSpec_%03d_%02d.png", plan.strGaussImagesDir.c_str(), iLight, iCamera);
    strRawFileName = FormatText("%s/norm_btf_%03d_%02d.float", strDest, iLight, iCamera);
  } else {
    strImgFileName = FormatText("%s/refl_%03d_%02d.png", strSrc, iLight, iCamera);
    strSpectralonFileName = "null";
  }
  std::fprintf(pOut, "Warpsmith: Camera %02d, Light %03d\n\t File %s\n", iCamera, iLight,
               strImgFileName.c_str());

  PairImage& image = pImages->image;
  PairImage& lowImage = pImages->lowImage;
  PairImage& gaussImage = pImages->gaussImage;
  if (LoadRgbImage(strImgFileName, 0, 0, "", &image, pOut) != 0) return -1;
  if (runSettings.bNormalize) {
    if (LoadRgbImage(strLowImgFileName, image.iWidth, image.iHeight, "the high exposure", &lowImage,
                     pOut) != 0 ||
        LoadRgbImage(strSpectralonFileName, iN, iN, "the texture", &gaussImage, pOut) != 0) {
      return -1;
    }
  }

  std::size_t nOutside = 0;
  BuildTexture(texPoints2d, image.Pixels(), pBuffers->pBtfData.get(), image.iWidth, image.iHeight,
               gaussImage.Pixels(), lowImage.Pixels(), pBuffers->pfRawData.get(), &nOutside);
  const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);
  if (nOutside > 0) {
    std::fprintf(pOut, "\t %zu of %zu texels fall outside the image and are black\n", nOutside,
                 nTexels);
  }
  if (iMode != 3) {
    const std::string strBTFFileName =
        FormatText(runSettings.bNormalize ? "%s/norm_btf_%03d_%02d.png" : "%s/btf_%03d_%02d.png",
                   strDest, iLight, iCamera);
    std::string strReason;
    if (WritePngFileAtomically(strBTFFileName, pBuffers->pBtfData.get(), iN, iN, &strReason) != 0) {
      std::fprintf(pOut, "Error writing 8 bit png File %s: %s\n", strBTFFileName.c_str(),
                   strReason.c_str());
      return -1;
    }
    std::fprintf(pOut, "\t 8 bit png file saved as %s \n", strBTFFileName.c_str());
  }
  if (iMode == 3 || iMode == 4) {
    std::string strReason;
    if (WriteFileAtomically(strRawFileName, pBuffers->pfRawData.get(), nTexels * 3 * sizeof(float),
                            &strReason) != 0) {
      std::fprintf(pOut, "Error writing float File %s: %s\n", strRawFileName.c_str(),
                   strReason.c_str());
      return -1;
    }
    std::fprintf(pOut, "\t 32 bits float file saved As %s \n", strRawFileName.c_str());
  }
  return 0;
}

}  // namespace

int WritePngFileAtomically(const std::string& strFileName, const unsigned char* pPixels, int iWidth,
                           int iHeight, std::string* pstrReason) {
  return ReplaceFile(
      strFileName,
      [&](const std::string& strPartial, std::string* pstrWhy) {
        if (WritePngFile(strPartial.c_str(), pPixels, iWidth, iHeight) == 0) return 0;
        *pstrWhy = PngLastError();
        return -1;
      },
      pstrReason);
}

int RunBuilder(int argc, char** argv, std::FILE* pOut) {
  RunPlan plan;
  if (ParseCommandLine(argc, argv, &plan, pOut) != 0) return -1;
  const int iN = runSettings.iTextureSize;
  if (iN < 1) {
    std::fprintf(pOut, "Error: textureSize must be at least 1, not %d\n", iN);
    return -1;
  }
  const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);

  // One camera's projection at a time, in one block refilled per camera, so that every
  // allocation fails, if at all, before the first image is read.
  CArray<TexPoint3d> texPoints3d = AllocateArray<TexPoint3d>(nTexels);
  CArray<TexPoint2d> texPoints2d = AllocateArray<TexPoint2d>(nTexels);
  OutputBuffers buffers;
  if (!texPoints3d || !texPoints2d) {
    std::fprintf(pOut, "Error: out of memory for the %d x %d texture points\n", iN, iN);
    return -1;
  }
  std::string strError;
  if (ReadTexPoints3d(plan.strTexPointsDir, iN, texPoints3d.get(), &strError) != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  if (AllocateOutputs(nTexels, &buffers, pOut) != 0) return -1;
  PairImages images;  // decoded into by every pair

  for (int iCamera = plan.iSkipToCamera; iCamera < plan.iNumCameras; ++iCamera) {
    float arfCameraCentre[3], arfCameraProj[9];
    if (ReadCameraFile(plan.strTexPointsDir, iCamera, arfCameraCentre, arfCameraProj, &strError) !=
        0) {
      std::fprintf(pOut, "%s\n", strError.c_str());
      return -1;
    }
    ProjectTexPoints(texPoints3d.get(), arfCameraCentre, arfCameraProj, iN, texPoints2d.get());
    // skip_to_light offsets only the first camera of the walk.
    const int iFirstLight = iCamera == plan.iSkipToCamera ? plan.iSkipToLight : 0;
    for (int iLight = iFirstLight; iLight < plan.iNumLights; ++iLight) {
      const int iResult =
          RunPair(plan, iCamera, iLight, texPoints2d.get(), &images, &buffers, pOut);
      std::fflush(pOut);  // a watcher sees each pair as it is done
      if (iResult != 0) return -1;
    }
  }
  return 0;
}
