#include "tex_geometry.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "c_handles.h"
#include "text_format.h"

namespace {

bool IsSpace(char c) {
  // One test for the six: blank, \t, \n, \v, \f and \r are bits of a mask.
  constexpr std::uint64_t kSpaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') |
                                    (1ull << '\v') | (1ull << '\f') | (1ull << '\r');
  const unsigned char b = static_cast<unsigned char>(c);
  return b <= ' ' && ((kSpaces >> b) & 1) != 0;
}

// Converts the number at the start of [pBegin, pEnd) as strtof would; returns where it ends,
// or pBegin when there is no number.
const char* ConvertFloat(const char* pBegin, const char* pEnd, float* pfValue) {
  const char* p = pBegin;
  if (*p == '+') {
    ++p;
    if (p == pEnd || *p == '-' || *p == '+') return pBegin;
  }
  float fValue = 0;
  const std::from_chars_result result = std::from_chars(p, pEnd, fValue);
  if (result.ec == std::errc::invalid_argument) return pBegin;
  // from_chars reads no hexadecimal and gives no value for overflow or underflow; strtof
  // does both as "%f" would. Both are rare, so the copy does not matter.
  const bool bHex = result.ptr < pEnd && (*result.ptr == 'x' || *result.ptr == 'X');
  if (bHex || result.ec == std::errc::result_out_of_range) {
    const std::string strToken(pBegin, pEnd);
    char* pStop = nullptr;
    *pfValue = std::strtof(strToken.c_str(), &pStop);
    return pStop == strToken.c_str() ? pBegin : pBegin + (pStop - strToken.c_str());
  }
  *pfValue = fValue;
  return result.ptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every power of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The doubles nearest to their reciprocals.
constexpr double kReciprocalPowersOfTen[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                             1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                             1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

std::uint64_t Load8(const char* p) {
  std::uint64_t u = 0;
  std::memcpy(&u, p, sizeof u);
  if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) u = __builtin_bswap64(u);  // first byte lowest
  return u;
}

// The value of the iDigits (0..8) ASCII digits at p, 8 bytes being readable there: moved to the
// top with zeros in front, then summed pairwise, 8 digits in 3 steps. Two shifts of at most 32
// bits, as one of 64 would be undefined for no digit. A byte after them that is below '0' only
// borrows from the bytes above it, which are shifted out.
std::uint64_t DigitsValue(const char* p, int iDigits) {
  const int iShift = 32 - 4 * iDigits;
  std::uint64_t v = (Load8(p) - 0x3030303030303030) << iShift << iShift;
  v = v * 10 + (v >> 8);
  return (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
          (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
         32;
}

// The ASCII digits at the start of the 8 bytes at p: their count, and their value in *puValue.
// All 8 bytes are tested at once: a byte is a digit when its high nibble is 3 both before and
// after adding 6. A carry out of a byte can only spoil the bytes after the first non-digit.
int DigitRun(const char* p, std::uint64_t* puValue) {
  const std::uint64_t u = Load8(p);
  const std::uint64_t uHigh = 0xF0F0F0F0F0F0F0F0;
  const std::uint64_t uNotDigit =
      ((u & uHigh) | (((u + 0x0606060606060606) & uHigh) >> 4)) ^ 0x3333333333333333;
  // The first flagged bit is in the first non-digit byte; the top bit stands in when all 8
  // are digits, and the comparison adds the one it lacks. No branch: lengths vary.
  const int iDigits =
      (__builtin_ctzll(uNotDigit | 0x8000000000000000) + (uNotDigit == 0 ? 1 : 0)) >> 3;
  *puValue = DigitsValue(p, iDigits);
  return iDigits;
}

// 10^0 .. 10^16 as integers.
constexpr std::uint64_t kPowersOfTen[] = {1ull,
                                          10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull};

// Appends the digit run at *pp to *puMantissa and counts it in *piDigits; runs longer than 8
// digits take more rounds, and the caller refuses more than 19 digits in all before they can
// overflow 64 bits (*piDigits may then exceed 19 by up to 8).
inline void AppendDigits(const char** pp, std::uint64_t* puMantissa, int* piDigits) {
  for (int iRound = 0; iRound < 3; ++iRound) {
    std::uint64_t uValue = 0;
    const int iDigits = DigitRun(*pp, &uValue);
    *puMantissa = *puMantissa * kPowersOfTen[iDigits] + uValue;
    *piDigits += iDigits;
    *pp += iDigits;
    if (iDigits < 8) return;
  }
  *piDigits = 99;  // 24 digits and more
}

// m * 10^e as strtof rounds it, the sign applied, when one double operation gives it; false
// when strtof must decide.
inline bool MantissaToFloat(std::uint64_t uMantissa, int iExponent, bool bNegative,
                            float* pfValue) {
  if (uMantissa == 0) {
    *pfValue = bNegative ? -0.0f : 0.0f;
    return true;
  }
  constexpr int kLastExact = sizeof kExactPowersOfTen / sizeof kExactPowersOfTen[0] - 1;
  if (uMantissa > (std::uint64_t{1} << 53) || iExponent < -kLastExact || iExponent > kLastExact) {
    return false;
  }
  const double dMantissa = static_cast<double>(uMantissa);
  double d = 0;
  std::uint64_t uBits = 0;
  if (iExponent < 0) {
    // A product instead of the division, which is slow and would hold up the next numbers:
    // m times the double nearest 10^-k is within 2 units in the last place of the quotient, so
    // unless it lies within 8 of a point halfway between two floats it rounds the same way.
    d = dMantissa * kReciprocalPowersOfTen[-iExponent];
    std::memcpy(&uBits, &d, sizeof uBits);
    const bool bSafe =
        d > 2 * FLT_MIN && d < FLT_MAX / 2 && (uBits & 0x1FFFFFFF) - (0x10000000 - 8) > 16;
    if (!bSafe) {
      d = dMantissa / kExactPowersOfTen[-iExponent];
      std::memcpy(&uBits, &d, sizeof uBits);
    }
  } else {
    d = dMantissa * kExactPowersOfTen[iExponent];
    std::memcpy(&uBits, &d, sizeof uBits);
  }
  // Subnormal and out-of-range floats round differently; strtof handles them. When the 29 bits
  // a float drops are exactly one half, the true value may lie on either side.
  if (!(d >= FLT_MIN && d <= FLT_MAX) || (uBits & 0x1FFFFFFF) == 0x10000000) return false;
  // The sign goes on as a bit: a branch on it would be as good as random.
  uBits |= static_cast<std::uint64_t>(bNegative) << 63;
  double dSigned = 0;
  std::memcpy(&dSigned, &uBits, sizeof dSigned);
  *pfValue = static_cast<float>(dSigned);
  return true;
}

// Bytes ConvertPlainFloat may look at: sign, 2 x 24 digits, point, exponent of up to 5 digits.
constexpr std::ptrdiff_t kPlainFloatBytes = 64;

// The usual number, "-12.5" or "3.25e-4" with a mantissa below 2^53 and an exponent within the
// exact powers of ten: the double m * 10^e (or m / 10^-e) is one correctly rounded operation,
// and rounding it to float gives what strtof gives unless it fell exactly halfway between two
// floats. At least kPlainFloatBytes must follow p. Returns where the number ends, or nullptr
// when ConvertFloat must decide.
inline __attribute__((always_inline)) const char* ConvertPlainFloat(const char* p, float* pfValue) {
  const bool bNegative = *p == '-';
  p += bNegative || *p == '+';
  std::uint64_t uMantissa = 0;
  int iDigits = 0;
  AppendDigits(&p, &uMantissa, &iDigits);
  const int iIntegerDigits = iDigits;
  int iExponent = 0;
  if (*p == '.') {
    ++p;
    AppendDigits(&p, &uMantissa, &iDigits);
    iExponent = iIntegerDigits - iDigits;
  }
  if (iDigits > 19) return nullptr;
  if (iDigits == 0) return nullptr;  // no digit at all: "inf", ".", "-x"
  if (*p == 'x' || *p == 'X') return nullptr;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool bNegativeExponent = *q == '-';
    q += bNegativeExponent || *q == '+';
    if (!IsDigit(*q)) return nullptr;  // "1e" and "1e+" end before the 'e'
    int iWritten = 0;
    for (; IsDigit(*q); ++q) {
      if (iWritten > 9999) return nullptr;
      iWritten = iWritten * 10 + (*q - '0');
    }
    iExponent += bNegativeExponent ? -iWritten : iWritten;
    p = q;
  }
  return MantissaToFloat(uMantissa, iExponent, bNegative, pfValue) ? p : nullptr;
}

#if defined(__SSE2__)
// What the 32 bytes at p are, one bit per byte, from two 16-byte loads.
struct ByteClasses {
  std::uint32_t uSeparators;  // up to ' ': white space, as the caller checks, or garbage
  std::uint32_t uDigits;
  std::uint32_t uPoints;
};

ByteClasses ClassifyBytes(const char* p) {
  const __m128i vBlank = _mm_set1_epi8(' ');
  const __m128i vZero = _mm_set1_epi8('0');
  const __m128i vNine = _mm_set1_epi8(9);
  const __m128i vPoint = _mm_set1_epi8('.');
  ByteClasses classes = {0, 0, 0};
  for (int iHalf = 0; iHalf < 2; ++iHalf) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * iHalf));
    const __m128i vDigit = _mm_sub_epi8(v, vZero);
    const int iShift = 16 * iHalf;
    classes.uSeparators |= static_cast<std::uint32_t>(
                               _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, vBlank), vBlank)))
                           << iShift;
    classes.uDigits |= static_cast<std::uint32_t>(
                           _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(vDigit, vNine), vDigit)))
                       << iShift;
    classes.uPoints |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vPoint)))
                       << iShift;
  }
  return classes;
}

