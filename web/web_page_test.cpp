/*
 * Compares an embedded text with its source file, and PageHeading with a table of expected
 * headings.
 */
#include "web_page.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

// Inside the unnamed namespace this would declare a different variable, local to this file.
extern const char kEmbedSample[];

namespace {

TEST(EmbedText, CarriesEveryByteOfTheFile) {
  // Quotes, backslashes, raw-string ends, trigraph-like marks, CR LF, UTF-8 and no last newline.
  const std::string strFile = ReadAll(EMBED_SAMPLE_PATH);
  // Stops on a short read, so two empty texts cannot pass as equal.
  ASSERT_GT(strFile.size(), 100u);
  // Compared as a C string, so a zero byte in the sample would cut it short.
  EXPECT_EQ(strFile, kEmbedSample);
}

TEST(PageHeading, NamesASampleWithoutItsFolderAndAFolderAsGiven) {
  struct Case {
    const char* strWhat;
    bool bFolder;
    const char* strTitle;
    const char* strExpected;
  };
  const Case kCases[] = {
      {"S", false, "", "S"},
      {"data/run 2/S", false, "woven - dyed", "S - woven - dyed"},
      {"data/S-00/normalizedBTF", true, "", "data/S-00/normalizedBTF"},
      {"dst/", true, "t", "dst/ - t"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strWhat);
    EXPECT_EQ(c.strExpected, PageHeading(c.strWhat, c.bFolder, c.strTitle));
  }
}

}  // namespace
