// The row filters undone on random rows, as the fast reader undoes what it has inflated: an image
// of 2048 rows of 2448 pixels, given to UnfilterRgbRows in pieces of 35 rows, each against the
// last row of the piece before it. The rows' filters repeat a pattern of letters (S sub, U up,
// A average, P Paeth, N none), so that runs of one filter come out as long as the pattern makes
// them. Every round times the AVX2 build and the portable one once each, in turn; prints the
// median and the fastest of the rounds in nanoseconds a pixel.
//
// usage: unfilter_bench [--rounds R] [PATTERN...]   (default: S U A P SSPPPPAAAU)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "png_unfilter.h"

namespace {

constexpr std::size_t kPixels = 2448, kRows = 2048, kPiece = 35;
constexpr std::size_t kBytes = 3 * kPixels, kStride = kBytes + 1;

using RowsFunction = bool (*)(const unsigned char*, std::size_t, const unsigned char*,
                              unsigned char*, std::size_t, std::size_t);

double Seconds(RowsFunction Unfilter, const std::vector<unsigned char>& rows,
               std::vector<unsigned char>* pImage) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t r = 0; r < kRows; r += kPiece) {
    const std::size_t nRows = std::min(kPiece, kRows - r);
    unsigned char* pbOut = pImage->data() + r * kBytes;
    if (!Unfilter(&rows[r * kStride], kStride, r == 0 ? nullptr : pbOut - kBytes, pbOut, kBytes,
                  nRows)) {
      std::fprintf(stderr, "unfilter_bench: a filter type above 4\n");
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int iRounds = 15;
  std::vector<std::string> patterns;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      iRounds = std::atoi(argv[++i]);
    } else {
      patterns.push_back(argv[i]);
    }
  }
  if (iRounds < 1 || (!patterns.empty() && patterns[0].rfind("--", 0) == 0)) {
    std::fprintf(stderr, "usage: unfilter_bench [--rounds R] [PATTERN...]\n");
    return 2;
  }
  if (patterns.empty()) patterns = {"S", "U", "A", "P", "SSPPPPAAAU"};
  std::vector<unsigned char> rows(kStride * kRows), avx2(kBytes * kRows), baseline(kBytes * kRows);
  std::uint32_t uState = 1;
  for (unsigned char& b : rows)
    b = static_cast<unsigned char>((uState = uState * 1664525u + 1013904223u) >> 24);
  const std::string kLetters = "NSUAP";
  const bool bAvx2 = UnfilterAvx2Built() && __builtin_cpu_supports("avx2");
  const RowsFunction Avx2 = bAvx2 ? UnfilterRgbRowsAvx2 : UnfilterRgbRowsBaseline;
  std::printf("unfilter_bench: %zu rows of %zu pixels in pieces of %zu, %d rounds, ns a pixel%s\n",
              kRows, kPixels, kPiece, iRounds,
              bAvx2 ? "" : " (no AVX2 here: both columns are the portable build)");
  for (const std::string& strPattern : patterns) {
    if (strPattern.empty() || strPattern.find_first_not_of(kLetters) != std::string::npos) {
      std::fprintf(stderr, "unfilter_bench: a pattern is made of the letters %s\n",
                   kLetters.c_str());
      return 2;
    }
    for (std::size_t r = 0; r < kRows; ++r) {
      rows[r * kStride] =
          static_cast<unsigned char>(kLetters.find(strPattern[r % strPattern.size()]));
    }
    std::vector<double> avx2Times, baselineTimes;
    for (int i = 0; i < iRounds; ++i) {
      avx2Times.push_back(Seconds(Avx2, rows, &avx2));
      baselineTimes.push_back(Seconds(UnfilterRgbRowsBaseline, rows, &baseline));
    }
    if (avx2 != baseline) {
      std::fprintf(stderr, "unfilter_bench: the two builds disagree on %s\n", strPattern.c_str());
      return 1;
    }
    const auto Print = [](const char* strName, std::vector<double> times) {
      std::sort(times.begin(), times.end());
      const double dScale = 1e9 / static_cast<double>(kPixels * kRows);
      std::printf("  %-9s median %6.3f  fastest %6.3f", strName, times[times.size() / 2] * dScale,
                  times[0] * dScale);
    };
    std::printf("%-12s", strPattern.c_str());
    Print("AVX2", avx2Times);
    Print("portable", baselineTimes);
    std::printf("\n");
  }
  return 0;
}
