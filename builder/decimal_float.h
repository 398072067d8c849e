// The usual decimal number to the float strtof gives, when one double operation settles it.
// Shared by the texture point reader's number-by-number conversion and its block scanner, so
// both round alike.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstring>

namespace decimal_float {

// Every power of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The doubles nearest to their reciprocals.
constexpr double kReciprocalPowersOfTen[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                             1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                             1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// The 29 bits a float drops from a double, and their value halfway between two floats.
constexpr std::uint64_t kDropped = 0x1FFFFFFF, kHalf = 0x10000000;

// The two tables above with either sign, [k][bNegative]: a product or quotient takes the sign
// with it exactly, and no step is left between the division and the float. The two signs of a
// power side by side: the address is one step from k and the sign.
struct SignedPowers {
  double arReciprocal[23][2];
  double arExact[23][2];
};
constexpr SignedPowers MakeSignedPowers() {
  SignedPowers powers = {};
  for (int k = 0; k < 23; ++k) {
    powers.arReciprocal[k][0] = kReciprocalPowersOfTen[k];
    powers.arReciprocal[k][1] = -kReciprocalPowersOfTen[k];
    powers.arExact[k][0] = kExactPowersOfTen[k];
    powers.arExact[k][1] = -kExactPowersOfTen[k];
  }
  return powers;
}
constexpr SignedPowers kSignedPowers = MakeSignedPowers();

// m * 10^-k as strtof rounds it, the sign applied, for an integer m up to 2^53 (so exact in
// the double) and k up to 22; false when strtof must decide. Such a value is 0 (-0 with the sign)
// or a normal float, never subnormal.
inline bool FractionToFloat(double dMantissa, unsigned iScale, bool bNegative, float* pfValue) {
  static_assert(1e-22 > FLT_MIN, "plain fractions are normal");
  // A product instead of the division, which is slow and would hold up the next numbers: m
  // times the double nearest 10^-k is within 2 units in the last place of the quotient, so
  // unless it lies within 8 of a point halfway between two floats it rounds the same way.
  double d = dMantissa * kSignedPowers.arReciprocal[iScale][bNegative];
  std::uint64_t uBits = 0;
  std::memcpy(&uBits, &d, sizeof uBits);
  if ((uBits & kDropped) - (kHalf - 8) <= 16) {
    d = dMantissa / kSignedPowers.arExact[iScale][bNegative];
    std::memcpy(&uBits, &d, sizeof uBits);
    // Exactly one half: the true value may lie on either side; strtof decides.
    if ((uBits & kDropped) == kHalf) return false;
  }
  *pfValue = static_cast<float>(d);
  return true;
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
  if (iExponent <= 0) {
    return FractionToFloat(static_cast<double>(uMantissa), static_cast<unsigned>(-iExponent),
                           bNegative, pfValue);
  }
  // Up to 2^53 * 1e22: always a normal float, never infinite. m * 10^k is one correctly
  // rounded operation.
  static_assert(9007199254740992.0 * 1e22 < FLT_MAX, "plain floats are finite");
  const double d = static_cast<double>(uMantissa) * kSignedPowers.arExact[iExponent][bNegative];
  std::uint64_t uBits = 0;
  std::memcpy(&uBits, &d, sizeof uBits);
  // Exactly one half: the true value may lie on either side; strtof decides.
  if ((uBits & kDropped) == kHalf) return false;
  *pfValue = static_cast<float>(d);
  return true;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Appends the digits at *pp to *puMantissa and counts them in *piDigits, up to 20 in all: the
// caller refuses more than 19, which cannot overflow 64 bits. One byte at a time: for numbers
// of a few digits this beats converting 8 at once, as no mask and no multiplication chain
// stands between one number and the next.
inline void AppendDigits(const char** pp, std::uint64_t* puMantissa, int* piDigits) {
  const char* p = *pp;
  const char* const pStop = p + (20 - *piDigits);
  std::uint64_t uMantissa = *puMantissa;
  for (unsigned uDigit; p < pStop && (uDigit = static_cast<unsigned char>(*p) - 48u) < 10; ++p) {
    uMantissa = uMantissa * 10 + uDigit;
  }
  *piDigits += static_cast<int>(p - *pp);
  *pp = p;
  *puMantissa = uMantissa;
}

// The usual number, "-12.5" or "3.25e-4" with a mantissa below 2^53 and an exponent within the
// exact powers of ten: the double m * 10^e (or m / 10^-e) is one correctly rounded operation,
// and rounding it to float gives what strtof gives unless it fell exactly halfway between two
// floats. The text must end in a byte that is not part of a number (the 0 after the buffer).
// Returns where the number ends, or nullptr when strtof must decide.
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

}  // namespace decimal_float
