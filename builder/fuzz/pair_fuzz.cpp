// Warpsmith's whole pair on arbitrary photograph, low-exposure and reference bytes, with a fixed
// 3 x 3 geometry: RunBuilder itself (decode, the run loop's checks, BuildTexture, encode, the
// writes beside the final names) on files in a scratch folder.
//
// Input: one settings byte (bits 0-1: output mode - 1; bits 2-3: a row of kExposures; bit 4:
// the parts describe images instead of being PNG files; bit 5: the large grid, a texture of
// kLargeN x kLargeN texels, more than one chunk of the texel loop), then the photograph,
// kSeparator, the low exposure, kSeparator, the reference. Missing parts are empty. A described
// image is width - 1, height - 1 (each mod 8; with the large grid, width - 16 and height - 16),
// a form byte (bits 0-3: a row of kForms, bit 4: interlaced) and its samples, repeated or cut
// to fit; it is encoded here. Mutated PNG files
// rarely keep their CRCs, so sizes and layouts change only through descriptions.
// A run that succeeds must leave exactly the mode's outputs, complete; one that fails, none.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "c_handles.h"
#include "fuzz_input.h"
#include "png_forms.h"
#include "png_io.h"
#include "run_loop.h"
#include "text_format.h"

namespace fs = std::filesystem;

