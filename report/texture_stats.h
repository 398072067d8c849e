// What one texture holds, in the few numbers a quality report needs: the mean reflectance per
// channel, and how many texels are black or at the top of what the file can hold.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "png_io.h"

// The largest 8-bit value Warpsmith writes: a texel's channel there may have been cut.
constexpr int kPngCap = 250;

struct TextureStats {
  long long lTexels = 0;  // N x N
  // Mean reflectance per channel (R, G, B) over the texels that are not black: a view that sees
  // part of the sample is judged on what it sees, and its black texels are counted apart.
  double arfMean[3] = {0, 0, 0};
  long long lBlack = 0;  // texels whose three channels are all 0
  // PNG: texels with a channel at the cap of 250; float file: with a channel above 1.0 (an
  // infinite ratio included).
  long long lAtCap = 0;
};

// Sums texels into TextureStats piece by piece, so a float file is read in blocks.
class StatsAccumulator {
 public:
  // nTexels 8-bit RGB texels that hold reflectance times dScale. Block by block, which
  // vectorises; it must equal AddPngOneByOne, the definition, on every input.
  void AddPng(const unsigned char* pbTexels, std::size_t nTexels, double dScale);
  void AddPngOneByOne(const unsigned char* pbTexels, std::size_t nTexels, double dScale);
  // nTexels float RGB texels that hold reflectance.
  void AddFloat(const float* pfTexels, std::size_t nTexels);
  TextureStats Finish() const;

 private:
  double arfSum_[3] = {0, 0, 0};
  long long lTexels_ = 0;
  long long lBlack_ = 0;
  long long lAtCap_ = 0;
  long long lFiniteTexels_ = 0;  // not black, every channel finite: those the means are over
};

// What a thread keeps from one texture to the next, so the run allocates once per thread.
struct ReadBuffers {
  PngImageBlock pngBlock;
  std::vector<float> floats;
};

// The statistics of one texture file: a Warpsmith float file (bFloat; 12 x N x N bytes) or an
// 8-bit RGB PNG of N x N texels holding reflectance times dScale. 0, or -1 with the reason in
// *pstrError ("No such file or directory", "16-bit RGB, 8-bit RGB needed",
// "40 x 30 pixels, not square", "1000 bytes, not 12 x N x N").
int ReadTextureStats(const std::string& strFileName, bool bFloat, double dScale,
                     ReadBuffers* pBuffers, TextureStats* pStats, std::string* pstrError);
