// The textures the whole chain made from the sample capture (make-sample-capture, Warpsmith
// mode 1 for the references, mode 4 for every time step) against the albedo the generator
// rendered: over the texels a camera sees, every normalised texel must hold
// albedo / white-target albedo, in the float file and, times the scale, in the 8-bit PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "c_handles.h"
#include "layout.h"
#include "png_io.h"
#include "text_format.h"

namespace {

// Error bounds in units of the ratio (1 = the white target). A correct chain stays within two
// thirds of them on the test's capture (worst texture RMS 0.008, largest error 0.043: noise,
// 8-bit photos, the references' truncation, bilinear resampling); an off-by-one pixel origin, a
// transposed grid, a wrong exposure branch or a swapped index raise the worst texture's RMS
// error to 0.1 and more.
constexpr double kRmsBound = 0.012;  // over the seen texels of one texture
constexpr double kMaxBound = 0.06;   // any seen texel channel

std::string CaptureDir() {
  const char* strDir = std::getenv("E2E_CAPTURE_DIR");
  return strDir ? strDir : E2E_CAPTURE_DIR;
}

struct Capture {
  std::string strId;
  int iN = 0, iLights = 0, iCameras = 0, iSteps = 0;
  double dScale = 0;
};

int ReadCapture(const std::string& strDir, Capture* pCapture) {
  std::ifstream in(strDir + "/" + kSampleSettingsFile);
  std::map<std::string, std::string> settings;
  std::string strLine;
  while (std::getline(in, strLine)) {
    const std::size_t nEquals = strLine.find('=');
    if (nEquals != std::string::npos)
      settings[strLine.substr(0, nEquals)] = strLine.substr(nEquals + 1);
  }
  for (const char* strKey :
       {"sample_id", "texture_size", "lights", "cameras", "time_steps", "scale"}) {
    if (settings.count(strKey) == 0) return -1;
  }
  pCapture->strId = settings["sample_id"];
  pCapture->iN = std::atoi(settings["texture_size"].c_str());
  pCapture->iLights = std::atoi(settings["lights"].c_str());
  pCapture->iCameras = std::atoi(settings["cameras"].c_str());
  pCapture->iSteps = std::atoi(settings["time_steps"].c_str());
  pCapture->dScale = std::atof(settings["scale"].c_str());
  return 0;
}

// N x N x 3 values of a float file; empty unless it has exactly that size.
std::vector<double> ReadFloats(const std::string& strFileName, int iN) {
  const std::size_t nValues = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN) * 3;
  std::vector<float> values(nValues + 1);
  FilePtr pFile(std::fopen(strFileName.c_str(), "rb"));
  if (!pFile || std::fread(values.data(), sizeof(float), nValues + 1, pFile.get()) != nValues) {
    return {};
  }
  return std::vector<double>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(nValues));
}

// An N x N 8-bit RGB PNG as bytes times dFactor; empty unless it is one.
std::vector<double> ReadPngValues(const std::string& strFileName, int iN, double dFactor) {
  unsigned char* pRaw = nullptr;
  int iWidth = 0, iHeight = 0, iChannels = 0;
  PngFileInfo info = {};
  if (ReadPngFile(strFileName.c_str(), &pRaw, &iWidth, &iHeight, &iChannels, &info) != 0) return {};
  PixelPtr pData(pRaw);
  if (iWidth != iN || iHeight != iN || iChannels != 3 || info.iBitDepth != 8) return {};
  std::vector<double> values(static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN) * 3);
  for (std::size_t n = 0; n < values.size(); ++n) values[n] = pData[n] * dFactor;
  return values;
}

struct ErrorStats {
  double dSumSquares = 0;
  double dMax = 0;
  std::size_t nValues = 0;
  void Add(double dError) {
    dSumSquares += dError * dError;
    dMax = std::fmax(dMax, std::fabs(dError));
    ++nValues;
  }
  double Rms() const { return nValues ? std::sqrt(dSumSquares / static_cast<double>(nValues)) : 0; }
};