// The common token of sign, up to 8 digits, point and up to 16 digits, iLength bytes long,
// converted from the lengths its byte classes show instead of digit by digit. Returns false
// when it is anything else, or when MantissaToFloat refuses it.
bool ConvertPlainToken(const char* p, int iLength, const ByteClasses& classes, float* pfValue) {
  const std::uint32_t uToken = (1u << iLength) - 1;  // iLength < 32
  const bool bNegative = p[0] == '-';
  const std::uint32_t uSign = bNegative || p[0] == '+';
  const std::uint32_t uPoints = classes.uPoints & uToken;
  if (((classes.uDigits | uPoints | uSign) & uToken) != uToken || (uPoints & (uPoints - 1)) != 0) {
    return false;  // something else than digits, one point and a leading sign
  }
  const int iPoint = __builtin_ctz(uPoints | (1u << iLength));  // iLength without a point
  const int iIntegerDigits = iPoint - static_cast<int>(uSign);
  const int iFractionDigits = iLength - iPoint - (uPoints != 0 ? 1 : 0);
  if (iIntegerDigits > 8 || iFractionDigits > 16 || iIntegerDigits + iFractionDigits > 19 ||
      iIntegerDigits + iFractionDigits == 0) {
    return false;
  }
  const int iFirst = iFractionDigits < 8 ? iFractionDigits : 8;
  const char* pFraction = p + iPoint + 1;  // 8 + 8 bytes there are inside the 64
  const std::uint64_t uFraction =
      DigitsValue(pFraction, iFirst) * kPowersOfTen[iFractionDigits - iFirst] +
      DigitsValue(pFraction + 8, iFractionDigits - iFirst);
  const std::uint64_t uMantissa =
      DigitsValue(p + uSign, iIntegerDigits) * kPowersOfTen[iFractionDigits] + uFraction;
  return MantissaToFloat(uMantissa, -iFractionDigits, bNegative, pfValue);
}
#endif

