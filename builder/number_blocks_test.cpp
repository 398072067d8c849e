#include "number_blocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(NumberBlocks, TakesTheUsualNumbersAndStopsAtTheFirstItLeaves) {
  if (!NumberBlocksRun()) GTEST_SKIP() << "no SSSE3: the reader converts every number itself";
  struct Case {
    const char* strText;
    std::size_t nWanted, nTaken;
    const char* strRest;  // where the scan ends
  };
  const Case kCases[] = {
      {"1.5 -2 1e5 3 ", 9, 2, "1e5 3 "},
      {"0 -0 .5 5. +7 0x1 9 ", 9, 5, "0x1 9 "},
      {"12345678.1234567 -123456789012345 123456789012345678 1 ", 9, 2, "123456789012345678 1 "},
      {"1.5.2 3 ", 9, 0, "1.5.2 3 "},
      {"- 3 ", 9, 0, "- 3 "},
      {"4 5-6 7 ", 9, 1, "5-6 7 "},
      // The last number reaches the end of the text: more of it may follow.
      {"1 2 3", 9, 2, "3"},
      {"1 2 3 ", 2, 2, "3 "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strText);
    // The scanner reads a little before and after the text; none of it may count.
    const std::string strText = c.strText;
    std::vector<char> buffer(kNumberBlockBefore + strText.size() + kNumberBlockAfter, '7');
    char* const pText = buffer.data() + kNumberBlockBefore;
    std::memcpy(pText, strText.data(), strText.size());
    const char* pPos = pText;
    std::vector<float> numbers(c.nWanted, -1.0f);
    EXPECT_EQ(c.nTaken, ScanPlainNumbers(&pPos, pText + strText.size(), numbers.data(), c.nWanted));
    const char* const pEnd = pText + strText.size();
    EXPECT_EQ(c.strRest, std::string(pPos, pEnd));
    const char* p = pText;
    for (std::size_t n = 0; n < c.nTaken; ++n) {
      char* pStop = nullptr;
      EXPECT_EQ(std::strtof(p, &pStop), numbers[n]) << "number " << n;
      p = pStop;
    }
  }
}

// Both builds of the scanner on one text, from every place a block may start and for every count
// wanted: the same numbers, bit for bit, the same stop, and those numbers what strtof reads.
void ExpectBothBuildsAgree(const std::string& strText) {
  // Blanks before the text move its numbers across the ends of blocks.
  for (std::size_t nShift = 0; nShift < 64; ++nShift) {
    const std::string strShifted = std::string(nShift, ' ') + strText;
    std::vector<char> buffer(kNumberBlockBefore + strShifted.size() + kNumberBlockAfter, '7');
    char* const pText = buffer.data() + kNumberBlockBefore;
    std::memcpy(pText, strShifted.data(), strShifted.size());
    const char* const pEnd = pText + strShifted.size();
    std::vector<float> expected;
    for (const char* p = pText;;) {
      char* pStop = nullptr;
      const float fValue = std::strtof(p, &pStop);
      if (pStop == p || pStop > pEnd) break;
      expected.push_back(fValue);
      p = pStop;
    }
    for (std::size_t nWanted = 0; nWanted <= expected.size() + 1; ++nWanted) {
      SCOPED_TRACE(testing::Message() << nShift << " blanks before, " << nWanted << " wanted");
      const char* pSsse3 = pText;
      const char* pAvx2 = pText;
      std::vector<float> ssse3(nWanted + 1, -1.0f), avx2(nWanted + 1, -1.0f);
      const std::size_t nSsse3 = ScanPlainNumbersSsse3(&pSsse3, pEnd, ssse3.data(), nWanted);
      const std::size_t nAvx2 = ScanPlainNumbersAvx2(&pAvx2, pEnd, avx2.data(), nWanted);
      ASSERT_EQ(nSsse3, nAvx2);
      ASSERT_EQ(pSsse3 - pText, pAvx2 - pText);
      ASSERT_LE(nAvx2, expected.size());
      // Nothing is written past the numbers taken.
      EXPECT_EQ(0, std::memcmp(ssse3.data(), avx2.data(), (nWanted + 1) * sizeof(float)));
      EXPECT_EQ(0, std::memcmp(expected.data(), avx2.data(), nAvx2 * sizeof(float)));
    }
  }
}

TEST(NumberBlocks, TheAvx2BuildTakesWhatTheSsse3BuildTakes) {
  if (!NumberBlocksRun() || !NumberBlocksAvx2Runs()) GTEST_SKIP() << "needs SSSE3 and AVX2";
  const char* const kTexts[] = {
      // Grid records as the sample capture writes them: most blocks end inside a number.
      "-24.9755859 24.9755859 0\n-24.9267578 24.9755859 0\n-24.8779297 24.9755859 0\n"
      "-24.8291016 24.9755859 0\n-24.7802734 24.9755859 -0.000123456789\n",
      // Signs, points at either end, zeros of either sign, every kind of white space.
      "+1 -2 +3.5 -0 0 -.5 +.25 7. -8. 0.0 -0.0\t9\r\n10\v11\f12 ",
      // 15 digits, the most the quick way takes, and 16, which it leaves.
      "123456789012345 -1234567.89012345 .123456789012345 -12345678901234. 1 "
      "1234567890123456 2 ",
      // Products near a half between two floats, which only the division settles, and values
      // exactly halfway, which stop the scan.
      "1 62.2901706695557 74.1786994934082 79.5193595886230 2 94.2450294494629 "
      "2.90052306652069 -46.5622692108154 3 8388608.5 4 ",
      "5 6 16777217 7 8 ",
      // Something the quick way leaves, among numbers it takes.
      "1 2 3 4 5 6 7 1e5 8 9 ",
      "1 2 3 4.5.6 7 ",
      "1 2 - 3 ",
      "1 2 3 4 5 6 7 8 9 x ",
      // More numbers in a block than fit a group, and a text that ends inside a number.
      "1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3",
  };
  for (const char* strText : kTexts) {
    SCOPED_TRACE(strText);
    ExpectBothBuildsAgree(strText);
  }
}

}  // namespace
