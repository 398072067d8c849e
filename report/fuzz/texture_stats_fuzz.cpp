// The block-by-block PNG statistics against the texel-by-texel definition, on any bytes.
//
// Input: one byte that says where to split the texels between two calls (so that blocks start
// anywhere), then the texels, three bytes each; a last one or two bytes are left over.
// Both ways must give exactly the same statistics.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "texture_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pbData, std::size_t nSize) {
  if (nSize < 1) return 0;
  const std::size_t nTexels = (nSize - 1) / 3;
  const std::size_t nFirst = nTexels == 0 ? 0 : pbData[0] % (nTexels + 1);
  const unsigned char* pbTexels = pbData + 1;
  StatsAccumulator blocks, definition;
  blocks.AddPng(pbTexels, nFirst, 200);
  blocks.AddPng(pbTexels + nFirst * 3, nTexels - nFirst, 200);
  definition.AddPngOneByOne(pbTexels, nFirst, 200);
  definition.AddPngOneByOne(pbTexels + nFirst * 3, nTexels - nFirst, 200);
  const TextureStats a = blocks.Finish(), b = definition.Finish();
  bool bSame = a.lTexels == b.lTexels && a.lBlack == b.lBlack && a.lAtCap == b.lAtCap;
  for (int k = 0; k < 3; ++k) bSame = bSame && a.arfMean[k] == b.arfMean[k];
  if (!bSame) {
    std::fprintf(stderr,
                 "blocks: %lld texels, %lld black, %lld capped; one by one: %lld, %lld, %lld\n",
                 a.lTexels, a.lBlack, a.lAtCap, b.lTexels, b.lBlack, b.lAtCap);
    std::abort();
  }
  return 0;
}
