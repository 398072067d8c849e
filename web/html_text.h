// Text as an HTML page and its links need it. Shared by every page writer, so a page's
// heading and links are escaped the same way everywhere.
#pragma once

#include <string>

// strText with "&", "<" and ">" written as entities and every non-ASCII character, read as
// UTF-8, as a numeric reference ("&#228;"; a byte that is not UTF-8 as "&#xFFFD;"), for
// element content: the result is ASCII and reads the same whatever charset a browser assumes.
std::string EscapeHtmlText(const std::string& strText);

// strPart with every byte other than ASCII letters, digits and "-._~" written as %XX, so a
// link built from it names exactly that directory whatever it holds.
std::string PercentEncode(const std::string& strPart);
