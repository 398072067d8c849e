#include "html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PercentEncode, KeepsOnlyAsciiLettersDigitsAndFourMarks) {
  struct Case {
    std::string strPart;
    const char* strExpected;
  };
  // The neighbours of every kept range, so an off-by-one bound shows.
  const Case kCases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"@[`{/:", "%40%5B%60%7B%2F%3A"},
      {" !\"#$%&'()*+,;<=>?\\]^|}",
       "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C%3B%3C%3D%3E%3F%5C%5D"
       "%5E%7C%7D"},
      {std::string("a\0b", 3), "a%00b"},
      {"\x01\x1F\x7F\x80\xFF", "%01%1F%7F%80%FF"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "part '" << c.strPart << "'");
    EXPECT_EQ(c.strExpected, PercentEncode(c.strPart));
  }
}

TEST(EscapeHtmlText, WritesMarkupAsEntitiesAndNonAsciiAsReferences) {
  struct Case {
    std::string strText;
    const char* strExpected;
  };
  const Case kCases[] = {
      {"plain ASCII ~!\"'", "plain ASCII ~!\"'"},
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      // One, two, three and four bytes, the highest code point.
      {"\xC3\xA4\xC2\x80\xDF\xBF\xE2\x80\x93\xEF\xBF\xBD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "&#228;&#128;&#2047;&#8211;&#65533;&#128512;&#1114111;"},
      // Each byte of a form that is not UTF-8 is one replacement: a lone continuation byte, a
      // cut sequence, overlong forms, a surrogate, a value past U+10FFFF.
      {"\x80x\xFF", "&#xFFFD;x&#xFFFD;"},
      {"\xC3", "&#xFFFD;"},
      {"\xE2\x80", "&#xFFFD;&#xFFFD;"},
      {"\xC0\xAF\xC1\xBF", "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
      {"\xE0\x9F\xBF", "&#xFFFD;&#xFFFD;&#xFFFD;"},
      {"\xED\xA0\x80", "&#xFFFD;&#xFFFD;&#xFFFD;"},
      {"\xF4\x90\x80\x80", "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
      {"\xC3<", "&#xFFFD;&lt;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "text '" << c.strText << "'");
    EXPECT_EQ(c.strExpected, EscapeHtmlText(c.strText));
  }
}

}  // namespace
