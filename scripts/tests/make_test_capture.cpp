// Writes a small capture for the sharded-run tests: every (light, camera) pair gets its own
// pixels, so a shard that built the wrong pair, or built one twice, gives different bytes.
//
// usage: make_test_capture <dir> <numLights> <numCameras> <textureSize> <width> <height>
//
// <dir>/points: texturePoints3d.txt and one texturePoints2d_CC.txt per camera;
// <dir>/photos: refl_LLL_CC.png (mode 1), refl1_LLL_CC.png and refl0_LLL_CC.png (modes 2-4);
// <dir>/refs: gaussSpec_LLL_CC.png, N x N.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "layout.h"
#include "png_io.h"
#include "text_format.h"

namespace {

// A pattern that differs per pair and per pixel; iSeed tells the images of one pair apart.
std::vector<unsigned char> MakePixels(int iWidth, int iHeight, int iLight, int iCamera, int iSeed) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(iWidth) * iHeight * 3);
  std::size_t n = 0;
  for (int iRow = 0; iRow < iHeight; ++iRow) {
    for (int iColumn = 0; iColumn < iWidth; ++iColumn) {
      for (int iChannel = 0; iChannel < 3; ++iChannel) {
        const int iValue =
            iRow * 7 + iColumn * 13 + iLight * 29 + iCamera * 53 + iChannel * 71 + iSeed * 101;
        pixels[n++] = static_cast<unsigned char>(iValue % 256);
      }
    }
  }
  return pixels;
}

int WriteImage(const std::string& strFileName, int iWidth, int iHeight, int iLight, int iCamera,
               int iSeed) {
  const std::vector<unsigned char> pixels = MakePixels(iWidth, iHeight, iLight, iCamera, iSeed);
  if (WritePngFile(strFileName.c_str(), pixels.data(), iWidth, iHeight) != 0) {
    std::fprintf(stderr, "make_test_capture: cannot write %s: %s\n", strFileName.c_str(),
                 PngLastError());
    return -1;
  }
  return 0;
}

int WriteText(const std::string& strFileName, const std::string& strText) {
  std::FILE* pFile = std::fopen(strFileName.c_str(), "w");
  if (!pFile || std::fputs(strText.c_str(), pFile) < 0 || std::fclose(pFile) != 0) {
    std::fprintf(stderr, "make_test_capture: cannot write %s\n", strFileName.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fputs(
        "usage: make_test_capture <dir> <numLights> <numCameras> <textureSize> <width> "
        "<height>\n",
        stderr);
    return 2;
  }
  const std::string strDir = argv[1];
  const int iNumLights = std::atoi(argv[2]);
  const int iNumCameras = std::atoi(argv[3]);
  const int iN = std::atoi(argv[4]);
  const int iWidth = std::atoi(argv[5]);
  const int iHeight = std::atoi(argv[6]);
  for (const char* strSub : {"", "/points", "/photos", "/refs"}) {
    mkdir((strDir + strSub).c_str(), 0777);
  }

  // The grid covers the photograph with a margin, so every camera's shift stays inside it.
  std::string strGrid;
  for (int i = 0; i < iN; ++i) {
    for (int j = 0; j < iN; ++j) {
      strGrid += FormatText("%.6f %.6f 1\n", 3.0 + j * (iWidth - 6.0) / iN,
                            3.0 + i * (iHeight - 6.0) / iN);
    }
  }
  const std::string strPoints = strDir + "/points";
  if (WriteText(TexPoints3dFileName(strPoints), strGrid) != 0) return 1;
  for (int iCamera = 0; iCamera < iNumCameras; ++iCamera) {
    // Identity projection from a centre shifted per camera: each camera samples elsewhere.
    const std::string strCamera =
        FormatText("%.2f %.2f 0\n1 0 0\n0 1 0\n0 0 1\n", 0.37 * iCamera, -0.21 * iCamera);
    if (WriteText(CameraFileName(strPoints, iCamera), strCamera) != 0) {
      return 1;
    }
  }

  for (int iCamera = 0; iCamera < iNumCameras; ++iCamera) {
    for (int iLight = 0; iLight < iNumLights; ++iLight) {
      const auto In = [&](const char* strFolder, const char* strStem) {
        return strDir + strFolder + PairFileName(strStem, iLight, iCamera, kPngExt);
      };
      if (WriteImage(In("/photos/", kPhotoStem), iWidth, iHeight, iLight, iCamera, 0) != 0 ||
          WriteImage(In("/photos/", kHighExposureStem), iWidth, iHeight, iLight, iCamera, 1) != 0 ||
          WriteImage(In("/photos/", kLowExposureStem), iWidth, iHeight, iLight, iCamera, 2) != 0 ||
          WriteImage(In("/refs/", kWhiteReferenceStem), iN, iN, iLight, iCamera, 3) != 0) {
        return 1;
      }
    }
  }
  return 0;
}
