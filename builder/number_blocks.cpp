#include "number_blocks.h"

#include <cstdint>

#include "decimal_float.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// Bit k of each mask stands for byte k of a block of 64.
struct BlockMasks {
  std::uint64_t uSpace;         // blank, \t, \n, \v, \f or \r
  std::uint64_t uSpaceOrDigit;  // the above or 0 to 9
  std::uint64_t uPoint;         // '.'
  std::uint64_t uSign;          // '-' or '+'
};

// b lies in [lo, hi] when b + (0x80 - lo), as a signed byte, is below -128 + (hi - lo + 1): two
// instructions a range, in either build of the classifier.
struct ByteRange {
  char cShift;
  char cLimit;
};
constexpr ByteRange MakeByteRange(char cLow, char cHigh) {
  return {static_cast<char>(0x80 - cLow), static_cast<char>(-128 + (cHigh - cLow + 1))};
}
constexpr ByteRange kControlRange = MakeByteRange('\t', '\r');
constexpr ByteRange kDigitRange = MakeByteRange('0', '9');

__attribute__((target("ssse3"))) inline std::uint64_t Bits(__m128i vMask) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(vMask)));
}

__attribute__((target("ssse3"))) inline BlockMasks ClassifyBlock(const char* p) {
  const __m128i kBlank = _mm_set1_epi8(' ');
  const __m128i kPoint = _mm_set1_epi8('.');
  const __m128i kMinus = _mm_set1_epi8('-');
  const __m128i kPlus = _mm_set1_epi8('+');
  const __m128i kControlShift = _mm_set1_epi8(kControlRange.cShift);
  const __m128i kControlLimit = _mm_set1_epi8(kControlRange.cLimit);
  const __m128i kDigitShift = _mm_set1_epi8(kDigitRange.cShift);
  const __m128i kDigitLimit = _mm_set1_epi8(kDigitRange.cLimit);
  BlockMasks masks = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i vSpace = _mm_or_si128(
        _mm_cmpeq_epi8(v, kBlank), _mm_cmplt_epi8(_mm_add_epi8(v, kControlShift), kControlLimit));
    const __m128i vDigit = _mm_cmplt_epi8(_mm_add_epi8(v, kDigitShift), kDigitLimit);
    masks.uSpace |= Bits(vSpace) << (16 * k);
    masks.uSpaceOrDigit |= Bits(_mm_or_si128(vSpace, vDigit)) << (16 * k);
    masks.uPoint |= Bits(_mm_cmpeq_epi8(v, kPoint)) << (16 * k);
    masks.uSign |= Bits(_mm_or_si128(_mm_cmpeq_epi8(v, kMinus), _mm_cmpeq_epi8(v, kPlus)))
                   << (16 * k);
  }
  return masks;
}

// For a number of n bytes, sign and point included, ending at byte 15 of a vector, with its
// point at byte q of the n (q = n: none), the byte shuffle that puts its digits in one run
// ending at byte 15, behind zeros: the integer digits move up over the point. A sign stays
// where it is, as a leading zero.
struct DigitShuffles {
  unsigned char arb[17][17][16];
};

constexpr DigitShuffles MakeDigitShuffles() {
  DigitShuffles shuffles = {};
  for (int n = 0; n <= 16; ++n) {
    for (int q = 0; q <= 16; ++q) {
      int iFrom = 15;
      for (int k = 15; k >= 0; --k) {
        if (iFrom == 16 - n + q) --iFrom;  // the point
        const bool bDigit = q <= n && iFrom >= 16 - n;
        shuffles.arb[n][q][k] = static_cast<unsigned char>(bDigit ? iFrom : 0x80);
        --iFrom;
      }
    }
  }
  return shuffles;
}

alignas(16) constexpr DigitShuffles kDigitShuffles = MakeDigitShuffles();

