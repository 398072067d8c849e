#include "run_loop.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atomic_file.h"
#include "c_handles.h"
#include "png_io.h"
#include "resample.h"
#include "run_output.h"
#include "run_settings.h"
#include "tex_geometry.h"
#include "text_format.h"

namespace {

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

// Loads strFileName as 8-bit RGB. iWantWidth/iWantHeight, when positive, are the size the image
// must have; strWhat names that requirement. Returns 0, or -1 with the error line in *pstrError.
int LoadRgbImage(const std::string& strFileName, int iWantWidth, int iWantHeight,
                 const char* strWhat, PairImage* pImage, std::string* pstrError) {
  int iChannels = 0;
  PngFileInfo info = {};
  if (ReadPngFileInto(strFileName.c_str(), &pImage->block, &pImage->iWidth, &pImage->iHeight,
                      &iChannels, &info) != 0) {
    *pstrError = FormatText("Error reading image File %s: %s", strFileName.c_str(), PngLastError());
    return -1;
  }
  if (info.iBitDepth != 8 || info.iColorType != PNG_COLOR_TYPE_RGB) {
    *pstrError = FormatText("Error reading image File %s: %d-bit %s, 8-bit RGB needed",
                            strFileName.c_str(), info.iBitDepth, DescribeLayout(info));
    return -1;
  }
  if (iWantWidth > 0 && (pImage->iWidth != iWantWidth || pImage->iHeight != iWantHeight)) {
    *pstrError = FormatText("Error reading image File %s: %d x %d pixels, %s is %d x %d",
                            strFileName.c_str(), pImage->iWidth, pImage->iHeight, strWhat,
                            iWantWidth, iWantHeight);
    return -1;
  }
  return 0;
}

// The output buffers of the run, allocated once and reused by every pair.
struct OutputBuffers {
  PixelPtr pBtfData;
  FloatPtr pfRawData;
};

int AllocateOutputs(const RunPlan& plan, std::size_t nTexels, OutputBuffers* pBuffers,
                    std::string* pstrError) {
  if (plan.bWritePng) pBuffers->pBtfData = AllocateArray<unsigned char>(nTexels * 3);
  if (plan.bWriteFloat) pBuffers->pfRawData = AllocateArray<float>(nTexels * 3);
  if ((plan.bWritePng && !pBuffers->pBtfData) || (plan.bWriteFloat && !pBuffers->pfRawData)) {
    *pstrError = FormatText("Error: out of memory for the %d x %d textures",
                            runSettings.iTextureSize, runSettings.iTextureSize);
    return -1;
  }
  return 0;
}

// One (light, camera) pair: load, build, write, with its progress and confirmation lines on
// pOut. Returns 0, or -1 with the error line in *pstrError.
int RunPair(const RunPlan& plan, int iCamera, int iLight, const TexPoint2d* texPoints2d,
            PairImages* pImages, OutputBuffers* pBuffers, std::FILE* pOut, std::string* pstrError) {
  const int iN = runSettings.iTextureSize;
  const PairFileNames names = NamePairFiles(plan, iLight, iCamera);
  std::fprintf(pOut, "Warpsmith: Camera %02d, Light %03d\n\t File %s\n", iCamera, iLight,
               names.strImgFileName.c_str());

  PairImage& image = pImages->image;
  PairImage& lowImage = pImages->lowImage;
  PairImage& gaussImage = pImages->gaussImage;
  if (LoadRgbImage(names.strImgFileName, 0, 0, "", &image, pstrError) != 0) return -1;
  if (runSettings.bNormalize) {
    if (LoadRgbImage(names.strLowImgFileName, image.iWidth, image.iHeight, "the high exposure",
                     &lowImage, pstrError) != 0 ||
        LoadRgbImage(names.strSpectralonFileName, iN, iN, "the texture", &gaussImage, pstrError) !=
            0) {
      return -1;
    }
  }

  std::size_t nOutside = 0, nSaturated = 0;
  BuildTexture(texPoints2d, image.Pixels(), pBuffers->pBtfData.get(), image.iWidth, image.iHeight,
               gaussImage.Pixels(), lowImage.Pixels(), pBuffers->pfRawData.get(), &nOutside,
               &nSaturated);
  const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);
  if (nOutside > 0) {
    std::fprintf(pOut, "\t %zu of %zu texels fall outside the image and are black\n", nOutside,
                 nTexels);
  }
  if (nSaturated > 0) {
    std::fprintf(pOut, "\t %zu of %zu texels are saturated in both exposures\n", nSaturated,
                 nTexels);
  }
  if (plan.bWritePng) {
    if (WritePngFile(names.strBTFFileName.c_str(), pBuffers->pBtfData.get(), iN, iN) != 0) {
      *pstrError = FormatText("Error writing 8 bit png File %s: %s", names.strBTFFileName.c_str(),
                              PngLastError());
      return -1;
    }
    std::fprintf(pOut, "\t 8 bit png file saved as %s \n", names.strBTFFileName.c_str());
  }
  if (plan.bWriteFloat) {
    std::string strReason;
    if (WriteFileAtomically(names.strRawFileName, pBuffers->pfRawData.get(),
                            nTexels * 3 * sizeof(float), &strReason) != 0) {
      *pstrError = FormatText("Error writing float File %s: %s", names.strRawFileName.c_str(),
                              strReason.c_str());
      return -1;
    }
    std::fprintf(pOut, "\t 32 bits float file saved As %s \n", names.strRawFileName.c_str());
  }
  return 0;
}

}  // namespace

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

