/*
 * Reads one texture file, PNG or float, and reduces it to a texel count, black and capped counts
 * and three channel means. ReadTextureStats picks the reader; each reader checks the format and
 * the size first, then feeds the texels to a StatsAccumulator and takes the result from Finish.
 * PNG texels are summed as integers and scaled once at the end of a call, while float texels are
 * added straight to the double sums. The results reach *pStats only when the whole file was read;
 * on failure it keeps what it held.
 */
#include "texture_stats.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "c_handles.h"
#include "text_format.h"

namespace {

// What one run of 8-bit texels adds up to.
struct PngSums {
  // Integer sums are exact in any order, which is what lets the block version equal the plain one
  // to the last bit.
  unsigned long long arlSum[3] = {0, 0, 0};
  long long lBlack = 0;
  long long lAtCap = 0;
};

// Texel by texel: the definition, and what blocks holding a black or capped texel take.
void AddPngTexels(const unsigned char* pbTexels, std::size_t nTexels, PngSums* pSums) {
  for (std::size_t n = 0; n < nTexels; ++n) {
    const unsigned char* pb = pbTexels + n * 3;
    const unsigned int r = pb[0], g = pb[1], b = pb[2];
    // The OR of the three channels is 0 only when each of them is 0, so (0, 0, 7) is not black.
    pSums->lBlack += (r | g | b) == 0;
    // The comparisons are joined into one 0 or 1, so a texel with two or three capped channels
    // still counts once.
    pSums->lAtCap += (r >= kPngCap) | (g >= kPngCap) | (b >= kPngCap);
    pSums->arlSum[0] += r;
    pSums->arlSum[1] += g;
    pSums->arlSum[2] += b;
  }
}

}  // namespace

void StatsAccumulator::AddPng(const unsigned char* pbTexels, std::size_t nTexels, double dScale) {
  // Blocks of 16 texels, 48 bytes, summed byte by byte into 48 lanes, which vectorises; their
  // least and greatest byte say whether a texel in them may be black or capped, which only
  // then is looked at texel by texel. Lanes are emptied before 2^32 / 255 blocks.
  constexpr std::size_t kBlockTexels = 16;
  // A multiple of 3, so lane k holds the same channel, k % 3, in every block.
  constexpr std::size_t kBlockBytes = kBlockTexels * 3;
  // 2^20 blocks add at most 255 x 2^20 = 267386880 to a lane, well below the 2^32 at which it
  // would wrap.
  constexpr std::size_t kFlushBlocks = std::size_t{1} << 20;
  PngSums sums;
  PngSums exceptions;  // the blocks counted texel by texel, added whole
  std::uint32_t aruLanes[kBlockBytes] = {};
  const std::size_t nBlocks = nTexels / kBlockTexels;
  for (std::size_t n = 0; n < nBlocks; ++n) {
    const unsigned char* pb = pbTexels + n * kBlockBytes;
    unsigned char bMin = 255, bMax = 0;
    for (std::size_t k = 0; k < kBlockBytes; ++k) {
      aruLanes[k] += pb[k];
      bMin = pb[k] < bMin ? pb[k] : bMin;
      bMax = pb[k] > bMax ? pb[k] : bMax;
    }
    // A hint and not a count: (200, 0, 0) also brings the least byte down to 0 without being
    // black. A block that passes neither test holds no black and no capped texel and adds nothing
    // to the counts.
    if (bMin == 0 || bMax >= kPngCap) {
      PngSums block;
      AddPngTexels(pb, kBlockTexels, &block);
      // Only the counts are taken over. The colour sums of this block are already in the lanes,
      // and adding block.arlSum would count them twice.
      exceptions.lBlack += block.lBlack;
      exceptions.lAtCap += block.lAtCap;
    }
    // The last block empties the lanes as well, otherwise the sums since the last flush would be
    // lost.
    if ((n + 1) % kFlushBlocks == 0 || n + 1 == nBlocks) {
      for (std::size_t k = 0; k < kBlockBytes; ++k) {
        sums.arlSum[k % 3] += aruLanes[k];
        aruLanes[k] = 0;
      }
    }
  }
  // The 0 to 15 texels after the last whole block: 33 texels are two blocks and one texel here.
  // With fewer than 16 texels this call does all the work.
  AddPngTexels(pbTexels + nBlocks * kBlockBytes, nTexels - nBlocks * kBlockTexels, &sums);
  // One division per channel on the exact integer sum, just as in AddPngOneByOne, so both give
  // identical doubles. Dividing texel by texel would round differently.
  for (int k = 0; k < 3; ++k) arfSum_[k] += static_cast<double>(sums.arlSum[k]) / dScale;
  const long long lBlack = sums.lBlack + exceptions.lBlack;
  lTexels_ += static_cast<long long>(nTexels);
  lBlack_ += lBlack;
  lAtCap_ += sums.lAtCap + exceptions.lAtCap;
  // Bytes are always finite, so only black texels stay out of the means. They added 0 to the sums
  // and need no subtraction there.
  lFiniteTexels_ += static_cast<long long>(nTexels) - lBlack;
}

