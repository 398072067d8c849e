/*
 * Compiles the shared filter body under the baseline names and passes each call to that build or
 * the AVX2 one, whichever the processor can run.
 */
#include "png_unfilter.h"

#define UNFILTER_ENTRY UnfilterRgbRowBaseline
#define UNFILTER_ROWS_ENTRY UnfilterRgbRowsBaseline
#include "png_unfilter_body.h"

namespace {

bool Avx2Runs() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // Both are needed: the AVX2 code compiled in, and a processor that has it.
  return UnfilterAvx2Built() && __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

bool UnfilterRgbRow(int iFilter, const unsigned char* pbFiltered, const unsigned char* pbPrior,
                    unsigned char* pbOut, std::size_t nBytes) {
  // Worked out on the first call only; C++ makes that initialisation thread-safe.
  static const bool bAvx2 = Avx2Runs();
  return (bAvx2 ? UnfilterRgbRowAvx2 : UnfilterRgbRowBaseline)(iFilter, pbFiltered, pbPrior, pbOut,
                                                               nBytes);
}

bool UnfilterRgbRows(const unsigned char* pbRows, std::size_t nStride, const unsigned char* pbPrior,
                     unsigned char* pbOut, std::size_t nBytes, std::size_t nRows) {
  static const bool bAvx2 = Avx2Runs();
  return (bAvx2 ? UnfilterRgbRowsAvx2 : UnfilterRgbRowsBaseline)(pbRows, nStride, pbPrior, pbOut,
                                                                 nBytes, nRows);
}
