/*
 * Builds the pieces of an HTML page as strings and writes nothing itself; only the title in
 * PageStart is escaped here, so other text must arrive fit for its place.
 */
#include "web_page.h"

#include "html_text.h"

std::string PageStart(const std::string& strTitle) {
  // The charset within the first bytes, where a browser looks for it before reading on.
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         EscapeHtmlText(strTitle) + "</title>\n";
}

std::string ScriptElement(const char* strScript) {
  return std::string("<script>\n") + strScript + "</script>\n";
}

std::string DataElement(const char* strId, const std::string& strJson) {
  // The JSON type keeps the browser from running the data, and a "</script" inside it would end
  // the element early.
  return std::string("<script type=\"application/json\" id=\"") + strId + "\">" + strJson +
         "</script>\n";
}

std::string PageHeading(const std::string& strWhat, bool bFolder, const std::string& strTitle) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "S" stays whole.
  std::string strHeading = bFolder ? strWhat : strWhat.substr(strWhat.rfind('/') + 1);
  if (!strTitle.empty()) strHeading += " - " + strTitle;
  return strHeading;
}

std::string PageErrorLine(const std::string& strPageFileName, bool bCreated,
                          const std::string& strReason) {
  if (!bCreated) return "  -- Error opening file " + strPageFileName;
  return "  -- Error writing file " + strPageFileName + ": " + strReason;
}
