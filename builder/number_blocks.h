// The texture point reader's fast way: white space, digits and points are found 64 bytes at a
// time, so each number's bounds are known without walking its bytes, and its up to 15 digits
// are converted at once. It takes only the usual number, an optional sign, digits with at
// most one '.' and no exponent, ended by white space; the reader converts whatever it leaves
// one number at a time.
#pragma once

#include <cstddef>

// Bytes that must be readable, and set, before the text and after its end: the scanner reads
// whole blocks and whole 8-byte words, and disregards what lies outside the text.
constexpr std::size_t kNumberBlockBefore = 16;
constexpr std::size_t kNumberBlockAfter = 64;

// Converts up to nWanted numbers from *ppPos on into pfOut, as strtof would, while each is the
// usual number and white space follows it before pEnd. Returns how many; *ppPos is then past
// those numbers and at most the white space after them.
std::size_t ScanPlainNumbers(const char** ppPos, const char* pEnd, float* pfOut,
                             std::size_t nWanted);

// Whether ScanPlainNumbers converts anything on this processor (it needs SSSE3); without, it
// leaves every number to the reader.
bool NumberBlocksRun();

// Whether the AVX2 build runs here; ScanPlainNumbers takes it when it does.
bool NumberBlocksAvx2Runs();

// Each build of ScanPlainNumbers alone, so that tests can compare them: the same numbers and the
// same stop. Each converts nothing on a processor without what it needs.
std::size_t ScanPlainNumbersSsse3(const char** ppPos, const char* pEnd, float* pfOut,
                                  std::size_t nWanted);
std::size_t ScanPlainNumbersAvx2(const char** ppPos, const char* pEnd, float* pfOut,
                                 std::size_t nWanted);
