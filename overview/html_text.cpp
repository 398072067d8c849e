/*
 * Makes text fit for a page in two independent ways, as HTML element text and as part of a URL,
 * each in one pass over the bytes.
 */
#include "html_text.h"

// Added references are not scanned again, so "<" gives "&lt;" and not "&amp;lt;". Quotes pass
// unchanged.
std::string EscapeHtmlText(const std::string& strText) {
  std::string strResult;
  strResult.reserve(strText.size());
  for (const char c : strText) {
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
      // The high four bits come first: a space, 0x20, becomes %20. With b unsigned, both indexes
      // stay within 0 to 15.
      strResult += kHexDigits[b >> 4];
      strResult += kHexDigits[b & 0x0F];
    }
  }
  return strResult;
}