// The value of the up to 15 digits of a number of n bytes that ends just before pStop, with
// the point at q of them, as a double, which holds it exactly. Subtracting '0' with saturation
// turns a sign into 0; pairs, fours and eights are then summed in place, and the two eights
// joined in double.
__attribute__((target("ssse3"))) inline double DigitsOf(const char* pStop, unsigned n, unsigned q) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pStop - 16));
  const __m128i vShuffle =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kDigitShuffles.arb[n][q]));
  const __m128i x = _mm_shuffle_epi8(_mm_subs_epu8(v, _mm_set1_epi8('0')), vShuffle);
  const __m128i vPairs = _mm_maddubs_epi16(x, _mm_set1_epi16(0x010A));        // 10, 1
  const __m128i vFours = _mm_madd_epi16(vPairs, _mm_set1_epi32(0x00010064));  // 100, 1
  const __m128i vEights =
      _mm_madd_epi16(_mm_packs_epi32(vFours, vFours), _mm_set1_epi32(0x00012710));  // 10000, 1
  const __m128d vHighLow = _mm_cvtepi32_pd(vEights);
  return _mm_cvtsd_f64(vHighLow) * 1e8 + _mm_cvtsd_f64(_mm_unpackhi_pd(vHighLow, vHighLow));
}

// Where the block's numbers start, and the white space that ends those the quick conversion
// takes.
struct BlockNumbers {
  std::uint64_t uStarts;
  std::uint64_t uSpace;
  // Only the white space before the first number the quick conversion refuses: nothing ends
  // that number or any after it, so the scan stops there.
  std::uint64_t uSpaceQuick;
  // Points and white space: the first after a number's start is its point, or the white space
  // after it when it has none.
  std::uint64_t uMarks;
};

// Of a block of which nValid bytes are text.
inline BlockNumbers FindNumbers(const BlockMasks& masks, std::size_t nValid) {
  // Past the end nothing ends a number, nor starts one: a number that reaches the end is left
  // to the reader, which knows whether more follows.
  const std::uint64_t uValid = nValid >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << nValid) - 1;
  const std::uint64_t uSpace = masks.uSpace & uValid;
  const std::uint64_t uStarts = ~uSpace & ((uSpace << 1) | 1) & uValid;
  const std::uint64_t uPoint = masks.uPoint;
  const std::uint64_t uLeadingSign = masks.uSign & uStarts;
  const std::uint64_t uDigit = masks.uSpaceOrDigit & ~masks.uSpace;
  // What the quick conversion does not take, marked in the block as a whole: a byte that is
  // neither white space, a digit, a point nor a leading sign ("1e5", "0x1p3", "inf", "5-3");
  std::uint64_t uBad = ~masks.uSpaceOrDigit & ~uPoint & ~uLeadingSign;
  // a point after a point and digits ("1.2.3"): adding its bit to the run of digits after the
  // first carries it to the byte after them;
  const std::uint64_t uAfterPoint = uPoint << 1;
  uBad |= ((uDigit + (uAfterPoint & uDigit)) | (uAfterPoint & ~uDigit)) & uPoint;
  // a sign or a point without digits ("-", "+.", ".");
  const std::uint64_t uSpaceNext = uSpace >> 1;
  uBad |= (uLeadingSign & (uSpaceNext | ((uPoint >> 1) & (uSpace >> 2)))) |
          (uPoint & uStarts & uSpaceNext);
  // and 17 bytes or more without white space, or 16 digits (16 bytes with a sign or a point
  // hold 15 digits, which stay below 2^53).
  const std::uint64_t uText = ~uSpace;
  std::uint64_t uRun = uText & (uText >> 1);
  uRun &= uRun >> 2;
  uRun &= uRun >> 4;
  uRun &= uRun >> 8;
  uBad |= uRun & (uText >> 16);
  std::uint64_t uDigitRun = uDigit & (uDigit >> 1);
  uDigitRun &= uDigitRun >> 2;
  uDigitRun &= uDigitRun >> 4;
  uBad |= uDigitRun & (uDigitRun >> 8);
  return {uStarts, uSpace, uSpace & ~(0 - (uBad & (0 - uBad))), uPoint | uSpace};
}

