// Google Benchmark of the per-pair work that is not PNG: BuildTexture in every mode on a
// camera looking straight at the sample and on one looking at it from a grazing angle, the
// projection, and the texture point reader against fscanf.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "c_handles.h"
#include "layout.h"
#include "resample.h"
#include "run_settings.h"
#include "tex_geometry.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A photograph pair and a reference that look like a capture: smooth shading with grain, and
// highlights where the high exposure clips.
struct Photographs {
  int iWidth = 0;
  int iHeight = 0;
  std::vector<unsigned char> high, low;
};

Photographs MakePhotographs(int iWidth, int iHeight) {
  Photographs photos;
  photos.iWidth = iWidth;
  photos.iHeight = iHeight;
  const std::size_t nBytes =
      static_cast<std::size_t>(iWidth) * static_cast<std::size_t>(iHeight) * 3;
  photos.high.resize(nBytes);
  photos.low.resize(nBytes);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> grain(-6, 6);
  for (int r = 0; r < iHeight; ++r) {
    for (int c = 0; c < iWidth; ++c) {
      const double dx = (c - 0.6 * iWidth) / iWidth, dy = (r - 0.4 * iHeight) / iHeight;
      // About a tenth of the image is a highlight above the saturation level.
      const double dShade = 300 * std::exp(-(dx * dx + dy * dy) * 9) + 20;
      for (int k = 0; k < 3; ++k) {
        const double dValue = dShade * (0.8 + 0.1 * k) + grain(random);
        const std::size_t n = (static_cast<std::size_t>(r) * static_cast<std::size_t>(iWidth) +
                               static_cast<std::size_t>(c)) *
                                  3 +
                              static_cast<std::size_t>(k);
        photos.high.data()[n] = static_cast<unsigned char>(dValue > 255 ? 255
                                                           : dValue < 0 ? 0
                                                                        : dValue);
        const double dLow = dValue / 4;
        photos.low.data()[n] = static_cast<unsigned char>(dLow > 255 ? 255 : dLow < 0 ? 0 : dLow);
      }
    }
  }
  return photos;
}

std::vector<unsigned char> MakeReference(int iN) {
  std::vector<unsigned char> ref(static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN) * 3);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> level(150, 230);
  for (unsigned char& b : ref) b = static_cast<unsigned char>(level(random));
  return ref;
}

// The sample is the square [-0.5, 0.5]^2 of the plane z = 0; the camera sits at distance 3,
// dElevation degrees from the surface normal and dAzimuth round it, looking at the centre,
// with its focal length chosen so the sample fills most of the photograph.
struct Camera {
  float arfCentre[3];
  float arfProj[9];
};

Camera MakeCamera(double dElevation, double dAzimuth, int iWidth, int iHeight) {
  const double t = dElevation * kPi / 180, p = dAzimuth * kPi / 180;
  const double arC[3] = {3 * std::sin(t) * std::cos(p), 3 * std::sin(t) * std::sin(p),
                         3 * std::cos(t)};
  double arF[3] = {-arC[0] / 3, -arC[1] / 3, -arC[2] / 3};
  // Image "up" is the surface's y axis seen from above, tilted a little so rows are not aligned.
  const double arUp[3] = {std::sin(0.2), std::cos(0.2), 0};
  double arR[3] = {arF[1] * arUp[2] - arF[2] * arUp[1], arF[2] * arUp[0] - arF[0] * arUp[2],
                   arF[0] * arUp[1] - arF[1] * arUp[0]};
  const double dNorm = std::sqrt(arR[0] * arR[0] + arR[1] * arR[1] + arR[2] * arR[2]);
  for (double& d : arR) d /= dNorm;
  const double arD[3] = {arF[1] * arR[2] - arF[2] * arR[1], arF[2] * arR[0] - arF[0] * arR[2],
                         arF[0] * arR[1] - arF[1] * arR[0]};
  double dMinU = 1e9, dMaxU = -1e9, dMinV = 1e9, dMaxV = -1e9;
  for (double x : {-0.5, 0.5}) {
    for (double y : {-0.5, 0.5}) {
      const double arP[3] = {x - arC[0], y - arC[1], -arC[2]};
      const double w = arF[0] * arP[0] + arF[1] * arP[1] + arF[2] * arP[2];
      const double u = (arR[0] * arP[0] + arR[1] * arP[1] + arR[2] * arP[2]) / w;
      const double v = (arD[0] * arP[0] + arD[1] * arP[1] + arD[2] * arP[2]) / w;
      dMinU = std::fmin(dMinU, u), dMaxU = std::fmax(dMaxU, u);
      dMinV = std::fmin(dMinV, v), dMaxV = std::fmax(dMaxV, v);
    }
  }
  const double dFocal = std::fmin(0.9 * iWidth / (dMaxU - dMinU), 0.9 * iHeight / (dMaxV - dMinV));
  const double dCx = 1 + iWidth / 2.0 - dFocal * (dMinU + dMaxU) / 2;
  const double dCy = 1 + iHeight / 2.0 - dFocal * (dMinV + dMaxV) / 2;
  Camera camera;
  for (int k = 0; k < 3; ++k) {
    camera.arfCentre[k] = static_cast<float>(arC[k]);
    camera.arfProj[k] = static_cast<float>(dFocal * arR[k] + dCx * arF[k]);
    camera.arfProj[3 + k] = static_cast<float>(dFocal * arD[k] + dCy * arF[k]);
    camera.arfProj[6 + k] = static_cast<float>(arF[k]);
  }
  return camera;
}

