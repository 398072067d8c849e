#include "html_text.h"

#include <cstdio>

namespace {

// The code point of the UTF-8 sequence at strText[*pn], which then moves past it; -1 and one
// byte on for a byte that does not start a well-formed sequence (overlong forms, surrogates
// and values past U+10FFFF included).
long DecodeUtf8(const std::string& strText, std::size_t* pn) {
  const std::size_t n = *pn;
  const unsigned char b = static_cast<unsigned char>(strText[n]);
  int iMore = 0;
  long lCode = 0, lLowest = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    iMore = 1, lCode = b & 0x1F, lLowest = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    iMore = 2, lCode = b & 0x0F, lLowest = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    iMore = 3, lCode = b & 0x07, lLowest = 0x10000;
  } else {
    ++*pn;
    return -1;
  }
  if (strText.size() - n <= static_cast<std::size_t>(iMore)) {
    ++*pn;
    return -1;
  }
  for (int k = 1; k <= iMore; ++k) {
    const unsigned char bNext =
        static_cast<unsigned char>(strText[n + static_cast<std::size_t>(k)]);
    if ((bNext & 0xC0) != 0x80) {
      ++*pn;
      return -1;
    }
    lCode = lCode << 6 | (bNext & 0x3F);
  }
  if (lCode < lLowest || lCode > 0x10FFFF || (lCode >= 0xD800 && lCode <= 0xDFFF)) {
    ++*pn;
    return -1;
  }
  *pn = n + 1 + static_cast<std::size_t>(iMore);
  return lCode;
}

}  // namespace

std::string EscapeHtmlText(const std::string& strText) {
  std::string strResult;
  strResult.reserve(strText.size());
  for (std::size_t n = 0; n < strText.size();) {
    const char c = strText[n];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The page declares no charset, so a browser opening it from disk may guess another
      // one than UTF-8: references read the same in every charset.
      const long lCode = DecodeUtf8(strText, &n);
      char arBuffer[16];
      if (lCode < 0) {
        strResult += "&#xFFFD;";
      } else {
        std::snprintf(arBuffer, sizeof arBuffer, "&#%ld;", lCode);
        strResult += arBuffer;
      }
      continue;
    }
    ++n;
    switch (c) {
      case '&':
        strResult += "&amp;";
        break;
      case '<':
        strResult += "&lt;";
        break;
      case '>':
        strResult += "&gt;";
        break;
      default:
        strResult += c;
    }
  }
  return strResult;
}

std::string PercentEncode(const std::string& strPart) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string strResult;
  strResult.reserve(strPart.size());
  for (const char c : strPart) {
    // ASCII ranges by hand: isalnum() would follow the locale and let other bytes through.
    const unsigned char b = static_cast<unsigned char>(c);
    const bool bUnreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                             (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
    if (bUnreserved) {
      strResult += c;
    } else {
      strResult += '%';
      strResult += kHexDigits[b >> 4];
      strResult += kHexDigits[b & 0x0F];
    }
  }
  return strResult;
}
