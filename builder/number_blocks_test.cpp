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

}  // namespace