bool AllSpaces(const char* p, const char* pEnd) {
  for (; p < pEnd; ++p) {
    if (!IsSpace(*p)) return false;
  }
  return true;
}

// Reads exactly nNumbers numbers into pfOut, or sets *pstrError to the line to report.
int ReadNumberFile(const std::string& strFileName, float* pfOut, std::size_t nNumbers,
                   std::string* pstrError) {
  FilePtr pFile(std::fopen(strFileName.c_str(), "rb"));  // text and binary are alike here
  if (!pFile) {
    *pstrError = FormatText("Error opening texture points File %s", strFileName.c_str());
    return -1;
  }
  bool bNotNumber = false;
  const std::size_t nRead = ScanFloats(pFile.get(), pfOut, nNumbers, &bNotNumber);
  if (nRead == nNumbers) return 0;
  *pstrError = FormatText(
      "Error reading texture points File %s: record %zu of %zu %s", strFileName.c_str(),
      nRead / 3 + 1, nNumbers / 3,
      bNotNumber ? "holds something that is not a number" : "is missing: the file ends early");
  return -1;
}

}  // namespace

std::size_t ScanFloats(std::FILE* pStream, float* pfOut, std::size_t nCount, bool* pbNotNumber) {
  constexpr std::size_t kBufferSize = 1 << 16;
  CArray<char> pBuffer = AllocateArray<char>(kBufferSize);
  *pbNotNumber = false;
  if (!pBuffer) return 0;
  char* const pStart = pBuffer.get();
  const char* pPos = pStart;
  const char* pEnd = pStart;
  bool bEof = false;
  std::size_t nDone = 0;
  // Moves what is left to the front of the buffer and reads more behind it.
  const auto Refill = [&]() {
    const std::size_t nKeep = static_cast<std::size_t>(pEnd - pPos);
    std::memmove(pStart, pPos, nKeep);
    const std::size_t nGot = std::fread(pStart + nKeep, 1, kBufferSize - nKeep, pStream);
    bEof = nGot < kBufferSize - nKeep;
    pPos = pStart;
    pEnd = pStart + nKeep + nGot;
  };
  while (nDone < nCount) {
    while (pPos < pEnd && IsSpace(*pPos)) ++pPos;
    if (!bEof && pEnd - pPos < kPlainFloatBytes) {
      Refill();
      continue;
    }
    if (pPos == pEnd) return nDone;  // end of file
#if defined(__SSE2__)
    // Plain numbers between short runs of white space: where the next number starts is known
    // before this one is converted, so the conversions of successive numbers overlap.
    while (nDone < nCount && pEnd - pPos >= kPlainFloatBytes) {
      const ByteClasses classes = ClassifyBytes(pPos);
      if (classes.uSeparators == 0) break;
      const int iLength = __builtin_ctz(classes.uSeparators);
      const std::uint32_t uAfter = ~classes.uSeparators & (0xFFFFFFFFu << iLength);
      if (uAfter == 0) break;
      const int iNext = __builtin_ctz(uAfter);
      if (!ConvertPlainToken(pPos, iLength, classes, &pfOut[nDone]) &&
          ConvertPlainFloat(pPos, &pfOut[nDone]) != pPos + iLength) {
        break;
      }
      if (!AllSpaces(pPos + iLength, pPos + iNext)) break;
      ++nDone;
      pPos += iNext;
    }
#endif
    if (nDone == nCount) break;
    if (!bEof && pEnd - pPos < kPlainFloatBytes) continue;
    // The last bytes of the file take the general way.
    const char* pNext =
        pEnd - pPos >= kPlainFloatBytes ? ConvertPlainFloat(pPos, &pfOut[nDone]) : nullptr;
    if (pNext) {
      ++nDone;
      pPos = pNext;  // like "%f", "1.5-2" is two numbers
      continue;
    }
    const char* pTokenEnd = pPos;
    while (pTokenEnd < pEnd && !IsSpace(*pTokenEnd)) ++pTokenEnd;
    if (pTokenEnd == pEnd && !bEof) {
      // The token may go on in the next block: keep it and read more behind it.
      if (static_cast<std::size_t>(pEnd - pPos) == kBufferSize) {
        *pbNotNumber = true;  // no number is this long
        return nDone;
      }
      Refill();
      continue;
    }
    pNext = ConvertFloat(pPos, pTokenEnd, &pfOut[nDone]);
    if (pNext == pPos) {
      *pbNotNumber = true;
      return nDone;
    }
    ++nDone;
    pPos = pNext;
  }
  return nDone;
}

