/*
 * Builds strings of any length and reads leading numbers through the C library; the functions
 * share no state.
 */
#include "text_format.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

std::string FormatText(const char* strFormat, ...) {
  std::va_list args;
  va_start(args, strFormat);
  // The measuring pass uses up args, so the writing pass needs its own copy.
  std::va_list argsCopy;
  va_copy(argsCopy, args);
  const int iLength = std::vsnprintf(nullptr, 0, strFormat, args);
  va_end(args);
  std::string strOut(iLength > 0 ? static_cast<std::size_t>(iLength) : 0, '\0');
  // The extra byte is the string's own terminator, where vsnprintf puts its closing null.
  if (iLength > 0) std::vsnprintf(&strOut[0], strOut.size() + 1, strFormat, argsCopy);
  va_end(argsCopy);
  return strOut;
}

std::string Counted(long long lCount, const char* strWhat) {
  return FormatText("%lld %s%s", lCount, strWhat, lCount == 1 ? "" : "s");
}

int ParseLeadingInt(const char* str) {
  const long lValue = std::strtol(str, nullptr, 10);
  // Where long is wider than int, 3000000000 becomes INT_MAX here instead of changing value in the
  // cast.
  if (lValue > INT_MAX) return INT_MAX;
  if (lValue < INT_MIN) return INT_MIN;
  return static_cast<int>(lValue);
}

double ParseLeadingDouble(const char* str) { return std::strtod(str, nullptr); }

std::string JoinPath(const std::string& strDir, const std::string& strName) {
  if (strDir.empty() || strDir.back() == '/') return strDir + strName;
  return strDir + "/" + strName;
}