// One kind of output: how its file is named and read as ratios.
struct OutputKind {
  const char* strName;
  const char* strExtension;
  bool bPng;
};
void PrintTo(const OutputKind& kind, std::ostream* pOs) { *pOs << kind.strName; }

class GroundTruthTest : public testing::TestWithParam<OutputKind> {
 protected:
  void SetUp() override {
    strDir = CaptureDir();
    ASSERT_EQ(0, ReadCapture(strDir, &capture)) << "no capture in " << strDir;
  }
  std::string strDir;
  Capture capture;
};

TEST_P(GroundTruthTest, EverySeenTexelHoldsTheAlbedoRatioAndTheRestIsBlack) {
  const OutputKind& kind = GetParam();
  const int iN = capture.iN;
  // 128: on the photo's edge, where Warpsmith may sample or not.
  std::vector<std::vector<double>> seen;
  const std::string strTruth = strDir + "/" + kSampleTruthFolder + "/";
  for (int c = 0; c < capture.iCameras; ++c) {
    seen.push_back(ReadPngValues(strTruth + SeenMaskName(c), iN, 1));
    ASSERT_FALSE(seen.back().empty()) << "camera " << c;
  }
  ErrorStats all;
  double dWorstRms = 0, dBestRms = HUGE_VAL;
  std::string strWorst;
  for (int t = 0; t < capture.iSteps; ++t) {
    const std::vector<double> truth = ReadFloats(strTruth + AlbedoTruthName(t), iN);
    ASSERT_FALSE(truth.empty()) << "time step " << t;
    for (int c = 0; c < capture.iCameras; ++c) {
      for (int l = 0; l < capture.iLights; ++l) {
        const std::string strFile = strDir + "/" + TimeStepTexturesFolder(capture.strId, t) + "/" +
                                    PairFileName(kNormalizedStem, l, c, kind.strExtension);
        SCOPED_TRACE(strFile);
        const std::vector<double> values =
            kind.bPng ? ReadPngValues(strFile, iN, 1 / capture.dScale) : ReadFloats(strFile, iN);
        ASSERT_FALSE(values.empty()) << "missing, or not an " << iN << " x " << iN << " texture";
        ErrorStats texture;
        std::size_t nLitOutside = 0;
        const std::vector<double>& mask = seen[static_cast<std::size_t>(c)];
        for (std::size_t n = 0; n < values.size(); ++n) {
          if (mask[n] == 255) {
            texture.Add(values[n] - truth[n]);
            all.Add(values[n] - truth[n]);
          } else if (mask[n] == 0 && values[n] != 0) {
            ++nLitOutside;
          }
        }
        EXPECT_EQ(0u, nLitOutside) << "texels the camera cannot see are not black";
        EXPECT_GT(texture.nValues, values.size() / 4) << "the camera sees too little to judge";
        EXPECT_LE(texture.Rms(), kRmsBound);
        EXPECT_LE(texture.dMax, kMaxBound);
        dBestRms = std::fmin(dBestRms, texture.Rms());
        if (texture.Rms() > dWorstRms) {
          dWorstRms = texture.Rms();
          strWorst = strFile;
        }
      }
    }
  }
  std::printf(
      "%s: %zu seen texel channels, RMS error %.5f, largest %.5f; texture RMS from %.5f to "
      "%.5f (%s); bounds %.3f RMS, %.3f largest\n",
      kind.strName, all.nValues, all.Rms(), all.dMax, dBestRms, dWorstRms, strWorst.c_str(),
      kRmsBound, kMaxBound);
  RecordProperty("rms_error", FormatText("%.5f", all.Rms()));
  RecordProperty("max_error", FormatText("%.5f", all.dMax));
}

const OutputKind kOutputKinds[] = {
    {"Float", kFloatExt, false},
    {"Png", kPngExt, true},
};
INSTANTIATE_TEST_SUITE_P(Outputs, GroundTruthTest, testing::ValuesIn(kOutputKinds),
                         [](const testing::TestParamInfo<OutputKind>& param) {
                           return std::string(param.param.strName);
                         });

}  // namespace
