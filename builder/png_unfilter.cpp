/*
 * Compiles the baseline row filters here and passes each row to them or to the AVX2 build. The
 * choice is made on the first call and kept, so later rows cost only a call through the stored
 * pointer.
 */
#include "png_unfilter.h"

#define UNFILTER_ENTRY UnfilterRgbRowBaseline
#include "png_unfilter_body.h"

namespace {

using UnfilterFunction = bool (*)(int, const unsigned char*, const unsigned char*, unsigned char*,
                                  std::size_t);

UnfilterFunction ChooseUnfilter() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (UnfilterAvx2Built() && __builtin_cpu_supports("avx2")) return UnfilterRgbRowAvx2;
#endif
  return UnfilterRgbRowBaseline;
}

}  // namespace

bool UnfilterRgbRow(int iFilter, const unsigned char* pbFiltered, const unsigned char* pbPrior,
                    unsigned char* pbOut, std::size_t nBytes) {
  static const UnfilterFunction Unfilter = ChooseUnfilter();
  return Unfilter(iFilter, pbFiltered, pbPrior, pbOut, nBytes);
}
