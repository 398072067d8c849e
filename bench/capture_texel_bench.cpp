// BuildTexture on a rendered capture's own pairs: the photographs, references and projected grid
// of light 0 of each camera, as a Warpsmith run of the same arguments sees them. Each round
// decodes the pair again and builds its texture twice: right after the decode (the cache as the
// decoder leaves it) and once more (warm). Prints the median and range in ns per texel.
//
// usage: capture_texel_bench ROUNDS <Warpsmith arguments of a normalising mode>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "c_handles.h"
#include "png_io.h"
#include "resample.h"
#include "run_loop.h"
#include "run_settings.h"
#include "tex_geometry.h"

namespace {

std::vector<unsigned char> Load(const std::string& strName, int* piWidth, int* piHeight) {
  unsigned char* pRaw = nullptr;
  int iChannels = 0;
  if (ReadPngFile(strName.c_str(), &pRaw, piWidth, piHeight, &iChannels) != 0 || iChannels != 3) {
    std::fprintf(stderr, "capture_texel_bench: %s is no readable RGB PNG\n", strName.c_str());
    std::exit(1);
  }
  PixelPtr pOwned(pRaw);
  return std::vector<unsigned char>(
      pRaw, pRaw + static_cast<std::size_t>(*piWidth) * static_cast<std::size_t>(*piHeight) * 3);
}

void PrintSpread(const char* strWhat, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf(" %s %.2f (%.2f-%.2f)", strWhat, values[values.size() / 2], values.front(),
              values.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int iRounds = argc > 1 ? std::atoi(argv[1]) : 0;
  RunPlan plan;
  std::string strError;
  if (iRounds < 1 || ParseCommandLine(argc - 1, argv + 1, &plan, &strError) != 0 ||
      !runSettings.bNormalize) {
    std::fprintf(stderr,
                 "usage: capture_texel_bench ROUNDS <Warpsmith arguments of mode 2, 3 or 4>\n");
    if (!strError.empty()) std::fprintf(stderr, "%s\n", strError.c_str());
    return 1;
  }
  const int iN = runSettings.iTextureSize;
  const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);
  std::vector<TexPoint3d> points3d(nTexels);
  std::vector<TexPoint2d> points2d(nTexels);
  if (ReadTexPoints3d(plan.strTexPointsDir, iN, points3d.data(), &strError) != 0) {
    std::fprintf(stderr, "%s\n", strError.c_str());
    return 1;
  }
  std::vector<unsigned char> btf(nTexels * 3);
  std::vector<float> raw(nTexels * 3);
  for (int iCamera = plan.iSkipToCamera; iCamera < plan.iNumCameras; ++iCamera) {
    float arfCentre[3], arfProj[9];
    if (ReadCameraFile(plan.strTexPointsDir, iCamera, arfCentre, arfProj, &strError) != 0) {
      std::fprintf(stderr, "%s\n", strError.c_str());
      return 1;
    }
    ProjectTexPoints(points3d.data(), arfCentre, arfProj, iN, points2d.data());
    const PairFileNames names = NamePairFiles(plan, 0, iCamera);
    std::vector<double> fresh, warm;
    for (int r = 0; r < iRounds; ++r) {
      int iWidth = 0, iHeight = 0, iRefWidth = 0, iRefHeight = 0;
      const std::vector<unsigned char> low = Load(names.strLowImgFileName, &iWidth, &iHeight);
      const std::vector<unsigned char> high = Load(names.strImgFileName, &iWidth, &iHeight);
      const std::vector<unsigned char> ref =
          Load(names.strSpectralonFileName, &iRefWidth, &iRefHeight);
      for (std::vector<double>* pTimes : {&fresh, &warm}) {
        const auto start = std::chrono::steady_clock::now();
        BuildTexture(points2d.data(), high.data(), btf.data(), iWidth, iHeight, ref.data(),
                     low.data(), raw.data(), nullptr, nullptr);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        pTimes->push_back(seconds.count() * 1e9 / static_cast<double>(nTexels));
      }
    }
    std::printf("camera %02d, ns per texel:", iCamera);
    PrintSpread("fresh", fresh);
    PrintSpread("warm", warm);
    std::printf("\n");
  }
  return 0;
}
