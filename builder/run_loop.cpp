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

// The output buffers of the run, allocated once and reused by every pair. The disk may write the
// float file straight from pfRawData (PartialFile::StartWritingAll), which then must not change
// until the file is committed: each pair commits the last pair's outputs before its texel loop
// refills the buffers, and the pending outputs go before the buffers at the end of the walk.
struct OutputBuffers {
  PixelPtr pBtfData;
  FloatPtr pfRawData;
};

int AllocateOutputs(const RunPlan& plan, std::size_t nTexels, OutputBuffers* pBuffers,
                    std::string* pstrError) {
  if (plan.bWritePng) pBuffers->pBtfData = AllocateArray<unsigned char>(nTexels * 3);
  // On a page boundary at any size, as a direct write needs.
  if (plan.bWriteFloat) pBuffers->pfRawData = AllocateArray<float>(nTexels * 3, 4096);
  if ((plan.bWritePng && !pBuffers->pBtfData) || (plan.bWriteFloat && !pBuffers->pfRawData)) {
    *pstrError = FormatText("Error: out of memory for the %d x %d textures",
                            runSettings.iTextureSize, runSettings.iTextureSize);
    return -1;
  }
  return 0;
}

// Loads the images of a pair. Returns 0, or -1 with the error line in *pstrError.
int LoadPairImages(const PairFileNames& names, int iN, PairImages* pImages,
                   std::string* pstrError) {
  PairImage& image = pImages->image;
  if (LoadRgbImage(names.strImgFileName, 0, 0, "", &image, pstrError) != 0) return -1;
  if (!runSettings.bNormalize) return 0;
  if (LoadRgbImage(names.strLowImgFileName, image.iWidth, image.iHeight, "the high exposure",
                   &pImages->lowImage, pstrError) != 0) {
    return -1;
  }
  return LoadRgbImage(names.strSpectralonFileName, iN, iN, "the texture", &pImages->gaussImage,
                      pstrError);
}

// The outputs of the last pair, written beside their names and on their way to the disk, not
// yet renamed. They are finished when the next pair's images are decoded, so that the disk
// writes them while the processor decodes; an output's line is printed only once it has its
// name, and the lines come as they always do: the pair's, then the next pair's.
struct PendingOutputs {
  bool bPending = false;
  PartialFile png, raw;
  std::string strBTFFileName, strRawFileName;
  // A failure while writing, reported in its place when the pair is finished.
  int iPngResult = 0, iRawResult = 0;
  std::string strPngReason, strRawReason;
};

// nBytes from pData into a new partial file of strFileName, on its way to the disk, perhaps
// straight from pData, which then stays unchanged until the file is committed. Returns 0, or -1
// with the reason in *pstrReason.
int StartWriting(const std::string& strFileName, const void* pData, std::size_t nBytes,
                 PartialFile* pFile, std::string* pstrReason) {
  if (pFile->Create(strFileName, pstrReason) != 0) return -1;
  return pFile->StartWritingAll(pData, nBytes, pstrReason);
}

// The PNG the same way, with libpng's reason for an encoding that failed.
int StartWritingPng(const std::string& strFileName, const unsigned char* pPixels, int iN,
                    PartialFile* pFile, std::string* pstrReason) {
  if (pFile->Create(strFileName, pstrReason) != 0) return -1;
  if (WritePngStream(pFile->Stream(), strFileName.c_str(), pPixels, iN, iN) != 0) {
    *pstrReason = PngLastError();
    return -1;
  }
  return pFile->StartSync(pstrReason);
}

// Renames the pending outputs into place and prints their lines. Returns 0, or -1 with the
// error line in *pstrError: the first output that failed, after the lines of those before it.
int FinishOutputs(const RunPlan& plan, PendingOutputs* pPending, std::FILE* pOut,
                  std::string* pstrError) {
  if (!pPending->bPending) return 0;
  pPending->bPending = false;
  if (plan.bWritePng) {
    if (pPending->iPngResult == 0)
      pPending->iPngResult = pPending->png.Commit(&pPending->strPngReason);
    if (pPending->iPngResult != 0) {
      *pstrError = FormatText("Error writing 8 bit png File %s: %s",
                              pPending->strBTFFileName.c_str(), pPending->strPngReason.c_str());
      return -1;
    }
    std::fprintf(pOut, "\t 8 bit png file saved as %s \n", pPending->strBTFFileName.c_str());
  }
  if (plan.bWriteFloat) {
    if (pPending->iRawResult == 0)
      pPending->iRawResult = pPending->raw.Commit(&pPending->strRawReason);
    if (pPending->iRawResult != 0) {
      *pstrError = FormatText("Error writing float File %s: %s", pPending->strRawFileName.c_str(),
                              pPending->strRawReason.c_str());
      return -1;
    }
    std::fprintf(pOut, "\t 32 bits float file saved As %s \n", pPending->strRawFileName.c_str());
  }
  // Out at once, for a watcher; a failure shows where the walk checks its output.
  std::fflush(pOut);
  return 0;
}

