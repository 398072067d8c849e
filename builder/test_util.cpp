/*
 * Builds small captures on disk for tests and runs the builder on them. WriteGrid and
 * WriteIdentityCamera supply the geometry and WritePng the images; BuilderArgs then makes the
 * arguments RunBuilderWith runs, and ReadPng loads a PNG for checking. File failures are reported
 * as GoogleTest failures.
 */
#include "test_util.h"

#include <cstdio>

#include "c_handles.h"
#include "png_io.h"
#include "run_loop.h"

RgbImage MakeImage(int iWidth, int iHeight, unsigned char bR, unsigned char bG, unsigned char bB) {
  RgbImage image;
  image.iWidth = iWidth;
  image.iHeight = iHeight;
  image.pixels.resize(static_cast<std::size_t>(iWidth) * iHeight * 3);
  for (std::size_t n = 0; n < image.pixels.size(); n += 3) {
    image.pixels[n] = bR;
    image.pixels[n + 1] = bG;
    image.pixels[n + 2] = bB;
  }
  return image;
}

void WritePng(const std::string& strFileName, const RgbImage& image) {
  // ASSERT_EQ leaves only this function, so the calling test goes on after a failed write.
  ASSERT_EQ(0, WritePngFile(strFileName.c_str(), image.pixels.data(), image.iWidth, image.iHeight))
      << strFileName;
}

RgbImage ReadPng(const std::string& strFileName) {
  RgbImage image;
  unsigned char* pRaw = nullptr;
  int iChannels = 0;
  PngFileInfo info = {};
  // EXPECT_EQ, as the ASSERT form cannot be used in a function that returns a value.
  EXPECT_EQ(
      0, ReadPngFile(strFileName.c_str(), &pRaw, &image.iWidth, &image.iHeight, &iChannels, &info))
      << strFileName << ": " << PngLastError();
  PixelPtr pData(pRaw);
  EXPECT_EQ(3, iChannels);
  EXPECT_EQ(8, info.iBitDepth);
  // The copy assumes three bytes a pixel. Otherwise pixels stays empty, even if the width and
  // height are set.
  if (pData && iChannels == 3) {
    image.pixels.assign(pData.get(),
                        pData.get() + static_cast<std::size_t>(image.iWidth) * image.iHeight * 3);
  }
  return image;
}

void WriteGrid(const std::string& strDir, int iN, double dStep, double dX0, double dY0) {
  std::FILE* pFile = std::fopen(TexPoints3dFileName(strDir).c_str(), "w");
  ASSERT_NE(nullptr, pFile);
  for (int i = 0; i < iN; ++i) {
    for (int j = 0; j < iN; ++j) {
      // Column j varies fastest, the order in which the grid is indexed (i * N + j). With iN 2,
      // step 1 and both offsets 1, the points run (1,1), (2,1), (1,2), (2,2).
      std::fprintf(pFile, "%.9g %.9g 1\n", j * dStep + dX0, i * dStep + dY0);
    }
  }
  std::fclose(pFile);
}

void WriteIdentityCamera(const std::string& strDir, int iCamera) {
  // The centre comes first, then the matrix by rows. Grid points have z = 1, so the projection
  // divides by 1.
  WriteAll(CameraFileName(strDir, iCamera), "0 0 0\n1 0 0\n0 1 0\n0 0 1\n");
}

std::vector<std::string> BuilderArgs(const std::string& strTexDir, const std::string& strSrcDir,
                                     const std::string& strDstDir, const std::string& strRefDir,
                                     int iLights, int iCameras, int iMode, int iN) {
  // The order must match the argv positions ParseCommandLine reads. These are the 12 required
  // arguments, so both skips default to 0.
  return {strTexDir,
          strSrcDir,
          strDstDir,
          strRefDir,
          std::to_string(iLights),
          std::to_string(iCameras),
          std::to_string(iMode),
          std::to_string(iN),
          "2",
          "0.5",
          "1",
          "100"};
}

int RunBuilderWith(const std::vector<std::string>& args, std::string* pstrOut) {
  return RunInProcess(RunBuilder, "Warpsmith", args, pstrOut);
}