void StatsAccumulator::AddPngOneByOne(const unsigned char* pbTexels, std::size_t nTexels,
                                      double dScale) {
  PngSums sums;
  AddPngTexels(pbTexels, nTexels, &sums);
  for (int k = 0; k < 3; ++k) arfSum_[k] += static_cast<double>(sums.arlSum[k]) / dScale;
  lTexels_ += static_cast<long long>(nTexels);
  lBlack_ += sums.lBlack;
  lAtCap_ += sums.lAtCap;
  lFiniteTexels_ += static_cast<long long>(nTexels) - sums.lBlack;
}

void StatsAccumulator::AddFloat(const float* pfTexels, std::size_t nTexels) {
  for (std::size_t n = 0; n < nTexels; ++n) {
    const float* pf = pfTexels + n * 3;
    // Minus zero equals 0 and counts as black too; a NaN in any channel makes this false.
    if (pf[0] == 0 && pf[1] == 0 && pf[2] == 0) {
      ++lBlack_;
      continue;
    }
    const bool bFinite = std::isfinite(pf[0]) && std::isfinite(pf[1]) && std::isfinite(pf[2]);
    // Infinity is above 1.0; NaN, which Warpsmith never writes, compares false and is neither
    // above the cap nor part of a mean.
    if (pf[0] > 1.0f || pf[1] > 1.0f || pf[2] > 1.0f) ++lAtCap_;
    // One channel that is not finite keeps the whole texel out, so the three means share one
    // divisor.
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
    // A texture that is all black, or has no finite texel, gets means of 0 instead of the NaN of 0
    // / 0.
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
  // AddPng steps 3 bytes per texel, so the file must be plain 8-bit RGB before its pixels are
  // summed.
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
  // Both edges are widened before they are multiplied, so the product is not formed in int.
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
  // The root is rounded to the nearest whole number and then squared again, so the test below is
  // exact: 72 bytes are 6 texels, the edge comes to 2, and 4 is not 6.
  const long long lEdge = std::llround(std::sqrt(static_cast<double>(lTexels)));
  // An empty file needs its own test, since 0 is divisible by 12 and is the square of 0.
  if (lBytes == 0 || lBytes % 12 != 0 || lEdge * lEdge != lTexels) {
    *pstrError = FormatText("%ld bytes, not 12 x N x N", lBytes);
    return -1;
  }
  // Blocks of 16384 texels: a thread holds 192 KiB whatever N is.
  constexpr std::size_t kBlockTexels = 16384;
  // The size is the same for every file, so only the first float file of a thread allocates.
  pBuffers->floats.resize(kBlockTexels * 3);
  StatsAccumulator sums;
  std::size_t nLeft = static_cast<std::size_t>(lTexels);
  while (nLeft > 0) {
    const std::size_t nTexels = nLeft < kBlockTexels ? nLeft : kBlockTexels;
    // One item is a whole texel of 12 bytes, so the result counts texels. A short read is an error
    // even at the end of the file, because the size was measured beforehand.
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

// dScale matters to PNGs alone; a float file holds reflectance itself.
int ReadTextureStats(const std::string& strFileName, bool bFloat, double dScale,
                     ReadBuffers* pBuffers, TextureStats* pStats, std::string* pstrError) {
  return bFloat ? ReadFloatStats(strFileName, pBuffers, pStats, pstrError)
                : ReadPngStats(strFileName, dScale, pBuffers, pStats, pstrError);
}