// One (light, camera) pair: load, finish the last pair's outputs, build, write, with the
// progress lines on pOut; this pair's outputs are left pending. Returns 0, or -1 with the error
// line in *pstrError.
int RunPair(const RunPlan& plan, int iCamera, int iLight, const TexPoint2d* texPoints2d,
            PairImages* pImages, OutputBuffers* pBuffers, PendingOutputs* pPending, std::FILE* pOut,
            std::string* pstrError) {
  const int iN = runSettings.iTextureSize;
  const PairFileNames names = NamePairFiles(plan, iLight, iCamera);
  std::string strLoadError;
  const int iLoaded = LoadPairImages(names, iN, pImages, &strLoadError);
  // Before BuildTexture: the last pair's float file may still be written from pfRawData.
  if (FinishOutputs(plan, pPending, pOut, pstrError) != 0) return -1;
  std::fprintf(pOut, "Warpsmith: Camera %02d, Light %03d\n\t File %s\n", iCamera, iLight,
               names.strImgFileName.c_str());
  if (iLoaded != 0) {
    *pstrError = strLoadError;
    return -1;
  }

  std::size_t nOutside = 0, nSaturated = 0;
  BuildTexture(texPoints2d, pImages->image.Pixels(), pBuffers->pBtfData.get(),
               pImages->image.iWidth, pImages->image.iHeight, pImages->gaussImage.Pixels(),
               pImages->lowImage.Pixels(), pBuffers->pfRawData.get(), &nOutside, &nSaturated);
  const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);
  if (nOutside > 0) {
    std::fprintf(pOut, "\t %zu of %zu texels fall outside the image and are black\n", nOutside,
                 nTexels);
  }
  if (nSaturated > 0) {
    std::fprintf(pOut, "\t %zu of %zu texels are saturated in both exposures\n", nSaturated,
                 nTexels);
  }
  PendingOutputs& p = *pPending;
  p.bPending = true;
  p.strBTFFileName = names.strBTFFileName;
  p.strRawFileName = names.strRawFileName;
  p.iPngResult = p.iRawResult = 0;
  // The float file first: the disk writes it while the PNG is encoded.
  if (plan.bWriteFloat) {
    p.iRawResult = StartWriting(names.strRawFileName, pBuffers->pfRawData.get(),
                                nTexels * 3 * sizeof(float), &p.raw, &p.strRawReason);
  }
  if (plan.bWritePng) {
    p.iPngResult = StartWritingPng(names.strBTFFileName, pBuffers->pBtfData.get(), iN, &p.png,
                                   &p.strPngReason);
  }
  // A failure stops the walk here, as it always did, with the lines that come before it.
  if (p.iPngResult != 0 || p.iRawResult != 0) return FinishOutputs(plan, pPending, pOut, pstrError);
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

PairFileNames NamePairFiles(const RunPlan& plan, int iLight, int iCamera) {
  const auto In = [&](const std::string& strDir, const char* strStem, const char* strExt) {
    return strDir + "/" + PairFileName(strStem, iLight, iCamera, strExt);
  };
  PairFileNames names;
  if (runSettings.bNormalize) {
    names.strImgFileName = In(plan.strSrcImagesDir, kHighExposureStem, kPngExt);
    names.strLowImgFileName = In(plan.strSrcImagesDir, kLowExposureStem, kPngExt);
    names.strSpectralonFileName = In(plan.strGaussImagesDir, kWhiteReferenceStem, kPngExt);
  } else {
    names.strImgFileName = In(plan.strSrcImagesDir, kPhotoStem, kPngExt);
  }
  // The 8-bit output's name follows bNormalize: "norm_btf" when normalising, "btf" otherwise.
  if (plan.bWritePng) {
    names.strBTFFileName = In(plan.strDestImagesDir,
                              runSettings.bNormalize ? kNormalizedStem : kRectifiedStem, kPngExt);
  }
  if (plan.bWriteFloat) {
    names.strRawFileName = In(plan.strDestImagesDir, kNormalizedStem, kFloatExt);
  }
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
  PairImages images;       // decoded into by every pair
  PendingOutputs pending;  // the last pair's, until the next pair's images are decoded

  for (int iCamera = plan.iSkipToCamera; iCamera < plan.iNumCameras; ++iCamera) {
    float arfCameraCentre[3], arfCameraProj[9];
    if (ReadCameraFile(plan.strTexPointsDir, iCamera, arfCameraCentre, arfCameraProj, &strError) !=
        0) {
      std::string strFinishError;
      if (FinishOutputs(plan, &pending, pOut, &strFinishError) != 0) strError = strFinishError;
      std::fprintf(pOut, "%s\n", strError.c_str());
      return -1;
    }
    ProjectTexPoints(texPoints3d.get(), arfCameraCentre, arfCameraProj, iN, texPoints2d.get());
    // skip_to_light offsets only the first camera of the walk.
    const int iFirstLight = iCamera == plan.iSkipToCamera ? plan.iSkipToLight : 0;
    for (int iLight = iFirstLight; iLight < plan.iNumLights; ++iLight) {
      const int iResult = RunPair(plan, iCamera, iLight, texPoints2d.get(), &images, &buffers,
                                  &pending, pOut, &strError);
      if (iResult != 0) std::fprintf(pOut, "%s\n", strError.c_str());
      // A watcher sees each pair as it is done. The lines are the record of which outputs are
      // saved, where a resumed run must start: without them the walk stops, with the pair's
      // outputs in place as the pair before stopped.
      if (!OutputWentOut(pOut, "Warpsmith")) {
        FinishOutputs(plan, &pending, pOut, &strError);
        return kOutputFailed;
      }
      if (iResult != 0) return -1;
    }
  }
  const int iResult = FinishOutputs(plan, &pending, pOut, &strError);
  if (iResult != 0) std::fprintf(pOut, "%s\n", strError.c_str());
  if (!OutputWentOut(pOut, "Warpsmith")) return kOutputFailed;
  return iResult;
}

}  // namespace

int RunBuilder(int argc, char** argv, std::FILE* pOut) {
  const int iStatus = RunWalk(argc, argv, pOut);
  return iStatus == kOutputFailed ? -1 : FinishOutput(pOut, "Warpsmith", iStatus);
}
