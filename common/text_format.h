// Small text helpers: names of any length, numbers read the way the command line reads them.
#pragma once

#include <string>

// printf into a std::string: no fixed buffer, no truncation.
std::string FormatText(const char* strFormat, ...) __attribute__((format(printf, 1, 2)));

// "1 light", "3 lights": lCount and strWhat, in the plural unless lCount is 1.
std::string Counted(long long lCount, const char* strWhat);

// strDir + "/" + strName, without a second "/" when strDir ends in one; strName alone when
// strDir is empty.
std::string JoinPath(const std::string& strDir, const std::string& strName);

// The leading optionally signed decimal integer after optional white space, 0 when there is
// none; out-of-range values are clamped to the int range.
int ParseLeadingInt(const char* str);

// The leading decimal floating-point number after optional white space, 0 when there is none.
double ParseLeadingDouble(const char* str);