std::string PairFileName(const char* strStem, int iLight, int iCamera, const char* strExt) {
  return FormatText("%s_%03d_%02d.%s", strStem, iLight, iCamera, strExt);
}

PairFileNames NamePairFiles(const RunPlan& plan, int iLight, int iCamera) {
  const auto In = [&](const std::string& strDir, const char* strStem, const char* strExt) {
    return strDir + "/" + PairFileName(strStem, iLight, iCamera, strExt);
  };
  PairFileNames names;
  if (runSettings.bNormalize) {
    names.strImgFileName = In(plan.strSrcImagesDir, "refl1", "png");
    names.strLowImgFileName = In(plan.strSrcImagesDir, "refl0", "png");
    names.strSpectralonFileName = In(plan.strGaussImagesDir, "gaussSpec", "png");
  } else {
    names.strImgFileName = In(plan.strSrcImagesDir, "refl", "png");
  }
  // The 8-bit output's name follows bNormalize: "norm_btf" when normalising, "btf" otherwise.
  if (plan.bWritePng) {
    names.strBTFFileName =
        In(plan.strDestImagesDir, runSettings.bNormalize ? "norm_btf" : "btf", "png");
  }
  if (plan.bWriteFloat) names.strRawFileName = In(plan.strDestImagesDir, "norm_btf", "float");
  return names;
}

namespace {

// The status of a walk stopped because its output failed, which OutputWentOut has reported.
constexpr int kOutputFailed = -2;

int RunWalk(int argc, char** argv, std::FILE* pOut) {
  RunPlan plan;
  std::string strError;
  if (ParseCommandLine(argc, argv, &plan, &strError) != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  const int iN = runSettings.iTextureSize;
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
  if (ReadTexPoints3d(plan.strTexPointsDir, iN, texPoints3d.get(), &strError) != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  if (AllocateOutputs(plan, nTexels, &buffers, &strError) != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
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
          RunPair(plan, iCamera, iLight, texPoints2d.get(), &images, &buffers, pOut, &strError);
      if (iResult != 0) std::fprintf(pOut, "%s\n", strError.c_str());
      // A watcher sees each pair as it is done. The lines are the record of which outputs are
      // saved, where a resumed run must start: without them the walk stops.
      if (!OutputWentOut(pOut, "Warpsmith")) return kOutputFailed;
      if (iResult != 0) return -1;
    }
  }
  return 0;
}

}  // namespace

int RunBuilder(int argc, char** argv, std::FILE* pOut) {
  const int iStatus = RunWalk(argc, argv, pOut);
  return iStatus == kOutputFailed ? -1 : FinishOutput(pOut, "Warpsmith", iStatus);
}