namespace {

const char kSeparator[] = "\n--next image--\n";
constexpr int kN = 3;
constexpr int kLargeN = 17;  // 289 texels: the texel loop's chunks hold 256

// expValHigh, expValLow, expValSpec, scale: plain ones, then zero, negative and tiny divisors.
const char* const kExposures[4][4] = {
    {"2", "0.5", "1", "100"},
    {"0", "0", "0", "1"},
    {"-1", "3", "-2", "-50"},
    {"1e-30", "1e30", "1e-45", "1e300"},
};

// Texel positions (x, y, z) under an identity camera at the origin: inside, on the last row or
// column and outside small photographs; the last one lies in the camera's focal plane.
const char kGrid[] =
    "1 1 1\n2.5 1 1\n4 1.25 1\n"
    "1 2.5 1\n3.3 3.3 1\n5 2 1\n"
    "0.5 4 1\n4 4 1\n7 7 0\n";

// Colour type and bit depth of described images; 8-bit RGB, the one accepted, comes first.
const int kForms[][2] = {
    {PNG_COLOR_TYPE_RGB, 8},        {PNG_COLOR_TYPE_RGB, 16},       {PNG_COLOR_TYPE_GRAY, 1},
    {PNG_COLOR_TYPE_GRAY, 8},       {PNG_COLOR_TYPE_GRAY, 16},      {PNG_COLOR_TYPE_PALETTE, 2},
    {PNG_COLOR_TYPE_PALETTE, 8},    {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {PNG_COLOR_TYPE_RGB_ALPHA, 16},
};

// The large grid: texel (i, j) a little off pixel (i, j), rows and columns skewed, so that
// photographs of 16 to 23 pixels hold most of it; the last texel lies in the focal plane.
std::string LargeGrid() {
  std::string strGrid;
  for (int i = 0; i < kLargeN; ++i) {
    for (int j = 0; j < kLargeN; ++j) {
      const bool bLast = i == kLargeN - 1 && j == kLargeN - 1;
      strGrid += FormatText("%.3f %.3f %d\n", 1 + j + (i % 3) * 0.37, 1 + i + (j % 4) * 0.29,
                            bLast ? 0 : 1);
    }
  }
  return strGrid;
}

// The PNG file a description stands for; iSmallest is the least width and height.
std::string DescribedPng(const std::string& strPart, int iSmallest) {
  if (strPart.size() < 3) return strPart;  // too short to describe anything: kept as bytes
  const auto Byte = [&strPart](std::size_t n) { return static_cast<unsigned char>(strPart[n]); };
  PngForm form;
  form.iWidth = iSmallest + Byte(0) % 8;
  form.iHeight = iSmallest + Byte(1) % 8;
  const int* arForm = kForms[(Byte(2) & 15) % (sizeof kForms / sizeof kForms[0])];
  form.iColorType = arForm[0];
  form.iBitDepth = arForm[1];
  form.bInterlaced = (Byte(2) & 16) != 0;
  std::vector<unsigned char> samples(PngFormRowBytes(form) *
                                     static_cast<std::size_t>(form.iHeight));
  const std::size_t nGiven = strPart.size() - 3;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    samples[n] = nGiven > 0 ? Byte(3 + n % nGiven) : 0;
  }
  return EncodePng(form, samples);
}

struct Scratch {
  std::string strRoot, strTex, strLargeTex, strSrc, strDst, strRef;
  std::FILE* pOut = nullptr;
};

void WriteFile(const std::string& strFileName, const char* pbBytes, std::size_t nBytes) {
  FilePtr pFile(std::fopen(strFileName.c_str(), "wb"));
  FUZZ_CHECK(pFile != nullptr);
  FUZZ_CHECK(std::fwrite(pbBytes, 1, nBytes, pFile.get()) == nBytes);
  FUZZ_CHECK(std::fclose(pFile.release()) == 0);
}

// Made once and never destroyed, so the exit handler that removes it still finds its name.
const Scratch& GetScratch() {
  static const Scratch* const pScratch = [] {
    Scratch* pNew = new Scratch;
    Scratch& s = *pNew;
    s.strRoot = MakeScratchDir("pair-fuzz");
    s.strTex = s.strRoot + "/tex";
    s.strLargeTex = s.strRoot + "/large-tex";
    s.strSrc = s.strRoot + "/src";
    s.strDst = s.strRoot + "/dst";
    s.strRef = s.strRoot + "/ref";
    for (const std::string* pstrDir :
         {&s.strTex, &s.strLargeTex, &s.strSrc, &s.strDst, &s.strRef}) {
      FUZZ_CHECK(fs::create_directory(*pstrDir));
    }
    WriteFile(TexPoints3dFileName(s.strTex), kGrid, sizeof kGrid - 1);
    const std::string strLargeGrid = LargeGrid();
    WriteFile(TexPoints3dFileName(s.strLargeTex), strLargeGrid.data(), strLargeGrid.size());
    const char kCamera[] = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
    for (const std::string* pstrDir : {&s.strTex, &s.strLargeTex}) {
      WriteFile(CameraFileName(*pstrDir, 0), kCamera, sizeof kCamera - 1);
    }
    s.pOut = std::fopen("/dev/null", "w");
    FUZZ_CHECK(s.pOut != nullptr);
    std::atexit([] {
      std::error_code error;
      fs::remove_all(GetScratch().strRoot, error);
    });
    return pNew;
  }();
  return *pScratch;
}

// Splits the images part of the input at the separators; at most three parts.
std::vector<std::string> SplitImages(const char* pbBegin, const char* pbEnd) {
  std::vector<std::string> parts;
  const std::size_t nSeparator = sizeof kSeparator - 1;
  while (parts.size() < 2) {
    const char* pbFound = std::search(pbBegin, pbEnd, kSeparator, kSeparator + nSeparator);
    if (pbFound == pbEnd) break;
    parts.emplace_back(pbBegin, pbFound);
    pbBegin = pbFound + nSeparator;
  }
  parts.emplace_back(pbBegin, pbEnd);
  parts.resize(3);
  return parts;
}

std::vector<std::string> ListDir(const std::string& strDir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(strDir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pbData, std::size_t nSize) {
  if (nSize == 0) return 0;
  const int iMode = 1 + (pbData[0] & 3);
  const char* const* arExposure = kExposures[(pbData[0] >> 2) & 3];
  const char* pbImages = reinterpret_cast<const char*>(pbData) + 1;
  std::vector<std::string> parts = SplitImages(pbImages, pbImages + nSize - 1);
  const bool bLarge = (pbData[0] & 32) != 0;
  const int iN = bLarge ? kLargeN : kN;
  if (pbData[0] & 16) {
    for (std::string& strPart : parts) strPart = DescribedPng(strPart, bLarge ? 16 : 1);
  }
  for (const std::string& strPart : parts) {
    if (ClaimsTooMuchMemory(reinterpret_cast<const std::uint8_t*>(strPart.data()),
                            strPart.size())) {
      return 0;
    }
  }

  const Scratch& s = GetScratch();
  if (iMode == 1) {
    WriteFile(s.strSrc + "/" + PairFileName(kPhotoStem, 0, 0, kPngExt), parts[0].data(),
              parts[0].size());
  } else {
    WriteFile(s.strSrc + "/" + PairFileName(kHighExposureStem, 0, 0, kPngExt), parts[0].data(),
              parts[0].size());
    WriteFile(s.strSrc + "/" + PairFileName(kLowExposureStem, 0, 0, kPngExt), parts[1].data(),
              parts[1].size());
    WriteFile(s.strRef + "/" + PairFileName(kWhiteReferenceStem, 0, 0, kPngExt), parts[2].data(),
              parts[2].size());
  }
  const std::string strMode = std::to_string(iMode);
  const std::string strN = std::to_string(iN);
  const char* argv[] = {"Warpsmith",
                        bLarge ? s.strLargeTex.c_str() : s.strTex.c_str(),
                        s.strSrc.c_str(),
                        s.strDst.c_str(),
                        s.strRef.c_str(),
                        "1",
                        "1",
                        strMode.c_str(),
                        strN.c_str(),
                        arExposure[0],
                        arExposure[1],
                        arExposure[2],
                        arExposure[3],
                        nullptr};
  const int iResult = RunBuilder(13, const_cast<char**>(argv), s.pOut);

  const std::vector<std::string> outputs = ListDir(s.strDst);
  if (iResult != 0) {
    FUZZ_CHECK(outputs.empty());  // nothing half-written, not even beside the final name
    return 0;
  }
  std::vector<std::string> expected;
  if (iMode == 1) expected.push_back("btf_000_00.png");
  if (iMode == 3 || iMode == 4) expected.push_back("norm_btf_000_00.float");
  if (iMode == 2 || iMode == 4) expected.push_back("norm_btf_000_00.png");
  FUZZ_CHECK(outputs == expected);
  for (const std::string& strName : outputs) {
    const std::string strPath = s.strDst + "/" + strName;
    if (strName.size() > 6 && strName.compare(strName.size() - 6, 6, ".float") == 0) {
      FUZZ_CHECK(fs::file_size(strPath) == 12u * static_cast<unsigned>(iN * iN));
    } else {
      unsigned char* pRaw = nullptr;
      int iWidth = 0, iHeight = 0, iChannels = 0;
      PngFileInfo info = {};
      FUZZ_CHECK(ReadPngFile(strPath.c_str(), &pRaw, &iWidth, &iHeight, &iChannels, &info) == 0);
      PixelPtr pTexture(pRaw);
      FUZZ_CHECK(iWidth == iN && iHeight == iN && iChannels == 3 && info.iBitDepth == 8);
    }
    std::remove(strPath.c_str());
  }
  return 0;
}