std::vector<TexPoint3d> MakeSurface(int iN) {
  std::vector<TexPoint3d> points(static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN));
  for (int i = 0; i < iN; ++i) {
    for (int j = 0; j < iN; ++j) {
      points[static_cast<std::size_t>(i) * static_cast<std::size_t>(iN) +
             static_cast<std::size_t>(j)] = {static_cast<float>((j + 0.5) / iN - 0.5),
                                             static_cast<float>(0.5 - (i + 0.5) / iN), 0};
    }
  }
  return points;
}

enum Grid { kCoherent, kGrazing };

// args: mode, N, grid, photograph width, height.
void BM_BuildTexture(benchmark::State& state) {
  const int iMode = static_cast<int>(state.range(0));
  const int iN = static_cast<int>(state.range(1));
  const bool bGrazing = state.range(2) == kGrazing;
  const int iWidth = static_cast<int>(state.range(3)), iHeight = static_cast<int>(state.range(4));
  // One set of photographs per size, made once: making them takes longer than the benchmark.
  static std::map<std::pair<int, int>, Photographs> photosBySize;
  auto it = photosBySize.find({iWidth, iHeight});
  if (it == photosBySize.end()) {
    it = photosBySize.emplace(std::make_pair(iWidth, iHeight), MakePhotographs(iWidth, iHeight))
             .first;
  }
  const Photographs& use = it->second;
  const std::vector<unsigned char> ref = MakeReference(iN);
  const Camera camera =
      bGrazing ? MakeCamera(78, 35, iWidth, iHeight) : MakeCamera(4, 20, iWidth, iHeight);
  const std::vector<TexPoint3d> surface = MakeSurface(iN);
  std::vector<TexPoint2d> points(surface.size());
  ProjectTexPoints(surface.data(), camera.arfCentre, camera.arfProj, iN, points.data());

  const RunSettings saved = runSettings;
  runSettings = {iMode, iN, 1, 0.25, 1, 200, iMode != 1};
  std::vector<unsigned char> bytes(ref.size());
  std::vector<float> floats(ref.size());
  std::size_t nOutside = 0;
  for (auto _ : state) {
    BuildTexture(points.data(), use.high.data(), bytes.data(), use.iWidth, use.iHeight, ref.data(),
                 use.low.data(), floats.data(), &nOutside);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(floats.data());
    benchmark::ClobberMemory();
  }
  runSettings = saved;
  if (nOutside != 0) state.SkipWithError("texels fall outside the photograph");
  // Texels per iteration, in units of 10^9, inverted: nanoseconds per texel.
  const double dTexels = static_cast<double>(iN) * iN;
  state.counters["ns_per_texel"] = benchmark::Counter(
      dTexels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BuildTextureArgs(benchmark::internal::Benchmark* pBench) {
  pBench->ArgNames({"mode", "N", "grazing", "width", "height"});
  for (int iGrid : {kCoherent, kGrazing}) {
    for (int iMode = 1; iMode <= 4; ++iMode) pBench->Args({iMode, 1024, iGrid, 4000, 3000});
    pBench->Args({4, 512, iGrid, 2448, 2048});
    pBench->Args({4, 1024, iGrid, 2448, 2048});
    pBench->Args({4, 1024, iGrid, 1200, 900});
  }
}
BENCHMARK(BM_BuildTexture)->Apply(BuildTextureArgs)->Unit(benchmark::kMillisecond);

void BM_ProjectTexPoints(benchmark::State& state) {
  const int iN = static_cast<int>(state.range(0));
  const Camera camera = MakeCamera(40, 35, 4000, 3000);
  const std::vector<TexPoint3d> surface = MakeSurface(iN);
  std::vector<TexPoint2d> points(surface.size());
  for (auto _ : state) {
    ProjectTexPoints(surface.data(), camera.arfCentre, camera.arfProj, iN, points.data());
    benchmark::DoNotOptimize(points.data());
  }
}
BENCHMARK(BM_ProjectTexPoints)->Arg(1024)->Unit(benchmark::kMillisecond);

// A texturePoints3d.txt with nine significant digits, as make-sample-capture writes it: of a
// flat sample (z = 0, like the sample capture's) or of one with a relief (z of nine digits);
// or the relief written with exponents ("%.8e"), as some labs' tools write theirs.
enum Relief { kFlat, kRelief, kExponents };

// The files live in a folder of this process's own, made once and removed at exit: never a
// fixed name in /tmp that a stranger could have planted.
struct ScratchFolder {
  std::string strDir;
  ScratchFolder() {
    char strTemplate[] = "/tmp/texel-bench-XXXXXX";
    if (!mkdtemp(strTemplate)) std::abort();
    strDir = strTemplate;
  }
  ~ScratchFolder() { std::filesystem::remove_all(strDir); }
};

std::string MakePointsFile(int iN, Relief relief) {
  static ScratchFolder scratch;
  const std::string strDir =
      scratch.strDir + "/points-" + std::to_string(iN) + "-" + std::to_string(relief);
  const std::string strFile = TexPoints3dFileName(strDir);
  if (std::filesystem::exists(strFile)) return strDir;
  std::filesystem::create_directory(strDir);
  std::FILE* pFile = std::fopen(strFile.c_str(), "w");
  if (!pFile) std::abort();
  const std::vector<TexPoint3d> surface = MakeSurface(iN);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> bump(-1e-3f, 1e-3f);
  for (const TexPoint3d& p : surface) {
    const double x = 50 * p.x, y = 50 * p.y, z = relief == kFlat ? 0.0f : bump(random);
    if (relief == kExponents) {
      std::fprintf(pFile, "%.8e %.8e %.8e\n", x, y, z);
    } else {
      std::fprintf(pFile, "%.9g %.9g %.9g\n", x, y, z);
    }
  }
  std::fclose(pFile);
  return strDir;
}

// args: N, relief.
void BM_ReadTexPoints3d(benchmark::State& state) {
  const int iN = static_cast<int>(state.range(0));
  const std::string strDir = MakePointsFile(iN, static_cast<Relief>(state.range(1)));
  std::vector<TexPoint3d> points(static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN));
  std::string strError;
  for (auto _ : state) {
    if (ReadTexPoints3d(strDir, iN, points.data(), &strError) != 0) {
      state.SkipWithError(strError.c_str());
      break;
    }
    benchmark::DoNotOptimize(points.data());
  }
}
BENCHMARK(BM_ReadTexPoints3d)
    ->ArgNames({"N", "relief"})
    ->Args({1024, kFlat})
    ->Args({1024, kRelief})
    ->Args({1024, kExponents})
    ->Unit(benchmark::kMillisecond);

// The straightforward reader: fscanf in text mode, one record per call.
void BM_FscanfTexPoints3d(benchmark::State& state) {
  const int iN = static_cast<int>(state.range(0));
  const std::string strFile =
      TexPoints3dFileName(MakePointsFile(iN, static_cast<Relief>(state.range(1))));
  std::vector<TexPoint3d> points(static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN));
  for (auto _ : state) {
    FilePtr pFile(std::fopen(strFile.c_str(), "rt"));
    for (TexPoint3d& p : points) {
      if (std::fscanf(pFile.get(), "%f %f %f\n", &p.x, &p.y, &p.z) != 3) {
        state.SkipWithError("fscanf failed");
        break;
      }
    }
    benchmark::DoNotOptimize(points.data());
  }
}
BENCHMARK(BM_FscanfTexPoints3d)
    ->ArgNames({"N", "relief"})
    ->Args({1024, kFlat})
    ->Args({1024, kRelief})
    ->Args({1024, kExponents})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