std::string TexPoints3dFileName(const std::string& strTexPointsDir) {
  return strTexPointsDir + "/texturePoints3d.txt";
}

std::string CameraFileName(const std::string& strTexPointsDir, int iCamera) {
  return FormatText("%s/texturePoints2d_%02d.txt", strTexPointsDir.c_str(), iCamera);
}

int ReadTexPoints3d(const std::string& strTexPointsDir, int iTextureSize, TexPoint3d* texPoints3d,
                    std::string* pstrError) {
  static_assert(sizeof(TexPoint3d) == 3 * sizeof(float), "points are read as packed floats");
  const std::size_t nPoints =
      static_cast<std::size_t>(iTextureSize) * static_cast<std::size_t>(iTextureSize);
  return ReadNumberFile(TexPoints3dFileName(strTexPointsDir), &texPoints3d[0].x, nPoints * 3,
                        pstrError);
}

int ReadCameraFile(const std::string& strTexPointsDir, int iCamera, float arfCameraCentre[3],
                   float arfCameraProj[9], std::string* pstrError) {
  float arfRecords[12];
  if (ReadNumberFile(CameraFileName(strTexPointsDir, iCamera), arfRecords, 12, pstrError) != 0) {
    return -1;
  }
  std::memcpy(arfCameraCentre, arfRecords, 3 * sizeof(float));
  std::memcpy(arfCameraProj, arfRecords + 3, 9 * sizeof(float));
  return 0;
}

void ProjectTexPoints(const TexPoint3d* texPoints3d, const float arfCameraCentre[3],
                      const float arfCameraProj[9], int iTextureSize, TexPoint2d* texPoints2d) {
  const std::size_t nPoints =
      static_cast<std::size_t>(iTextureSize) * static_cast<std::size_t>(iTextureSize);
  double arM[9];
  for (int k = 0; k < 9; ++k) arM[k] = arfCameraProj[k];
  for (std::size_t n = 0; n < nPoints; ++n) {
    // Translate to the camera centre first, then apply the matrix.
    const double dx = static_cast<double>(texPoints3d[n].x) - arfCameraCentre[0];
    const double dy = static_cast<double>(texPoints3d[n].y) - arfCameraCentre[1];
    const double dz = static_cast<double>(texPoints3d[n].z) - arfCameraCentre[2];
    float arfTexPoint2d[3];
    for (int k = 0; k < 3; ++k) {
      arfTexPoint2d[k] =
          static_cast<float>(arM[3 * k] * dx + arM[3 * k + 1] * dy + arM[3 * k + 2] * dz);
    }
    // h2 = 0 gives an infinite or NaN position, which the sampler treats as outside.
    texPoints2d[n].x = arfTexPoint2d[0] / arfTexPoint2d[2];
    texPoints2d[n].y = arfTexPoint2d[1] / arfTexPoint2d[2];
  }
}
