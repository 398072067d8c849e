#include "texture_stats.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "c_handles.h"
#include "text_format.h"

void StatsAccumulator::AddPng(const unsigned char* pbTexels, std::size_t nTexels, double dScale) {
  // Integer sums per block: exact, and the divisions happen once.
  unsigned long long arlSum[3] = {0, 0, 0};
  long long lBlack = 0, lAtCap = 0;
  for (std::size_t n = 0; n < nTexels; ++n) {
    const unsigned char* pb = pbTexels + n * 3;
    const unsigned int r = pb[0], g = pb[1], b = pb[2];
    lBlack += (r | g | b) == 0;
    lAtCap += (r >= kPngCap) | (g >= kPngCap) | (b >= kPngCap);
    arlSum[0] += r;
    arlSum[1] += g;
    arlSum[2] += b;
  }
  for (int k = 0; k < 3; ++k) arfSum_[k] += static_cast<double>(arlSum[k]) / dScale;
  const long long lTexels = static_cast<long long>(nTexels);
  lTexels_ += lTexels;
  lBlack_ += lBlack;
  lAtCap_ += lAtCap;
  lFiniteTexels_ += lTexels - lBlack;
}

void StatsAccumulator::AddFloat(const float* pfTexels, std::size_t nTexels) {
  for (std::size_t n = 0; n < nTexels; ++n) {
    const float* pf = pfTexels + n * 3;
    if (pf[0] == 0 && pf[1] == 0 && pf[2] == 0) {
      ++lBlack_;
      continue;
    }
    const bool bFinite = std::isfinite(pf[0]) && std::isfinite(pf[1]) && std::isfinite(pf[2]);
    // Infinity is above 1.0; NaN, which Warpsmith never writes, compares false and is neither
    // above the cap nor part of a mean.
    if (pf[0] > 1.0f || pf[1] > 1.0f || pf[2] > 1.0f) ++lAtCap_;
    if (!bFinite) continue;
    ++lFiniteTexels_;
    for (int k = 0; k < 3; ++k) arfSum_[k] += pf[k];
  }
  lTexels_ += static_cast<long long>(nTexels);
}

TextureStats StatsAccumulator::Finish() const {
  TextureStats stats;
  stats.lTexels = lTexels_;
  stats.lBlack = lBlack_;
  stats.lAtCap = lAtCap_;
  for (int k = 0; k < 3; ++k) {
    stats.arfMean[k] = lFiniteTexels_ > 0 ? arfSum_[k] / static_cast<double>(lFiniteTexels_) : 0;
  }
  return stats;
}

namespace {

int ReadPngStats(const std::string& strFileName, double dScale, ReadBuffers* pBuffers,
                 TextureStats* pStats, std::string* pstrError) {
  int iWidth = 0, iHeight = 0, iChannels = 0;
  PngFileInfo info{};
  if (ReadPngFileInto(strFileName.c_str(), &pBuffers->pngBlock, &iWidth, &iHeight, &iChannels,
                      &info) != 0) {
    *pstrError = PngLastError();
    return -1;
  }
  if (info.iBitDepth != 8 || info.iColorType != PNG_COLOR_TYPE_RGB) {
    *pstrError =
        FormatText("%d-bit colour type %d, 8-bit RGB needed", info.iBitDepth, info.iColorType);
    return -1;
  }
  if (iWidth != iHeight) {
    *pstrError = FormatText("%d x %d pixels, not square", iWidth, iHeight);
    return -1;
  }
  StatsAccumulator sums;
  sums.AddPng(pBuffers->pngBlock.pData.get(),
              static_cast<std::size_t>(iWidth) * static_cast<std::size_t>(iHeight), dScale);
  *pStats = sums.Finish();
  return 0;
}

int ReadFloatStats(const std::string& strFileName, ReadBuffers* pBuffers, TextureStats* pStats,
                   std::string* pstrError) {
  FilePtr pFile(std::fopen(strFileName.c_str(), "rb"));
  if (!pFile) {
    *pstrError = std::strerror(errno);
    return -1;
  }
  if (std::fseek(pFile.get(), 0, SEEK_END) != 0) {
    *pstrError = std::strerror(errno);
    return -1;
  }
  const long lBytes = std::ftell(pFile.get());
  if (lBytes < 0 || std::fseek(pFile.get(), 0, SEEK_SET) != 0) {
    *pstrError = std::strerror(errno);
    return -1;
  }
  const long long lTexels = lBytes / 12;
  const long long lEdge = std::llround(std::sqrt(static_cast<double>(lTexels)));
  if (lBytes == 0 || lBytes % 12 != 0 || lEdge * lEdge != lTexels) {
    *pstrError = FormatText("%ld bytes, not 12 x N x N", lBytes);
    return -1;
  }
  // Blocks of 16384 texels: a thread holds 192 KiB whatever N is.
  constexpr std::size_t kBlockTexels = 16384;
  pBuffers->floats.resize(kBlockTexels * 3);
  StatsAccumulator sums;
  std::size_t nLeft = static_cast<std::size_t>(lTexels);
  while (nLeft > 0) {
    const std::size_t nTexels = nLeft < kBlockTexels ? nLeft : kBlockTexels;
    if (std::fread(pBuffers->floats.data(), sizeof(float) * 3, nTexels, pFile.get()) != nTexels) {
      *pstrError = std::ferror(pFile.get()) ? std::strerror(errno) : "the file ends early";
      return -1;
    }
    sums.AddFloat(pBuffers->floats.data(), nTexels);
    nLeft -= nTexels;
  }
  *pStats = sums.Finish();
  return 0;
}

}  // namespace

int ReadTextureStats(const std::string& strFileName, bool bFloat, double dScale,
                     ReadBuffers* pBuffers, TextureStats* pStats, std::string* pstrError) {
  return bFloat ? ReadFloatStats(strFileName, pBuffers, pStats, pstrError)
                : ReadPngStats(strFileName, dScale, pBuffers, pStats, pstrError);
}
