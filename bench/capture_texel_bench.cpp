// BuildTexture on a rendered capture's own pairs: the photographs, references and projected grid
// of light 0 of each camera, as a Warpsmith run of the same arguments sees them. Each round
// decodes the pair again and builds its texture twice: right after the decode (the cache as the
// decoder leaves it) and once more (warm). Prints the median and range in ns per texel.
//
// With --roll=RAD every projected position is first turned by RAD about the photograph's centre,
// as a camera rolled about its axis would see the sample (texels turned out of the photograph
// are black).
//
// usage: capture_texel_bench [--roll=RAD] ROUNDS <Warpsmith arguments of a normalising mode>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c_handles.h"
#include "png_io.h"
#include "resample.h"
#include "run_loop.h"
#include "run_settings.h"
#include "tex_geometry.h"

namespace {

// Decodes strName into *pBlock as Warpsmith does, so the image lies on the same kind of pages
// (huge ones where the kernel gives them: walking a photograph across its rows on 4 KiB pages
// costs the loop TLB misses that a run does not have).
void Load(const std::string& strName, PngImageBlock* pBlock, int* piWidth, int* piHeight) {
  int iChannels = 0;
  if (ReadPngFileInto(strName.c_str(), pBlock, piWidth, piHeight, &iChannels) != 0 ||
      iChannels != 3) {
    std::fprintf(stderr, "capture_texel_bench: %s is no readable RGB PNG\n", strName.c_str());
    std::exit(1);
  }
}

void PrintSpread(const char* strWhat, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf(" %s %.2f (%.2f-%.2f)", strWhat, values[values.size() / 2], values.front(),
              values.back());
}

// Turns every position by dRoll about the centre of an image of iWidth x iHeight pixels.
void Roll(double dRoll, int iWidth, int iHeight, std::size_t nTexels, TexPoint2d* pPoints) {
  const double dCos = std::cos(dRoll), dSin = std::sin(dRoll);
  const double dX0 = (iWidth + 1) / 2.0, dY0 = (iHeight + 1) / 2.0;  // positions count from 1
  for (std::size_t n = 0; n < nTexels; ++n) {
    const double dX = pPoints[n].x - dX0, dY = pPoints[n].y - dY0;
    pPoints[n].x = static_cast<float>(dX0 + dX * dCos - dY * dSin);
    pPoints[n].y = static_cast<float>(dY0 + dX * dSin + dY * dCos);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double dRoll = 0;
  if (argc > 1 && std::strncmp(argv[1], "--roll=", 7) == 0) {
    dRoll = std::atof(argv[1] + 7);
    --argc;
    ++argv;
  }
  const int iRounds = argc > 1 ? std::atoi(argv[1]) : 0;
  RunPlan plan;
  std::string strError;
  if (iRounds < 1 || ParseCommandLine(argc - 1, argv + 1, &plan, &strError) != 0 ||
      !runSettings.bNormalize) {
    std::fprintf(stderr,
                 "usage: capture_texel_bench [--roll=RAD] ROUNDS <Warpsmith arguments of mode 2, "
                 "3 or 4>\n");
    if (!strError.empty()) std::fprintf(stderr, "%s\n", strError.c_str());
    return 1;
  }
  const int iN = runSettings.iTextureSize;
  const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);
  // Every block as the run allocates it.
  const CArray<TexPoint3d> points3d = AllocateArray<TexPoint3d>(nTexels);
  const CArray<TexPoint2d> points2d = AllocateArray<TexPoint2d>(nTexels);
  const CArray<unsigned char> btf = AllocateArray<unsigned char>(nTexels * 3);
  const CArray<float> raw = AllocateArray<float>(nTexels * 3);
  if (!points3d || !points2d || !btf || !raw) {
    std::fprintf(stderr, "capture_texel_bench: out of memory\n");
    return 1;
  }
  if (ReadTexPoints3d(plan.strTexPointsDir, iN, points3d.get(), &strError) != 0) {
    std::fprintf(stderr, "%s\n", strError.c_str());
    return 1;
  }
  PngImageBlock high, low, ref;
  for (int iCamera = plan.iSkipToCamera; iCamera < plan.iNumCameras; ++iCamera) {
    float arfCentre[3], arfProj[9];
    if (ReadCameraFile(plan.strTexPointsDir, iCamera, arfCentre, arfProj, &strError) != 0) {
      std::fprintf(stderr, "%s\n", strError.c_str());
      return 1;
    }
    ProjectTexPoints(points3d.get(), arfCentre, arfProj, iN, points2d.get());
    const PairFileNames names = NamePairFiles(plan, 0, iCamera);
    std::vector<double> fresh, warm;
    for (int r = 0; r < iRounds; ++r) {
      int iWidth = 0, iHeight = 0, iRefWidth = 0, iRefHeight = 0;
      Load(names.strLowImgFileName, &low, &iWidth, &iHeight);
      Load(names.strImgFileName, &high, &iWidth, &iHeight);
      Load(names.strSpectralonFileName, &ref, &iRefWidth, &iRefHeight);
      if (r == 0 && dRoll != 0) Roll(dRoll, iWidth, iHeight, nTexels, points2d.get());
      for (std::vector<double>* pTimes : {&fresh, &warm}) {
        const auto start = std::chrono::steady_clock::now();
        BuildTexture(points2d.get(), high.pData.get(), btf.get(), iWidth, iHeight, ref.pData.get(),
                     low.pData.get(), raw.get(), nullptr, nullptr);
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