// The numbers of a block at pBase, classified, into pfOut; bCount when fewer are wanted than a
// block can hold (32). Returns how many. When it ends before the last number of the block,
// *pnStop is where, and *pbStop says whether the scan stops there; else both stay as they were.
// Both builds of the scanner take it, each compiled for its own processor.
template <bool bCount>
__attribute__((target("ssse3"), always_inline)) inline std::size_t ConvertBlock(
    const char* pBase, const BlockNumbers& numbers, float* pfOut, std::size_t nWanted,
    std::size_t* pnStop, bool* pbStop) {
  std::size_t nDone = 0;
  for (std::uint64_t uStarts = numbers.uStarts; uStarts != 0; uStarts &= uStarts - 1) {
    const unsigned iStart = static_cast<unsigned>(__builtin_ctzll(uStarts));
    const std::uint64_t uSpaceAfter = numbers.uSpaceQuick >> iStart;
    if (uSpaceAfter == 0 || (bCount && nDone == nWanted)) {
      // A number the quick way does not take ends the scan; else the next block starts with
      // this number, unless it already did.
      *pnStop = iStart;
      *pbStop = (numbers.uSpace >> iStart) != 0 || iStart == 0;
      return nDone;
    }
    const unsigned iLength = static_cast<unsigned>(__builtin_ctzll(uSpaceAfter));
    const char* const p = pBase + iStart;
    // The point, or the length when there is none; a number the quick way takes has at most one.
    const unsigned iPoint = static_cast<unsigned>(__builtin_ctzll(numbers.uMarks >> iStart));
    const unsigned bPoint = iPoint < iLength;
    const double dMantissa = DigitsOf(p + iLength, iLength, iPoint);
    const unsigned nFraction = iLength - iPoint - bPoint;
    if (!decimal_float::FractionToFloat(dMantissa, nFraction, *p == '-', &pfOut[nDone])) {
      *pnStop = iStart;
      *pbStop = true;
      return nDone;
    }
    ++nDone;
  }
  return nDone;
}

// The numbers of one block of 64 bytes at pBase, of which nValid are text, into pfOut; bCount
// when fewer are wanted than a block can hold (32). Returns how many; *pnNext is then where the
// next block starts, or *pbStop says the scan ends at pBase + *pnNext.
template <bool bCount>
__attribute__((target("ssse3"))) inline std::size_t ScanBlock(const char* pBase, std::size_t nValid,
                                                              float* pfOut, std::size_t nWanted,
                                                              std::size_t* pnNext, bool* pbStop) {
  const BlockMasks masks = ClassifyBlock(pBase);
  const BlockNumbers numbers = FindNumbers(masks, nValid);
  *pnNext = nValid >= 64 ? 64 : nValid;
  return ConvertBlock<bCount>(pBase, numbers, pfOut, nWanted, pnNext, pbStop);
}

__attribute__((target("ssse3"))) std::size_t ScanWithSsse3(const char** ppPos, const char* pEnd,
                                                           float* pfOut, std::size_t nWanted) {
  const char* pBase = *ppPos;
  std::size_t nDone = 0;
  bool bStop = false;
  while (!bStop && nDone < nWanted && pBase < pEnd) {
    const std::size_t nValid = static_cast<std::size_t>(pEnd - pBase);
    std::size_t nNext = 0;
    nDone += nWanted - nDone >= 32
                 ? ScanBlock<false>(pBase, nValid, pfOut + nDone, 0, &nNext, &bStop)
                 : ScanBlock<true>(pBase, nValid, pfOut + nDone, nWanted - nDone, &nNext, &bStop);
    pBase += nNext;
  }
  *ppPos = pBase;
  return nDone;
}

__attribute__((target("avx2"))) inline std::uint64_t Bits32(__m256i vMask) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(vMask)));
}

// The same masks in two passes of 32 bytes.
__attribute__((target("avx2"))) inline BlockMasks ClassifyBlockAvx2(const char* p) {
  const __m256i kBlank = _mm256_set1_epi8(' ');
  const __m256i kPoint = _mm256_set1_epi8('.');
  const __m256i kMinus = _mm256_set1_epi8('-');
  const __m256i kPlus = _mm256_set1_epi8('+');
  const __m256i kControlShift = _mm256_set1_epi8(kControlRange.cShift);
  const __m256i kControlLimit = _mm256_set1_epi8(kControlRange.cLimit);
  const __m256i kDigitShift = _mm256_set1_epi8(kDigitRange.cShift);
  const __m256i kDigitLimit = _mm256_set1_epi8(kDigitRange.cLimit);
  BlockMasks masks = {0, 0, 0, 0};
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    const __m256i vSpace =
        _mm256_or_si256(_mm256_cmpeq_epi8(v, kBlank),
                        _mm256_cmpgt_epi8(kControlLimit, _mm256_add_epi8(v, kControlShift)));
    const __m256i vDigit = _mm256_cmpgt_epi8(kDigitLimit, _mm256_add_epi8(v, kDigitShift));
    masks.uSpace |= Bits32(vSpace) << (32 * k);
    masks.uSpaceOrDigit |= Bits32(_mm256_or_si256(vSpace, vDigit)) << (32 * k);
    masks.uPoint |= Bits32(_mm256_cmpeq_epi8(v, kPoint)) << (32 * k);
    masks.uSign |=
        Bits32(_mm256_or_si256(_mm256_cmpeq_epi8(v, kMinus), _mm256_cmpeq_epi8(v, kPlus)))
        << (32 * k);
  }
  return masks;
}

