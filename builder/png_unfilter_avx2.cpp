// Built with -mavx2 on x86-64 (see CMakeLists.txt); elsewhere only reports that it is not.
#include "png_unfilter.h"

#if defined(__AVX2__)
// The body defines its functions under these names, so they must precede the include.
#define UNFILTER_ENTRY UnfilterRgbRowAvx2
#define UNFILTER_ROWS_ENTRY UnfilterRgbRowsAvx2
#include "png_unfilter_body.h"

bool UnfilterAvx2Built() { return true; }
#else
// png_unfilter.cpp refers to these names in any build, so they must exist to link; they forward to
// the baseline.
bool UnfilterRgbRowAvx2(int iFilter, const unsigned char* pbFiltered, const unsigned char* pbPrior,
                        unsigned char* pbOut, std::size_t nBytes) {
  return UnfilterRgbRowBaseline(iFilter, pbFiltered, pbPrior, pbOut, nBytes);
}

bool UnfilterRgbRowsAvx2(const unsigned char* pbRows, std::size_t nStride,
                         const unsigned char* pbPrior, unsigned char* pbOut, std::size_t nBytes,
                         std::size_t nRows) {
  return UnfilterRgbRowsBaseline(pbRows, nStride, pbPrior, pbOut, nBytes, nRows);
}

// Makes Avx2Runs return false even on a processor with AVX2.
bool UnfilterAvx2Built() { return false; }
#endif