// As ScanWithSsse3, to the same numbers and the same stop. Each block is classified in two
// passes of 32 bytes, and before the numbers of the block ahead of it are converted: where it
// starts follows from that block's masks alone, unless the scan stops there. So its masks are
// ready when its numbers come, and the conversions of one block need not wait for them.
__attribute__((target("avx2,bmi,bmi2"))) std::size_t ScanWithAvx2(const char** ppPos,
                                                                  const char* pEnd, float* pfOut,
                                                                  std::size_t nWanted) {
  const char* pBase = *ppPos;
  std::size_t nDone = 0;
  if (nWanted == 0 || pBase >= pEnd) return 0;
  BlockMasks masks = ClassifyBlockAvx2(pBase);
  BlockNumbers numbers = FindNumbers(masks, static_cast<std::size_t>(pEnd - pBase));
  for (;;) {
    const std::size_t nValid = static_cast<std::size_t>(pEnd - pBase);
    // The next block starts with this one's last number when that does not end here, else
    // after this block.
    const unsigned iLastStart = static_cast<unsigned>(63 - __builtin_clzll(numbers.uStarts | 1));
    const std::size_t nNext =
        (numbers.uSpace >> iLastStart) == 0 ? iLastStart : (nValid >= 64 ? 64 : nValid);
    const char* const pNext = pBase + nNext;
    BlockMasks masksNext = masks;
    BlockNumbers numbersNext = numbers;
    if (pNext < pEnd) {
      masksNext = ClassifyBlockAvx2(pNext);
      numbersNext = FindNumbers(masksNext, static_cast<std::size_t>(pEnd - pNext));
    }
    std::size_t nStop = 0;
    bool bStop = false;
    nDone +=
        nWanted - nDone >= 32
            ? ConvertBlock<false>(pBase, numbers, pfOut + nDone, 0, &nStop, &bStop)
            : ConvertBlock<true>(pBase, numbers, pfOut + nDone, nWanted - nDone, &nStop, &bStop);
    // A scan that ends for the count without stopping ends at the last number of the block,
    // where the next one starts.
    if (bStop) {
      pBase += nStop;
      break;
    }
    pBase = pNext;
    if (nDone == nWanted || pBase >= pEnd) break;
    masks = masksNext;
    numbers = numbersNext;
  }
  *ppPos = pBase;
  return nDone;
}

}  // namespace

bool NumberBlocksRun() { return __builtin_cpu_supports("ssse3"); }

bool NumberBlocksAvx2Runs() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

std::size_t ScanPlainNumbersSsse3(const char** ppPos, const char* pEnd, float* pfOut,
                                  std::size_t nWanted) {
  return NumberBlocksRun() ? ScanWithSsse3(ppPos, pEnd, pfOut, nWanted) : 0;
}

std::size_t ScanPlainNumbersAvx2(const char** ppPos, const char* pEnd, float* pfOut,
                                 std::size_t nWanted) {
  return NumberBlocksAvx2Runs() ? ScanWithAvx2(ppPos, pEnd, pfOut, nWanted) : 0;
}

#else

bool NumberBlocksRun() { return false; }

bool NumberBlocksAvx2Runs() { return false; }

std::size_t ScanPlainNumbersSsse3(const char** ppPos, const char* pEnd, float* pfOut,
                                  std::size_t nWanted) {
  (void)ppPos, (void)pEnd, (void)pfOut, (void)nWanted;
  return 0;
}

std::size_t ScanPlainNumbersAvx2(const char** ppPos, const char* pEnd, float* pfOut,
                                 std::size_t nWanted) {
  (void)ppPos, (void)pEnd, (void)pfOut, (void)nWanted;
  return 0;
}

#endif

std::size_t ScanPlainNumbers(const char** ppPos, const char* pEnd, float* pfOut,
                             std::size_t nWanted) {
  // Asked once: the reader calls this for every run of numbers. Without SSSE3 the reader
  // converts every number itself.
  static const bool bAvx2 = NumberBlocksAvx2Runs();
  return bAvx2 ? ScanPlainNumbersAvx2(ppPos, pEnd, pfOut, nWanted)
               : ScanPlainNumbersSsse3(ppPos, pEnd, pfOut, nWanted);
}
